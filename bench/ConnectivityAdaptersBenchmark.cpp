// The connectivity layer's adapters against the session paths they wrap,
// on one encrypted session (event-loop backend, framed tcp on 127.0.0.1),
// each pair measured in the same run:
// - queued unreliable media batches of 32 x 1,200 bytes through the product
//   stream adapter against the stream's own batch send, until every item has
//   completed (aim: at least 0.95 of the direct rate);
// - the receive source's completion loop against a direct loop over the
//   stream's incoming bytes, from the first send until the reader has every
//   payload (aim: at least 0.5).
// Each benchmark reports both rates and "ratio", the adapter's rate over the
// direct one.
// links: tavrin_connectivity Quarn_session test_support quarn_event_loop_backend
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "Quarn/session/testing/QuarnLoopbackSessionPair.hpp"
#include "platform/concurrency/Task.hpp"
#include "quarn-event-loop-backend/QuarnEventLoopNetworkBackend.hpp"
#include "tavrin-connectivity/TavrinFeatureStreams.hpp"
#include "tavrin-connectivity/TavrinQueuedUnreliableMediaStream.hpp"
#include "test-support/TestSupport.hpp"

namespace {

namespace pc = platform::concurrency;
namespace pf = platform::foundation;
namespace tc = tavrin::connectivity;
using boost::asio::awaitable;
using Clock = std::chrono::steady_clock;
using Stream = std::shared_ptr<quarn::QuarnMultiplexedStream>;
using testsupport::runAwaitable;

constexpr int batchItems = 32;
constexpr std::size_t itemBytes = 1'200;
constexpr int batchesPerRun = 300;
constexpr int payloadsPerRun = 10'000;

struct Fixture {
  quarn::testing::QuarnLoopbackSessionPair pair;
  /// Senders: media through the adapter, media direct, bytes for the source, bytes for the direct loop.
  std::vector<Stream> senders;
  std::vector<Stream> receivers;
  std::shared_ptr<tc::TavrinStreamReceiveSource> source;
  std::shared_ptr<quarn::QuarnIncomingByteSequence> directBytes;

  Fixture() {
    quarn::testing::QuarnLoopbackSessionPair::Options options;
    options.configure = [](quarn::QuarnAuthenticatedSession::Configuration& configuration) {
      configuration.maximumBufferedIncomingPayloadsPerStream = 65'536;
      configuration.maximumBufferedIncomingPayloadsPerSession = 262'144;
      configuration.maximumBufferedIncomingBytesPerStream = 256 * 1024 * 1024;
      configuration.maximumBufferedIncomingBytesPerSession = 1024 * 1024 * 1024;
    };
    pair = quarn::testing::QuarnLoopbackSessionPair::connectReady(
        std::make_shared<quarn::eventloop::QuarnEventLoopNetworkBackend>(), std::move(options));
    auto observer = pair.receiver->makeIncomingStreamObserver();
    for (int i = 0; i < 4; ++i) {
      senders.push_back(runAwaitable(pair.initiator->openStream("bench.adapter." + std::to_string(i))));
      auto next = [&observer]() -> awaitable<std::optional<Stream>> { co_return co_await observer.next(); };
      receivers.push_back(*runAwaitable(next()));
    }
    // The media receivers' payloads are left to their streams' bounds; the other two are read.
    source = tc::TavrinStreamReceiveSource::make(receivers[2]->incomingBytes());
    directBytes = std::make_shared<quarn::QuarnIncomingByteSequence>(receivers[3]->incomingBytes());
  }
  ~Fixture() { pair.cancel(); }
};

Fixture& fixture() {
  static Fixture shared;
  return shared;
}

void await(const pc::Task<void>& task) {
  auto wait = [task]() -> awaitable<void> { co_await task.value(); };
  runAwaitable(wait(), std::chrono::seconds(120));
}

/// Seconds until every item of `batchesPerRun` batches has completed.
double sendBatches(bool throughAdapter) {
  auto& f = fixture();
  auto stream = throughAdapter ? f.senders[0] : f.senders[1];
  auto completed = std::make_shared<std::atomic<int>>(0);
  auto done = std::make_shared<std::promise<void>>();
  const int total = batchesPerRun * batchItems;
  auto onComplete = [completed, done, total](std::exception_ptr) {
    if (completed->fetch_add(1) + 1 == total) done->set_value();
  };
  const auto start = Clock::now();
  auto body = [stream, throughAdapter, onComplete]() -> awaitable<void> {
    tc::TavrinQuarnQueuedUnreliableMediaStream media(stream);
    const tc::TavrinQueuedUnreliableSendOptions options(std::nullopt,
                                                        tc::TavrinQueuedUnreliableImportance::realtimeInterFrame,
                                                        std::nullopt, std::nullopt, std::nullopt, true, true);
    for (int b = 0; b < batchesPerRun; ++b) {
      if (throughAdapter) {
        std::vector<tc::TavrinQueuedUnreliableBatchItem> items;
        items.reserve(batchItems);
        for (int i = 0; i < batchItems; ++i) items.push_back({pf::Bytes(itemBytes, 0x5A), options, onComplete});
        co_await media.sendUnreliableQueuedBatch(std::move(items), tc::TavrinMediaSendProfile::interactiveMedia);
      } else {
        std::vector<quarn::QuarnQueuedUnreliableBatchItem> items;
        items.reserve(batchItems);
        for (int i = 0; i < batchItems; ++i)
          items.push_back({pf::Bytes(itemBytes, 0x5A), options.quarnOptions(), onComplete});
        co_await stream->sendUnreliableQueuedBatch(std::move(items),
                                                   quarn::QuarnQueuedUnreliableSendProfile::interactiveMedia);
      }
    }
  };
  await(pc::Task<void>::spawn(std::move(body)));
  if (done->get_future().wait_for(std::chrono::seconds(120)) != std::future_status::ready)
    throw std::runtime_error("the batches did not complete");
  return std::chrono::duration<double>(Clock::now() - start).count();
}

/// Reads `count` payloads through the source's completions, one receive at a time.
void receiveThroughSource(const std::shared_ptr<tc::TavrinStreamReceiveSource>& source, int count,
                          const std::shared_ptr<std::promise<void>>& done) {
  struct Loop : std::enable_shared_from_this<Loop> {
    std::shared_ptr<tc::TavrinStreamReceiveSource> source;
    int remaining = 0;
    bool stopped = false;
    std::shared_ptr<std::promise<void>> done;
    void stop() {
      stopped = true;
      done->set_value();
    }
    // A completion called inside receiveNext() goes on in this loop, not on the stack.
    void run() {
      for (;;) {
        auto handedOver = std::make_shared<std::atomic<bool>>(false);
        auto self = shared_from_this();
        source->receiveNext(
            [self, handedOver](std::optional<pf::Bytes> content, auto, bool complete, std::exception_ptr) {
              if (!content || complete || --self->remaining == 0) return self->stop();
              if (handedOver->exchange(true)) self->run();
            });
        if (!handedOver->exchange(true)) return;  // the completion comes later and goes on from there
        if (stopped) return;
      }
    }
  };
  auto loop = std::make_shared<Loop>();
  loop->source = source;
  loop->remaining = count;
  loop->done = done;
  loop->run();
}

/// Seconds from the first send until the reader has every payload.
double sendAndRead(bool throughSource) {
  auto& f = fixture();
  auto sender = throughSource ? f.senders[2] : f.senders[3];
  auto done = std::make_shared<std::promise<void>>();
  const auto start = Clock::now();
  pc::Task<void> directReader;
  if (throughSource) {
    receiveThroughSource(f.source, payloadsPerRun, done);
  } else {
    auto bytes = f.directBytes;
    directReader = pc::Task<void>::spawn([bytes, done]() -> awaitable<void> {
      for (int i = 0; i < payloadsPerRun; ++i)
        if (!co_await bytes->next()) break;
      done->set_value();
    });
  }
  await(pc::Task<void>::spawn([sender]() -> awaitable<void> {
    for (int i = 0; i < payloadsPerRun; ++i) co_await sender->send(pf::Bytes(64, 0x33));
  }));
  if (done->get_future().wait_for(std::chrono::seconds(120)) != std::future_status::ready)
    throw std::runtime_error("the reader did not get every payload");
  return std::chrono::duration<double>(Clock::now() - start).count();
}

template <typename Run>
void compare(benchmark::State& state, Run run, double unitsPerRun, const char* adapterName, const char* directName) {
  double adapterSeconds = 0;
  double directSeconds = 0;
  try {
    for (auto _ : state) {
      directSeconds += run(false);
      adapterSeconds += run(true);
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  const double units = static_cast<double>(state.iterations()) * unitsPerRun;
  state.counters[adapterName] = units / adapterSeconds;
  state.counters[directName] = units / directSeconds;
  state.counters["ratio"] = directSeconds / adapterSeconds;
}

void BM_QueuedMediaBatchesThroughTheAdapter(benchmark::State& state) {
  compare(state, sendBatches, batchesPerRun * batchItems, "adapter_items_per_s", "direct_items_per_s");
}
void BM_ReceiveSourceLoop(benchmark::State& state) {
  compare(state, sendAndRead, payloadsPerRun, "source_payloads_per_s", "direct_payloads_per_s");
}

BENCHMARK(BM_QueuedMediaBatchesThroughTheAdapter)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ReceiveSourceLoop)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
