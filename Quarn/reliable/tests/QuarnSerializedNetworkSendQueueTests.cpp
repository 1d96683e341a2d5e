#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "Quarn/reliable/QuarnSerializedNetworkSendQueue.hpp"
#include "Quarn/reliable/tests/ReliableTestSupport.hpp"
#include "test-support/TestSupport.hpp"

namespace {

using quarn::QuarnSerializedNetworkSendQueue;
using reltest::MemoryDatagramConnection;
using namespace quarn::networking;
using platform::foundation::Bytes;

/// A connection whose sends wait until the test releases them, one by one.
class GatedConnection final : public QuarnNetworkConnection {
 public:
  QuarnTransportKind transportKind() const override { return QuarnTransportKind::udp; }
  QuarnNetworkEndpoint remoteEndpoint() const override { return QuarnNetworkEndpoint::makeOpaque("gated"); }
  boost::asio::awaitable<std::optional<QuarnNetworkEndpoint>> localEndpoint() override { co_return std::nullopt; }
  boost::asio::awaitable<void> start() override { co_return; }
  boost::asio::awaitable<std::optional<Bytes>> receive(std::int64_t) override { co_return std::nullopt; }
  boost::asio::awaitable<platform::concurrency::AsyncStream<QuarnNetworkConnectionEvent>> makeEventStream() override {
    co_return platform::concurrency::AsyncStream<QuarnNetworkConnectionEvent>::makeStream().first;
  }
  boost::asio::awaitable<void> cancel() override { co_return; }

  boost::asio::awaitable<void> send(Bytes data) override {
    platform::concurrency::OneShot<bool> gate;
    {
      std::lock_guard guard(lock);
      started.push_back(data);
      gates.push_back(gate);
      ++inFlight;
      maxInFlight = std::max(maxInFlight, inFlight);
    }
    bool ok = co_await gate.wait();
    {
      std::lock_guard guard(lock);
      --inFlight;
    }
    if (!ok) throw QuarnNetworkError(QuarnNetworkErrorCode::networkDown, "link down");
  }
  /// Lets the n-th send (from 0) finish, failing it when `ok` is false.
  void release(std::size_t index, bool ok = true) {
    ASSERT_TRUE(testsupport::eventually(
        [&] {
          std::lock_guard guard(lock);
          return gates.size();
        },
        ::testing::Gt(index)));
    std::lock_guard guard(lock);
    gates[index].resume(ok);
  }
  std::size_t startedCount() {
    std::lock_guard guard(lock);
    return started.size();
  }

  std::mutex lock;
  std::vector<Bytes> started;
  std::vector<platform::concurrency::OneShot<bool>> gates;
  int inFlight = 0;
  int maxInFlight = 0;
};

struct Outcome {
  bool ok = false;
  std::string detail;
};

QuarnSerializedNetworkSendQueue::Completion record(testsupport::Collector<std::pair<int, Outcome>>& into, int id) {
  return [&into, id](std::exception_ptr error) {
    Outcome outcome{!error, ""};
    if (error) {
      try {
        std::rethrow_exception(error);
      } catch (const QuarnNetworkError& e) {
        outcome.detail = e.detail();
      }
    }
    into.add({id, outcome});
  };
}

TEST(QuarnSerializedNetworkSendQueue, SendsOneAtATimeInEnqueueOrder) {
  auto connection = std::make_shared<GatedConnection>();
  auto queue = QuarnSerializedNetworkSendQueue::make(connection);
  testsupport::Collector<std::pair<int, Outcome>> done;
  std::thread other([&] { queue->enqueue(Bytes{1}, record(done, 1)); });
  other.join();
  queue->enqueue(Bytes{2}, record(done, 2));
  connection->release(0);
  connection->release(1);
  ASSERT_TRUE(done.waitFor(2));
  auto outcomes = done.values();
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_EQ(outcomes[0].first, 1);
  EXPECT_EQ(outcomes[1].first, 2);
  EXPECT_EQ(connection->started, (std::vector<Bytes>{{1}, {2}}));
  EXPECT_EQ(connection->maxInFlight, 1);
}

TEST(QuarnSerializedNetworkSendQueue, AFailedSendFailsTheWaitingOnesAndClosesTheQueue) {
  auto connection = std::make_shared<GatedConnection>();
  auto queue = QuarnSerializedNetworkSendQueue::make(connection);
  testsupport::Collector<std::pair<int, Outcome>> done;
  for (int id = 1; id <= 3; ++id) queue->enqueue(Bytes{static_cast<std::uint8_t>(id)}, record(done, id));
  connection->release(0);
  connection->release(1, false);
  ASSERT_TRUE(done.waitFor(3));
  auto outcomes = done.values();
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_TRUE(outcomes[0].second.ok);
  EXPECT_EQ(outcomes[1].second.detail, "link down");
  EXPECT_EQ(outcomes[2].second.detail, "link down");
  queue->enqueue(Bytes{4}, record(done, 4));
  ASSERT_TRUE(done.waitFor(4));
  auto after = done.values();
  EXPECT_EQ(after[3].second.detail, "Network send queue is closed.");
  EXPECT_EQ(connection->startedCount(), 2u);
}

TEST(QuarnSerializedNetworkSendQueue, CloseFailsWaitingSendsOnceAndLetsTheSendInFlightFinish) {
  auto connection = std::make_shared<GatedConnection>();
  auto queue = QuarnSerializedNetworkSendQueue::make(connection);
  testsupport::Collector<std::pair<int, Outcome>> done;
  for (int id = 1; id <= 3; ++id) queue->enqueue(Bytes{static_cast<std::uint8_t>(id)}, record(done, id));
  ASSERT_TRUE(testsupport::eventually([&] { return connection->startedCount(); }, 1));
  queue->close();
  queue->close();
  ASSERT_TRUE(done.waitFor(2));
  auto closed = done.values();
  EXPECT_EQ(closed[0].first, 2);
  EXPECT_EQ(closed[1].first, 3);
  EXPECT_EQ(closed[1].second.detail, "Network send queue is closed.");
  connection->release(0);
  ASSERT_TRUE(done.waitFor(3));
  auto all = done.values();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[2].first, 1);
  EXPECT_TRUE(all[2].second.ok);
  // Enqueueing on the closed queue completes at once, on this thread.
  bool called = false;
  queue->enqueue(Bytes{9}, [&](std::exception_ptr error) { called = error != nullptr; });
  EXPECT_TRUE(called);
  EXPECT_EQ(connection->startedCount(), 1u);
}

TEST(QuarnSerializedNetworkSendQueue, DroppingTheQueueCompletesItsWaitingSends) {
  auto connection = std::make_shared<GatedConnection>();
  testsupport::Collector<std::pair<int, Outcome>> done;
  {
    auto queue = QuarnSerializedNetworkSendQueue::make(connection);
    for (int id = 1; id <= 3; ++id) queue->enqueue(Bytes{static_cast<std::uint8_t>(id)}, record(done, id));
    ASSERT_TRUE(testsupport::eventually([&] { return connection->startedCount(); }, 1));
  }
  ASSERT_TRUE(done.waitFor(2));
  auto dropped = done.values();
  ASSERT_EQ(dropped.size(), 2u);
  EXPECT_EQ(dropped[0].second.detail, "Network send queue is closed.");
  EXPECT_EQ(dropped[1].second.detail, "Network send queue is closed.");
  connection->release(0);
  ASSERT_TRUE(done.waitFor(3));
  auto all = done.values();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_TRUE(all[2].second.ok);
}

}  // namespace
