// The control channel's awaited sends against direct stream sends on the
// same encrypted session (event-loop backend, framed tcp on 127.0.0.1),
// measured in the same run, until the peer has read every payload:
// - one sender of 64-byte frames (aim: at least 0.8 of the direct rate);
// - one sender of 16 KiB frames (aim: at least 0.95);
// - eight concurrent senders through the one lane against eight senders on
//   eight streams of their own (aim: at least 0.7);
// - 100,000 best-effort sends of a message type alone, until the peer has
//   read them all, against 100,000 awaited sends of the same frame through
//   the channel (aim: at least 0.7, and at most 6 allocations per send).
//   Allocations are counted over the whole process, both sessions and the
//   reader included; "direct_allocations_per_send", the same frame sent on
//   a stream directly, is the session's own share of them.
// Each benchmark reports the channel's frames per second and "ratio", the
// channel's rate over the direct one; beside them the CPU time and the
// wake-ups (voluntary context switches) of the whole process per frame, for
// both (the receiving session's share included), "cpu_ratio" (direct CPU
// per frame over the channel's) and the load average. A run that stalls
// says how many frames were sent and read when it gave up.
// links: tavrin_connectivity Quarn_session test_support quarn_event_loop_backend
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Quarn/session/testing/QuarnLoopbackSessionPair.hpp"
#include "bench/CountingAllocator.hpp"
#include "bench/ProcessUsage.hpp"
#include "platform/concurrency/Task.hpp"
#include "quarn-event-loop-backend/QuarnEventLoopNetworkBackend.hpp"
#include "tavrin-connectivity/TavrinControlChannel.hpp"
#include "test-support/TestSupport.hpp"

namespace {

namespace pc = platform::concurrency;
namespace pf = platform::foundation;
using boost::asio::awaitable;
using bench::loadAverage;
using bench::ProcessUsage;
using Clock = std::chrono::steady_clock;
using tavrin::connectivity::TavrinControlChannel;
using tavrin::wire::ControlMessage;
using tavrin::wire::ControlMessageType;
using testsupport::runAwaitable;

/// One ready session pair with a control channel and eight direct streams, both ends of each.
struct Fixture {
  quarn::testing::QuarnLoopbackSessionPair pair;
  std::shared_ptr<TavrinControlChannel> client;
  std::shared_ptr<TavrinControlChannel> host;
  std::vector<std::shared_ptr<quarn::QuarnMultiplexedStream>> directSenders;
  std::vector<std::shared_ptr<quarn::QuarnMultiplexedStream>> directReceivers;
  /// The one reader of each receiving stream: the channel's first, then the direct ones.
  std::vector<std::shared_ptr<quarn::QuarnIncomingByteSequence>> readers;

  Fixture() {
    // Room for a whole run on each receiving stream: a reliable payload past
    // its buffer ends the session, and the readers may fall behind.
    quarn::testing::QuarnLoopbackSessionPair::Options options;
    options.configure = [](quarn::QuarnAuthenticatedSession::Configuration& configuration) {
      configuration.maximumBufferedIncomingPayloadsPerStream = 131'072;
      configuration.maximumBufferedIncomingPayloadsPerSession = 262'144;
      configuration.maximumBufferedIncomingBytesPerStream = 64 * 1024 * 1024;
      configuration.maximumBufferedIncomingBytesPerSession = 256 * 1024 * 1024;
    };
    pair = quarn::testing::QuarnLoopbackSessionPair::connectReady(
        std::make_shared<quarn::eventloop::QuarnEventLoopNetworkBackend>(), std::move(options));
    auto accepting =
        pc::Task<std::shared_ptr<TavrinControlChannel>>::spawn(TavrinControlChannel::accept(pair.receiver));
    client = runAwaitable(TavrinControlChannel::open(pair.initiator));
    auto wait = [accepting]() -> awaitable<std::shared_ptr<TavrinControlChannel>> {
      co_return co_await accepting.value();
    };
    host = runAwaitable(wait());
    // Each receiving stream by its label: an observer made just after the
    // accept may still be handed the control stream, which the session
    // gives its observers right after its incoming sequence. Taken by
    // position, every direct sender was paired with its neighbour's
    // receiver, and a run waited for frames that another stream held.
    auto observer = pair.receiver->makeIncomingStreamObserver();
    for (int i = 0; i < 8; ++i) {
      const auto label = std::string("bench.direct.") + std::to_string(i);
      directSenders.push_back(runAwaitable(pair.initiator->openStream(label)));
      auto next = [&observer, label]() -> awaitable<std::shared_ptr<quarn::QuarnMultiplexedStream>> {
        for (;;) {
          auto stream = co_await observer.next();
          if (!stream) throw std::runtime_error("the session ended before " + label + " arrived");
          if ((*stream)->label() == label) co_return *stream;
        }
      };
      directReceivers.push_back(runAwaitable(next()));
    }
    readers.push_back(std::make_shared<quarn::QuarnIncomingByteSequence>(host->incomingBytes()));
    for (auto& stream : directReceivers)
      readers.push_back(std::make_shared<quarn::QuarnIncomingByteSequence>(stream->incomingBytes()));
  }
  ~Fixture() { pair.cancel(); }
};

Fixture& fixture() {
  static Fixture shared;
  return shared;
}

/// Frames handed over and payloads read in the current run.
struct Progress {
  std::atomic<int> sent{0};
  std::atomic<int> read{0};
};

/// The loop task `index` runs on, the same in both halves of a comparison: where a task lands
/// beside the sessions' own loops changes its cost more than anything measured here.
pc::Executor loopFor(int index) {
  return pc::eventLoopExecutor(static_cast<std::size_t>(index) % pc::eventLoopCount());
}

pc::Task<void> drain(std::shared_ptr<quarn::QuarnIncomingByteSequence> bytes, int count,
                     std::shared_ptr<Progress> progress, int index) {
  auto body = [bytes, count, progress]() -> awaitable<void> {
    for (int i = 0; i < count; ++i) {
      auto payload = co_await bytes->next();
      if (!payload) co_return;
      progress->read.fetch_add(1, std::memory_order_relaxed);
    }
  };
  return pc::Task<void>::spawn(loopFor(index), std::move(body));
}

void await(const pc::Task<void>& task, const Progress& progress, int frames) {
  auto wait = [task]() -> awaitable<void> { co_await task.value(); };
  try {
    runAwaitable(wait(), std::chrono::seconds(120));
  } catch (const std::exception& e) {
    // Where the frames wait: the payloads each receiving stream holds unread (the channel's first).
    auto& f = fixture();
    std::string held = std::to_string(f.host->stream()->incomingRetainedCapacityBudget()->retainedPayloadCount());
    for (auto& stream : f.directReceivers)
      held += "," + std::to_string(stream->incomingRetainedCapacityBudget()->retainedPayloadCount());
    throw std::runtime_error(std::string(e.what()) + ": " + std::to_string(progress.sent.load()) + " of " +
                             std::to_string(frames) + " frames sent, " + std::to_string(progress.read.load()) +
                             " read; unread payloads held by the receiving streams: " + held);
  }
}

/// Seconds and process usage for `senders` tasks of `perSender` frames each, through the lane or on direct streams.
struct Run {
  double seconds = 0;
  ProcessUsage usage;
};

Run run(bool throughChannel, std::size_t frameBytes, int senders, int perSender,
        std::vector<std::shared_ptr<quarn::QuarnIncomingByteSequence>>& readers) {
  auto& f = fixture();
  const ControlMessage message(ControlMessageType::ping, pf::Bytes(frameBytes - 5, 0x42));
  auto progress = std::make_shared<Progress>();
  const int frames = senders * perSender;
  const auto usageBefore = ProcessUsage::now();
  std::vector<pc::Task<void>> drains;
  if (throughChannel) {
    drains.push_back(drain(readers[0], frames, progress, senders));
  } else {
    for (int s = 0; s < senders; ++s) drains.push_back(drain(readers[1 + s], perSender, progress, senders + s));
  }
  const auto start = Clock::now();
  std::vector<pc::Task<void>> tasks;
  for (int s = 0; s < senders; ++s) {
    auto stream = f.directSenders[s];
    auto client = f.client;
    auto body = [throughChannel, stream, client, message, perSender, progress]() -> awaitable<void> {
      for (int i = 0; i < perSender; ++i) {
        if (throughChannel) {
          auto send = client->send(message);
          co_await std::move(send);
        } else {
          auto frame = message.serialize();
          co_await stream->send(std::move(frame));
        }
        progress->sent.fetch_add(1, std::memory_order_relaxed);
      }
    };
    tasks.push_back(pc::Task<void>::spawn(loopFor(s), std::move(body)));
  }
  for (auto& task : tasks) await(task, *progress, frames);
  for (auto& task : drains) await(task, *progress, frames);
  return {std::chrono::duration<double>(Clock::now() - start).count(), ProcessUsage::now() - usageBefore};
}

/// Set once a run has stalled.
bool& stalledFlag() {
  static bool stalled = false;
  return stalled;
}

void compare(benchmark::State& state, std::size_t frameBytes, int senders, int perSender) {
  Run channel;
  Run direct;
  // A stalled run leaves its readers waiting: every later run would stall behind them.
  static bool& stalled = stalledFlag();
  if (stalled) {
    state.SkipWithError("an earlier run stalled");
    return;
  }
  try {
    auto& readers = fixture().readers;
    for (auto _ : state) {
      const auto d = run(false, frameBytes, senders, perSender, readers);
      const auto c = run(true, frameBytes, senders, perSender, readers);
      direct.seconds += d.seconds;
      direct.usage += d.usage;
      channel.seconds += c.seconds;
      channel.usage += c.usage;
    }
  } catch (const std::exception& e) {
    stalled = true;
    state.SkipWithError(e.what());
    return;
  }
  const double frames = static_cast<double>(state.iterations()) * senders * perSender;
  state.counters["channel_frames_per_s"] = frames / channel.seconds;
  state.counters["direct_frames_per_s"] = frames / direct.seconds;
  state.counters["ratio"] = direct.seconds / channel.seconds;
  state.counters["channel_cpu_us_per_frame"] = 1e6 * channel.usage.cpuSeconds / frames;
  state.counters["direct_cpu_us_per_frame"] = 1e6 * direct.usage.cpuSeconds / frames;
  state.counters["cpu_ratio"] = direct.usage.cpuSeconds / channel.usage.cpuSeconds;
  state.counters["channel_wakeups_per_frame"] = channel.usage.wakeUps / frames;
  state.counters["direct_wakeups_per_frame"] = direct.usage.wakeUps / frames;
  state.counters["load_1min"] = loadAverage();
}

/// Seconds, process usage and allocations for `count` type-only sends through
/// the channel, best-effort or awaited one after another, until the peer has read them all.
struct TypeOnlyRun {
  Run run;
  std::uint64_t allocations = 0;
};

enum class TypeOnly { awaited, bestEffort, direct };

TypeOnlyRun typeOnlySends(TypeOnly mode, int count) {
  auto& f = fixture();
  auto progress = std::make_shared<Progress>();
  const auto allocationsBefore = gAllocations.load(std::memory_order_relaxed);
  const auto usageBefore = ProcessUsage::now();
  auto reading = drain(mode == TypeOnly::direct ? f.readers[1] : f.readers[0], count, progress, 1);
  const auto start = Clock::now();
  auto client = f.client;
  auto stream = f.directSenders[0];
  auto body = [mode, client, stream, count, progress]() -> awaitable<void> {
    for (int i = 0; i < count; ++i) {
      if (mode == TypeOnly::bestEffort) {
        client->sendBestEffort(ControlMessageType::ping);
      } else if (mode == TypeOnly::awaited) {
        auto send = client->send(ControlMessage(ControlMessageType::ping));
        co_await std::move(send);
      } else {
        auto frame = ControlMessage(ControlMessageType::ping).serialize();
        co_await stream->send(std::move(frame));
      }
      progress->sent.fetch_add(1, std::memory_order_relaxed);
    }
  };
  await(pc::Task<void>::spawn(loopFor(0), std::move(body)), *progress, count);
  await(reading, *progress, count);
  TypeOnlyRun result;
  result.run = {std::chrono::duration<double>(Clock::now() - start).count(), ProcessUsage::now() - usageBefore};
  result.allocations = gAllocations.load(std::memory_order_relaxed) - allocationsBefore;
  return result;
}

void BM_BestEffortTypeOnlySends(benchmark::State& state) {
  constexpr int count = 100'000;
  static bool& stalled = stalledFlag();
  if (stalled) {
    state.SkipWithError("an earlier run stalled");
    return;
  }
  TypeOnlyRun bestEffort;
  TypeOnlyRun awaited;
  TypeOnlyRun direct;
  try {
    for (auto _ : state) {
      const auto d = typeOnlySends(TypeOnly::direct, count);
      const auto a = typeOnlySends(TypeOnly::awaited, count);
      const auto b = typeOnlySends(TypeOnly::bestEffort, count);
      direct.allocations += d.allocations;
      awaited.run.seconds += a.run.seconds;
      awaited.run.usage += a.run.usage;
      awaited.allocations += a.allocations;
      bestEffort.run.seconds += b.run.seconds;
      bestEffort.run.usage += b.run.usage;
      bestEffort.allocations += b.allocations;
    }
  } catch (const std::exception& e) {
    stalled = true;
    state.SkipWithError(e.what());
    return;
  }
  const double sends = static_cast<double>(state.iterations()) * count;
  state.counters["best_effort_sends_per_s"] = sends / bestEffort.run.seconds;
  state.counters["awaited_sends_per_s"] = sends / awaited.run.seconds;
  state.counters["ratio"] = awaited.run.seconds / bestEffort.run.seconds;
  state.counters["best_effort_allocations_per_send"] = static_cast<double>(bestEffort.allocations) / sends;
  state.counters["awaited_allocations_per_send"] = static_cast<double>(awaited.allocations) / sends;
  // The session's own share: the same frame sent straight on a stream and read.
  state.counters["direct_allocations_per_send"] = static_cast<double>(direct.allocations) / sends;
  state.counters["best_effort_cpu_us_per_send"] = 1e6 * bestEffort.run.usage.cpuSeconds / sends;
  state.counters["awaited_cpu_us_per_send"] = 1e6 * awaited.run.usage.cpuSeconds / sends;
  state.counters["best_effort_wakeups_per_send"] = bestEffort.run.usage.wakeUps / sends;
  state.counters["awaited_wakeups_per_send"] = awaited.run.usage.wakeUps / sends;
  state.counters["load_1min"] = loadAverage();
}

void BM_AwaitedSends64B(benchmark::State& state) { compare(state, 64, 1, 5'000); }
void BM_AwaitedSends16KiB(benchmark::State& state) { compare(state, 16 * 1024, 1, 500); }
void BM_EightSendersThroughTheLane(benchmark::State& state) { compare(state, 64, 8, 250); }

BENCHMARK(BM_AwaitedSends64B)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_AwaitedSends16KiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_EightSendersThroughTheLane)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_BestEffortTypeOnlySends)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
