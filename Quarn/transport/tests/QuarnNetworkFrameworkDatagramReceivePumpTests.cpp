// The datagram pump over a driver whose receives the test completes, and the
// receive diagnostics it feeds.
#include "Quarn/transport/QuarnNetworkFrameworkDatagramReceivePump.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/concurrency/Task.hpp"
#include "platform/foundation/Error.hpp"
#include "test-support/TestSupport.hpp"

namespace quarn {
namespace {

using Event = QuarnNetworkFrameworkDatagramReceiveEvent;
using Pump = QuarnNetworkFrameworkDatagramReceivePump;
using Diagnostics = QuarnNetworkFrameworkDatagramReceiveDiagnostics;
using networking::QuarnNetworkError;
using networking::QuarnNetworkErrorCode;
using platform::foundation::Bytes;

struct Armed {
  std::mutex lock;
  std::vector<QuarnNetworkFrameworkDatagramReceiveDriver::Completion> receives;
  std::size_t count() {
    std::lock_guard guard(lock);
    return receives.size();
  }
  /// Completes the newest armed receive.
  void deliver(Event event) {
    QuarnNetworkFrameworkDatagramReceiveDriver::Completion done;
    {
      std::lock_guard guard(lock);
      done = receives.back();
    }
    done(std::move(event));
  }
};

class RecordingDriver final : public QuarnNetworkFrameworkDatagramReceiveDriver {
 public:
  explicit RecordingDriver(std::shared_ptr<Armed> armed) : armed_(std::move(armed)) {}
  void armReceive(Completion completion) override {
    std::lock_guard guard(armed_->lock);
    armed_->receives.push_back(std::move(completion));
  }

 private:
  std::shared_ptr<Armed> armed_;
};

Bytes bytes(std::size_t n, std::uint8_t value = 7) { return Bytes(n, value); }

struct Fixture {
  explicit Fixture(std::int64_t queuedBytes = 100, std::int64_t queuedCount = 8)
      : armed(std::make_shared<Armed>()),
        diagnostics(std::make_shared<Diagnostics>()),
        pump(Pump::make(std::make_unique<RecordingDriver>(armed), diagnostics,
                        QuarnNetworkFrameworkDatagramReceiveStrategy::direct, queuedBytes, queuedCount)) {
    pump->start();
  }
  std::optional<Bytes> read(std::int64_t n = 1 << 16) { return testsupport::runAwaitable(pump->receive(n)); }
  /// The detail of the QuarnNetworkError a read throws ("" when it returns).
  std::string failure(std::int64_t n = 1 << 16) {
    try {
      (void)read(n);
    } catch (const QuarnNetworkError& error) {
      return error.detail();
    }
    return "";
  }
  std::shared_ptr<Armed> armed;
  std::shared_ptr<Diagnostics> diagnostics;
  std::shared_ptr<Pump> pump;
};

using Reader = platform::concurrency::Task<std::optional<Bytes>>;

/// Starts two readers at once: the pump parks one and refuses the other.
/// Returns {refused, parked} once the refusal has come, so the parked one
/// is certainly waiting (which one it is, the order of arrival decides).
std::pair<Reader, Reader> parkOneOfTwoReaders(Fixture& f) {
  auto a = Reader::spawn([pump = f.pump]() { return pump->receive(1 << 16); });
  auto b = Reader::spawn([pump = f.pump]() { return pump->receive(1 << 16); });
  EXPECT_TRUE(testsupport::eventually([&] { return a.isFinished() || b.isFinished(); }));
  if (a.isFinished()) return {std::move(a), std::move(b)};
  return {std::move(b), std::move(a)};
}

const std::string kOverflow = "Network.framework UDP receive buffering exceeded its bounded capacity.";

TEST(QuarnNetworkFrameworkDatagramReceivePump, ClampsBoundsAndKeepsOneReceiveArmed) {
  auto armed = std::make_shared<Armed>();
  auto pump = Pump::make(std::make_unique<RecordingDriver>(armed), nullptr,
                         QuarnNetworkFrameworkDatagramReceiveStrategy::direct, 0, -1);
  EXPECT_EQ(pump->maximumQueuedBytes(), 1);
  EXPECT_EQ(pump->maximumQueuedCount(), 1);
  EXPECT_EQ(armed->count(), 0u) << "armed before start";
  pump->start();
  pump->start();
  EXPECT_EQ(armed->count(), 1u);
  armed->deliver(Event{bytes(1)});
  EXPECT_EQ(armed->count(), 2u) << "not re-armed after a datagram";
}

TEST(QuarnNetworkFrameworkDatagramReceivePump, DeliversDatagramsWholeInOrderWithEmptyOnesAsData) {
  Fixture f;
  f.armed->deliver(Event{bytes(3, 1)});
  f.armed->deliver(Event{Bytes{}});
  f.armed->deliver(Event{bytes(2, 2)});
  f.armed->deliver(Event{Event::Closed{}});
  EXPECT_EQ(f.read(), bytes(3, 1));
  auto empty = f.read();
  ASSERT_TRUE(empty.has_value()) << "an empty datagram read as the end";
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(f.read(), bytes(2, 2));
  EXPECT_FALSE(f.read().has_value());
  EXPECT_FALSE(f.read().has_value()) << "the end is not sticky";
  EXPECT_EQ(f.diagnostics->snapshot().callbackCount, 4u);
}

TEST(QuarnNetworkFrameworkDatagramReceivePump, AnOversizeDatagramFailsThatReadAndIsConsumed) {
  Fixture f(10000);
  f.armed->deliver(Event{bytes(1500)});
  f.armed->deliver(Event{bytes(10)});
  EXPECT_EQ(f.failure(1000), "Received datagram exceeds the caller's bounded receive size (1500 bytes).");
  EXPECT_EQ(f.read(1000), bytes(10));
  EXPECT_GT(f.diagnostics->snapshot().callbackToResumeMaxMs + 1, 0) << "resumes recorded";
  EXPECT_EQ(f.failure(0), "Receive limit must be positive.");
}

TEST(QuarnNetworkFrameworkDatagramReceivePump, AFullQueueFailsThePumpAfterWhatItHolds) {
  struct Row {
    const char* name;
    std::int64_t queuedBytes;
    std::int64_t queuedCount;
    std::vector<std::size_t> sizes;
    std::size_t readable;
  };
  const Row rows[] = {
      {"count", 1000, 2, {5, 5, 5}, 2},
      {"bytes", 100, 8, {60, 40, 1}, 2},
      {"one too big", 100, 8, {200}, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Fixture f(row.queuedBytes, row.queuedCount);
    for (auto size : row.sizes) {
      if (f.armed->count() == 0) break;
      f.armed->deliver(Event{bytes(size)});
    }
    const auto armedCount = f.armed->count();
    for (std::size_t i = 0; i < row.readable; ++i) EXPECT_EQ(f.read()->size(), row.sizes[i]);
    EXPECT_EQ(f.failure(), kOverflow);
    EXPECT_EQ(f.failure(), kOverflow) << "the failure is not kept";
    EXPECT_EQ(f.armed->count(), armedCount) << "armed again after the failure";
  }
}

TEST(QuarnNetworkFrameworkDatagramReceivePump, AWaitingReaderTakesADatagramBeyondTheQueueBounds) {
  Fixture f(100);
  auto [refused, reader] = parkOneOfTwoReaders(f);
  EXPECT_THROW(refused.get(), QuarnNetworkError);
  ASSERT_EQ(f.armed->count(), 1u);
  f.armed->deliver(Event{bytes(200)});
  EXPECT_EQ(reader.get()->size(), 200u);
}

TEST(QuarnNetworkFrameworkDatagramReceivePump, CancelAndFinishEndItAsTheirStateSays) {
  {
    SCOPED_TRACE("cancel after closed drops the queue");
    Fixture f;
    f.armed->deliver(Event{bytes(3)});
    f.pump->finish(Pump::Closed{});
    f.pump->cancel(QuarnNetworkError(QuarnNetworkErrorCode::cancelled, "Connection cancelled."));
    EXPECT_EQ(f.failure(), "Connection cancelled.");
    f.pump->finish(Pump::Failed{QuarnNetworkError(QuarnNetworkErrorCode::other, "late")});
    EXPECT_EQ(f.failure(), "Connection cancelled.") << "finish after the end changed the state";
  }
  {
    SCOPED_TRACE("a failure keeps what was queued; a late completion is dropped");
    Fixture f;
    f.armed->deliver(Event{bytes(3)});
    auto stale = f.armed->receives.back();
    f.pump->finish(Pump::Failed{QuarnNetworkError(QuarnNetworkErrorCode::closed, "Gone.")});
    const auto callbacks = f.diagnostics->snapshot().callbackCount;
    stale(Event{bytes(9)});
    EXPECT_EQ(f.diagnostics->snapshot().callbackCount, callbacks) << "a stale completion reached the diagnostics";
    EXPECT_EQ(f.read()->size(), 3u);
    EXPECT_EQ(f.failure(), "Gone.");
  }
  {
    SCOPED_TRACE("a second reader is refused; cancelling the first task fails only it");
    Fixture f;
    auto [refused, first] = parkOneOfTwoReaders(f);
    try {
      (void)refused.get();
      ADD_FAILURE() << "both readers were let in";
    } catch (const QuarnNetworkError& error) {
      EXPECT_EQ(error.detail(), "Concurrent receives on one Quarn network connection are not supported.");
    }
    EXPECT_EQ(f.failure(), "Concurrent receives on one Quarn network connection are not supported.");
    first.cancel();
    EXPECT_THROW(first.get(), platform::foundation::CancellationError);
    f.armed->deliver(Event{bytes(4)});
    EXPECT_EQ(f.read()->size(), 4u) << "datagrams stopped being queued";
  }
  {
    SCOPED_TRACE("a driver with neither data nor end");
    Fixture f;
    f.armed->deliver(Event{QuarnNetworkError(QuarnNetworkErrorCode::other, "Connection produced no datagram result.")});
    EXPECT_EQ(f.failure(), "Connection produced no datagram result.");
  }
}

TEST(QuarnNetworkFrameworkDatagramReceiveDiagnostics, HistogramsAndPercentilesUseTheFixedBuckets) {
  Diagnostics::Histogram histogram;
  EXPECT_EQ(histogram.percentile(0.95), 0);
  for (double x : {0.1, 0.3, 5.0, 40.0}) histogram.record(x);
  for (double x : {-1.0, 1000.5, std::nan("")}) histogram.record(x);
  EXPECT_EQ(histogram.sampleCount, 4u);
  EXPECT_EQ(histogram.percentile(0.95), 50);
  EXPECT_EQ(histogram.percentile(0.99), 50);
  EXPECT_EQ(histogram.maximumMs, 40);
  Diagnostics::Histogram one;
  one.record(0.3);
  EXPECT_EQ(one.percentile(0.95), 0.5);
  EXPECT_EQ(one.percentile(0.99), 0.5);
  EXPECT_DOUBLE_EQ(one.maximumMs, 0.3);
}

TEST(QuarnNetworkFrameworkDatagramReceiveDiagnostics, WritesOneLineASecondWhileCallbacksCome) {
  Diagnostics diagnostics;
  std::vector<std::string> lines;
  diagnostics.setLogWriterForTesting([&](const std::string& line) { lines.push_back(line); });
  const auto direct = QuarnNetworkFrameworkDatagramReceiveStrategy::direct;
  diagnostics.recordConsumerResume(0, direct, 5);  // before any callback: no window
  diagnostics.recordRegistration(0.0);    // no callback yet: no rearm gap
  diagnostics.recordCallback(0.0);        // opens the window; no gap yet
  diagnostics.recordRegistration(0.002);  // rearm gap 2 ms
  diagnostics.recordCallback(0.0167);     // callback gap 16.7 ms, arm to callback 14.7 ms
  diagnostics.recordCallback(1.6);        // 1.58 s later: counted, no gap sample
  diagnostics.recordConsumerResume(0.0167, direct, 0.5);  // 483.3 ms to resume
  EXPECT_TRUE(lines.empty()) << "a line before the window was a second old";
  auto snapshot = diagnostics.snapshot();
  EXPECT_EQ(snapshot.callbackCount, 3u);
  EXPECT_DOUBLE_EQ(snapshot.callbackGapMaxMs, 16.7);
  EXPECT_EQ(snapshot.callbackGapP99Ms, 16.7);
  diagnostics.recordConsumerResume(1.6, QuarnNetworkFrameworkDatagramReceiveStrategy::actorIsolated, 1.6);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "Datagram receive diagnostics strategy=actor_isolated callbacks=3 callbackGapP95=16.7ms "
            "callbackGapP99=16.7ms callbackGapMax=16.7ms rearmGapP95=2.0ms rearmGapP99=2.0ms rearmGapMax=2.0ms "
            "armToCallbackP95=16.7ms armToCallbackP99=16.7ms armToCallbackMax=14.7ms callbackToResumeP95=500.0ms "
            "callbackToResumeP99=500.0ms callbackToResumeMax=483.3ms");
  EXPECT_EQ(diagnostics.snapshot(), Diagnostics::Snapshot{}) << "the window was not reset";
  diagnostics.recordConsumerResume(11.6, direct, 13.0);
  EXPECT_EQ(lines.size(), 1u) << "a line for a window without callbacks";
}

}  // namespace
}  // namespace quarn
