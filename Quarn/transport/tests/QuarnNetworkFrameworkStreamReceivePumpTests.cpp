#include "Quarn/transport/QuarnNetworkFrameworkStreamReceivePump.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/concurrency/Task.hpp"
#include "platform/foundation/Error.hpp"
#include "test-support/TestSupport.hpp"

namespace quarn {
namespace {

using StreamEvent = QuarnNetworkFrameworkStreamReceiveEvent;
using StreamPump = QuarnNetworkFrameworkStreamReceivePump;
using networking::QuarnNetworkError;
using networking::QuarnNetworkErrorCode;
using platform::foundation::Bytes;

// Keeps every armed receive for the test to complete.
struct StreamArmed {
  std::mutex lock;
  std::vector<std::pair<std::int64_t, QuarnNetworkFrameworkStreamReceiveDriver::Completion>> receives;
  std::size_t count() {
    std::lock_guard guard(lock);
    return receives.size();
  }
  void complete(std::size_t index, StreamEvent event) {
    QuarnNetworkFrameworkStreamReceiveDriver::Completion done;
    {
      std::lock_guard guard(lock);
      done = receives.at(index).second;
    }
    done(std::move(event));
  }
  void completeLast(StreamEvent event) { complete(count() - 1, std::move(event)); }
};

class RecordingStreamDriver final : public QuarnNetworkFrameworkStreamReceiveDriver {
 public:
  explicit RecordingStreamDriver(std::shared_ptr<StreamArmed> armed) : armed_(std::move(armed)) {}
  void armReceive(std::int64_t maximumLength, Completion completion) override {
    std::lock_guard guard(armed_->lock);
    armed_->receives.emplace_back(maximumLength, std::move(completion));
  }

 private:
  std::shared_ptr<StreamArmed> armed_;
};

struct StreamFixture {
  explicit StreamFixture(std::int64_t receive = 40, std::int64_t queued = 100, std::int64_t chunks = 8)
      : armed(std::make_shared<StreamArmed>()),
        pump(StreamPump::make(std::make_unique<RecordingStreamDriver>(armed), receive, queued, chunks)) {}
  std::optional<Bytes> read(std::int64_t n) { return testsupport::runAwaitable(pump->receive(n)); }
  std::string failure(std::int64_t n) {
    try {
      (void)read(n);
    } catch (const QuarnNetworkError& error) {
      return error.detail();
    } catch (const platform::foundation::CancellationError&) {
      return "cancelled";
    }
    return "<no error>";
  }
  std::shared_ptr<StreamArmed> armed;
  std::shared_ptr<StreamPump> pump;
};

StreamEvent chunk(Bytes bytes, bool end = false) { return StreamEvent{StreamEvent::Chunk{std::move(bytes), end}}; }

TEST(QuarnNetworkFrameworkStreamReceivePump, ArmsOnceWithRoomAndHandsOutChunksWhole) {
  EXPECT_EQ(StreamPump::make(nullptr, 0, 0, 0)->maximumReceiveBytes(), 1);
  EXPECT_EQ(StreamPump::make(nullptr, 262144, 1000, 1)->maximumReceiveBytes(), 1000);

  StreamFixture f;
  EXPECT_EQ(f.armed->count(), 0u);
  f.pump->start();
  f.pump->start();
  ASSERT_EQ(f.armed->count(), 1u);
  EXPECT_EQ(f.armed->receives[0].first, 40);
  f.armed->completeLast(chunk(Bytes(40, 1)));  // 40 queued: room for another 40
  ASSERT_EQ(f.armed->count(), 2u);
  f.armed->completeLast(chunk(Bytes(30, 2)));  // 70 queued: no room for 40 more
  EXPECT_EQ(f.armed->count(), 2u);
  EXPECT_EQ(f.read(5), Bytes(5, 1));            // split; 65 queued, still no room
  EXPECT_EQ(f.armed->count(), 2u);
  EXPECT_EQ(f.read(100), Bytes(35, 1));         // never joined with the next chunk
  EXPECT_EQ(f.armed->count(), 3u);              // 30 queued: room again
  EXPECT_EQ(f.read(100), Bytes(30, 2));
  EXPECT_EQ(f.failure(0), "Receive limit must be positive.");

  // A reader waiting on an empty queue gets the next chunk.
  auto reader = platform::concurrency::Task<std::optional<Bytes>>::spawn(
      [pump = f.pump]() -> boost::asio::awaitable<std::optional<Bytes>> { co_return co_await pump->receive(10); });
  ASSERT_TRUE(testsupport::eventually([&] { return f.pump->hasWaitingReaderForTesting(); }));
  EXPECT_EQ(f.failure(1), "Concurrent receives on one Quarn network connection are not supported.");
  f.armed->completeLast(chunk(Bytes{7, 8}, true));
  EXPECT_EQ(testsupport::runAwaitable(reader.value()), (Bytes{7, 8}));
  EXPECT_FALSE(f.read(10));  // closed with the last chunk
  EXPECT_EQ(f.armed->count(), 3u);
}

TEST(QuarnNetworkFrameworkStreamReceivePump, EndsByFailureCapacityAndCancel) {
  struct Row {
    const char* name;
    StreamEvent event;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {"driver failure", StreamEvent{QuarnNetworkError(QuarnNetworkErrorCode::networkDown, "down")}, "down"},
      {"chunk above the receive size", chunk(Bytes(41, 0)), StreamPump::capacityExceededDetail},
      {"empty chunk", chunk(Bytes{}), StreamPump::capacityExceededDetail},
      {"closed", StreamEvent{StreamEvent::Closed{}}, "<no error>"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    StreamFixture f;
    f.pump->start();
    f.armed->completeLast(chunk(Bytes(5, 9)));
    f.armed->completeLast(row.event);
    EXPECT_EQ(f.read(100), Bytes(5, 9));  // queued bytes stay readable
    EXPECT_EQ(f.failure(100), row.expected);
  }

  StreamFixture f;
  f.pump->start();
  auto reader = platform::concurrency::Task<std::string>::spawn([&]() -> boost::asio::awaitable<std::string> {
    try {
      co_await f.pump->receive(10);
    } catch (const QuarnNetworkError& error) {
      co_return error.detail();
    }
    co_return "<no error>";
  });
  ASSERT_TRUE(testsupport::eventually([&] { return f.pump->hasWaitingReaderForTesting(); }));
  f.pump->cancel(QuarnNetworkError(QuarnNetworkErrorCode::cancelled, "Connection cancelled."));
  f.pump->cancel(QuarnNetworkError(QuarnNetworkErrorCode::cancelled, "again"));
  EXPECT_EQ(testsupport::runAwaitable(reader.value()), "Connection cancelled.");
  f.armed->completeLast(chunk(Bytes(3, 1)));  // armed before the cancel: void
  EXPECT_EQ(f.pump->queuedBytesForTesting(), 0);
  EXPECT_EQ(f.failure(1), "Connection cancelled.");
}

TEST(QuarnNetworkFrameworkStreamReceivePump, ACancelledReaderLeavesThePumpUsable) {
  StreamFixture f;
  f.pump->start();
  auto reader = platform::concurrency::Task<std::string>::spawn([&]() -> boost::asio::awaitable<std::string> {
    try {
      co_await f.pump->receive(10);
    } catch (const platform::foundation::CancellationError&) {
      co_return "cancelled";
    }
    co_return "<no error>";
  });
  ASSERT_TRUE(testsupport::eventually([&] { return f.pump->hasWaitingReaderForTesting(); }));
  reader.cancel();
  EXPECT_EQ(testsupport::runAwaitable(reader.value()), "cancelled");
  f.armed->completeLast(chunk(Bytes{4}));
  EXPECT_EQ(f.read(10), Bytes{4});
}

}  // namespace
}  // namespace quarn
