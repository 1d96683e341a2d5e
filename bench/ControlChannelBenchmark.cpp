// The control channel's awaited sends against direct stream sends on the
// same encrypted session (event-loop backend, framed tcp on 127.0.0.1),
// measured in the same run, until the peer has read every payload:
// - one sender of 64-byte frames (aim: at least 0.8 of the direct rate);
// - one sender of 16 KiB frames (aim: at least 0.95);
// - eight concurrent senders through the one lane against eight senders on
//   eight streams of their own (aim: at least 0.7).
// Each benchmark reports the channel's frames per second and "ratio", the
// channel's rate over the direct one.
// links: tavrin_connectivity Quarn_session test_support quarn_event_loop_backend
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "Quarn/session/testing/QuarnLoopbackSessionPair.hpp"
#include "platform/concurrency/Task.hpp"
#include "quarn-event-loop-backend/QuarnEventLoopNetworkBackend.hpp"
#include "tavrin-connectivity/TavrinControlChannel.hpp"
#include "test-support/TestSupport.hpp"

namespace {

namespace pc = platform::concurrency;
namespace pf = platform::foundation;
using boost::asio::awaitable;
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
      configuration.maximumBufferedIncomingPayloadsPerStream = 16'384;
      configuration.maximumBufferedIncomingPayloadsPerSession = 65'536;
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
    auto observer = pair.receiver->makeIncomingStreamObserver();
    for (int i = 0; i < 8; ++i) {
      directSenders.push_back(
          runAwaitable(pair.initiator->openStream(std::string("bench.direct.") + std::to_string(i))));
      auto next = [&observer]() -> awaitable<std::optional<std::shared_ptr<quarn::QuarnMultiplexedStream>>> {
        co_return co_await observer.next();
      };
      directReceivers.push_back(*runAwaitable(next()));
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

pc::Task<void> drain(std::shared_ptr<quarn::QuarnIncomingByteSequence> bytes, int count) {
  auto body = [bytes, count]() -> awaitable<void> {
    for (int i = 0; i < count; ++i) {
      if (!co_await bytes->next()) co_return;
    }
  };
  return pc::Task<void>::spawn(std::move(body));
}

void await(const pc::Task<void>& task) {
  auto wait = [task]() -> awaitable<void> { co_await task.value(); };
  runAwaitable(wait(), std::chrono::seconds(120));
}

/// Seconds for `senders` tasks of `perSender` frames each, through the lane or on direct streams.
double run(bool throughChannel, std::size_t frameBytes, int senders, int perSender,
           std::vector<std::shared_ptr<quarn::QuarnIncomingByteSequence>>& readers) {
  auto& f = fixture();
  const ControlMessage message(ControlMessageType::ping, pf::Bytes(frameBytes - 5, 0x42));
  std::vector<pc::Task<void>> drains;
  if (throughChannel) {
    drains.push_back(drain(readers[0], senders * perSender));
  } else {
    for (int s = 0; s < senders; ++s) drains.push_back(drain(readers[1 + s], perSender));
  }
  const auto start = Clock::now();
  std::vector<pc::Task<void>> tasks;
  for (int s = 0; s < senders; ++s) {
    auto stream = f.directSenders[s];
    auto client = f.client;
    auto body = [throughChannel, stream, client, message, perSender]() -> awaitable<void> {
      for (int i = 0; i < perSender; ++i) {
        if (throughChannel) {
          auto send = client->send(message);
          co_await std::move(send);
        } else {
          auto frame = message.serialize();
          co_await stream->send(std::move(frame));
        }
      }
    };
    tasks.push_back(pc::Task<void>::spawn(std::move(body)));
  }
  for (auto& task : tasks) await(task);
  for (auto& task : drains) await(task);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void compare(benchmark::State& state, std::size_t frameBytes, int senders, int perSender) {
  auto& readers = fixture().readers;
  double channelSeconds = 0;
  double directSeconds = 0;
  try {
    for (auto _ : state) {
      directSeconds += run(false, frameBytes, senders, perSender, readers);
      channelSeconds += run(true, frameBytes, senders, perSender, readers);
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  const double frames = static_cast<double>(state.iterations()) * senders * perSender;
  state.counters["channel_frames_per_s"] = frames / channelSeconds;
  state.counters["direct_frames_per_s"] = frames / directSeconds;
  state.counters["ratio"] = directSeconds / channelSeconds;
}

void BM_AwaitedSends64B(benchmark::State& state) { compare(state, 64, 1, 5'000); }
void BM_AwaitedSends16KiB(benchmark::State& state) { compare(state, 16 * 1024, 1, 500); }
void BM_EightSendersThroughTheLane(benchmark::State& state) { compare(state, 64, 8, 250); }

BENCHMARK(BM_AwaitedSends64B)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_AwaitedSends16KiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_EightSendersThroughTheLane)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
