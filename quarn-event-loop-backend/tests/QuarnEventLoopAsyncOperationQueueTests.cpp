// The serial queue between a channel's handlers and its actor: reads, which
// carry their bytes in the queue's own entries, and control operations run
// in the order queued, one after another, within the queue's bound.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/concurrency/OneShot.hpp"
#include "platform/concurrency/Runtime.hpp"
#include "quarn-event-loop-backend/QuarnEventLoopAsyncOperationQueue.hpp"
#include "test-support/TestSupport.hpp"

namespace {

using quarn::eventloop::QuarnEventLoopAsyncOperationQueue;
using Bytes = platform::foundation::Bytes;
using boost::asio::awaitable;
namespace pc = platform::concurrency;

struct Seen {
  std::mutex lock;
  std::vector<std::string> entries;
  void add(std::string entry) {
    std::lock_guard guard(lock);
    entries.push_back(std::move(entry));
  }
  std::vector<std::string> snapshot() {
    std::lock_guard guard(lock);
    return entries;
  }
};

TEST(QuarnEventLoopAsyncOperationQueueTests, ReadsAndOperationsRunInQueueOrderWithinTheBound) {
  auto seen = std::make_shared<Seen>();
  auto queue =
      std::make_shared<QuarnEventLoopAsyncOperationQueue>(pc::makeStrand(), [seen](Bytes data) -> awaitable<void> {
        seen->add("read " + std::to_string(data.size()) + " of " + std::to_string(data.empty() ? 0 : data[0]));
        co_return;
      });
  // The first operation holds the queue until the gate opens.
  pc::OneShot<void> gate;
  queue->enqueue([seen, gate]() -> awaitable<void> {
    co_await gate.wait();
    seen->add("held");
  });
  const QuarnEventLoopAsyncOperationQueue::Bound bound{.operations = 4, .bytes = 10};
  EXPECT_TRUE(queue->enqueueRead(Bytes(4, 1), bound));
  queue->enqueue([seen]() -> awaitable<void> {
    seen->add("control");
    co_return;
  });
  EXPECT_TRUE(queue->enqueueRead(Bytes(6, 2), bound));
  EXPECT_EQ(queue->pendingOperations(), 4u);
  EXPECT_EQ(queue->pendingBytes(), 10u);
  // Past the operations or the bytes of the bound: refused, nothing queued.
  EXPECT_FALSE(queue->enqueueRead(Bytes(1, 3), bound));
  EXPECT_FALSE(queue->enqueueRead(Bytes(1, 3), {.operations = 8, .bytes = 10}));
  EXPECT_EQ(queue->pendingOperations(), 4u);

  gate.resume();
  EXPECT_TRUE(testsupport::eventually([&] { return queue->pendingOperations(); }, 0u));
  EXPECT_EQ(seen->snapshot(), (std::vector<std::string>{"held", "read 4 of 1", "control", "read 6 of 2"}));
  EXPECT_EQ(queue->pendingBytes(), 0u);
}

// Reads taken in place run one after another without a coroutine each; one
// that hands back the rest of its work, and an operation, hold the entries
// behind them until they have finished, so the order stays the queue's.
TEST(QuarnEventLoopAsyncOperationQueueTests, InstantReadsKeepTheQueueOrderAroundWorkThatSuspends) {
  auto seen = std::make_shared<Seen>();
  pc::OneShot<void> readGate;
  pc::OneShot<void> operationGate;
  auto queue = std::make_shared<QuarnEventLoopAsyncOperationQueue>(
      pc::makeStrand(), QuarnEventLoopAsyncOperationQueue::InstantRead(
                            [seen, readGate](Bytes data) -> QuarnEventLoopAsyncOperationQueue::Operation {
                              seen->add("read " + std::to_string(data[0]));
                              if (data[0] != 2) return {};
                              return [seen, readGate]() -> awaitable<void> {
                                co_await readGate.wait();
                                seen->add("rest of read 2");
                              };
                            }));
  const QuarnEventLoopAsyncOperationQueue::Bound bound{.operations = 16, .bytes = 16};
  for (std::uint8_t i : {1, 2, 3}) EXPECT_TRUE(queue->enqueueRead(Bytes(1, i), bound));
  queue->enqueue([seen, operationGate]() -> awaitable<void> {
    co_await operationGate.wait();
    seen->add("operation");
  });
  EXPECT_TRUE(queue->enqueueRead(Bytes(1, 4), bound));
  EXPECT_TRUE(testsupport::eventually([&] { return seen->snapshot().size(); }, 2u));
  EXPECT_EQ(queue->pendingOperations(), 4u) << "an entry behind a suspended read ran or was dropped";
  readGate.resume();
  EXPECT_TRUE(testsupport::eventually([&] { return queue->pendingOperations(); }, 2u));
  operationGate.resume();
  EXPECT_TRUE(testsupport::eventually([&] { return queue->pendingOperations(); }, 0u));
  EXPECT_EQ(seen->snapshot(),
            (std::vector<std::string>{"read 1", "read 2", "rest of read 2", "read 3", "operation", "read 4"}));
  EXPECT_EQ(queue->pendingBytes(), 0u);
  // Once idle, a read runs in place again.
  EXPECT_TRUE(queue->enqueueRead(Bytes(1, 5), bound));
  EXPECT_TRUE(testsupport::eventually([&] { return queue->pendingOperations(); }, 0u));
  EXPECT_EQ(seen->snapshot().back(), "read 5");
}

}  // namespace
