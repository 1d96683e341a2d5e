#include <gtest/gtest.h>

#include <vector>

#include "Quarn/session-records/QuarnBoundedIncomingDataBuffer.hpp"
#include "Quarn/session/tests/SessionTestSupport.hpp"
#include "platform/concurrency/Sleep.hpp"
#include "platform/concurrency/Task.hpp"
#include "platform/foundation/Error.hpp"

namespace {

using namespace quarn;
using namespace quarn::sessiontesting;
using platform::concurrency::Task;
using platform::foundation::Bytes;
using Result = QuarnBoundedIncomingDataBuffer::AppendResult;
using Budget = std::shared_ptr<QuarnIncomingRetainedCapacityBudget>;

struct BufferFixture : ::testing::Test {
  Budget root = std::make_shared<QuarnIncomingRetainedCapacityBudget>(1 << 20, 1000);
  Budget budget = std::make_shared<QuarnIncomingRetainedCapacityBudget>(1 << 20, 1000, root);

  std::shared_ptr<QuarnBoundedIncomingDataBuffer> make(std::int64_t bytes = 100, std::int64_t items = 4) {
    return std::make_shared<QuarnBoundedIncomingDataBuffer>(bytes, items, budget);
  }
  static std::optional<Bytes> read(const std::shared_ptr<QuarnBoundedIncomingDataBuffer>& buffer) {
    return platform::concurrency::runBlocking([buffer] { return buffer->next(); });
  }
  static Task<std::optional<Bytes>> parkedReader(const std::shared_ptr<QuarnBoundedIncomingDataBuffer>& buffer) {
    // Holds the buffer weakly, as a stream's reader does.
    std::weak_ptr<QuarnBoundedIncomingDataBuffer> weak = buffer;
    auto task = Task<std::optional<Bytes>>::spawn([weak] { return weak.lock()->next(); });
    EXPECT_TRUE(eventually([&] { return buffer->parkedReaderCount(); }, 1));
    return task;
  }
  void expectCharged(std::int64_t bytes, std::int64_t payloads) {
    EXPECT_EQ(budget->retainedBytes(), bytes);
    EXPECT_EQ(budget->retainedPayloadCount(), payloads);
    EXPECT_EQ(root->retainedBytes(), bytes);
    EXPECT_EQ(root->retainedPayloadCount(), payloads);
  }
};

TEST_F(BufferFixture, RefusalsComeInTheirOrder) {
  auto buffer = make(10, 2);
  EXPECT_EQ(buffer->append({}), Result::invalid);
  EXPECT_EQ(buffer->append(Bytes(11, 1)), Result::overflow);
  EXPECT_EQ(buffer->append(Bytes(6, 1)), Result::accepted);
  EXPECT_EQ(buffer->append(Bytes(5, 1)), Result::overflow);  // bytes
  EXPECT_EQ(buffer->append(Bytes(4, 1)), Result::accepted);
  EXPECT_EQ(buffer->append(Bytes(0 + 1, 1)), Result::overflow);  // items, and bytes
  expectCharged(10, 2);
  buffer->finish(false);
  EXPECT_EQ(buffer->append({}), Result::terminated);
  EXPECT_EQ(buffer->append(Bytes(1, 1)), Result::terminated);
}

TEST_F(BufferFixture, TheBudgetBoundsTheBuffer) {
  budget->setMaximums(8, 1000);
  auto buffer = make(100, 10);
  EXPECT_EQ(buffer->append(Bytes(8, 1)), Result::accepted);
  EXPECT_EQ(buffer->append(Bytes(1, 1)), Result::overflow);
  EXPECT_EQ(buffer->appendDroppingOldest(Bytes(1, 1)), (QuarnBoundedIncomingDataBuffer::DroppingOldestResult{Result::overflow, 0}));
}

TEST_F(BufferFixture, ReadsInOrderAndReleasesEachRead) {
  auto buffer = make();
  for (auto word : {"one", "two", "three"}) ASSERT_EQ(buffer->append(bytes(word)), Result::accepted);
  expectCharged(11, 3);
  EXPECT_EQ(text(*read(buffer)), "one");
  expectCharged(8, 2);
  auto drained = buffer->drainBuffered(5);
  ASSERT_EQ(drained.size(), 2u);
  EXPECT_EQ(text(drained[1]), "three");
  EXPECT_TRUE(buffer->drainBuffered(0).empty());
  expectCharged(0, 0);
}

TEST_F(BufferFixture, AParkedReaderGetsThePayloadWithoutACharge) {
  auto buffer = make(10, 1);
  auto reader = parkedReader(buffer);
  ASSERT_TRUE(budget->tryReserve(5, 1));
  // Too long is refused even with a reader waiting.
  EXPECT_EQ(buffer->append(Bytes(11, 1), true), Result::overflow);
  expectCharged(5, 1);
  EXPECT_EQ(buffer->append(bytes("hello"), true), Result::accepted);
  EXPECT_EQ(text(*reader.get()), "hello");
  expectCharged(0, 0);
}

TEST_F(BufferFixture, ParkedReadersAreServedInTheirOrderPastACancelledOne) {
  auto buffer = make();
  std::weak_ptr<QuarnBoundedIncomingDataBuffer> weak = buffer;
  // Twice, so that the second round parks on the first round's records.
  for (int round = 0; round < 2; ++round) {
    std::vector<Task<std::optional<Bytes>>> readers;
    for (std::size_t i = 1; i <= 3; ++i) {
      readers.push_back(Task<std::optional<Bytes>>::spawn([weak] { return weak.lock()->next(); }));
      ASSERT_TRUE(eventually([&] { return buffer->parkedReaderCount(); }, i));
    }
    readers[1].cancel();
    EXPECT_FALSE(readers[1].get());
    EXPECT_EQ(buffer->parkedReaderCount(), 2u);
    for (auto word : {"first", "third", "kept"}) ASSERT_EQ(buffer->append(bytes(word)), Result::accepted);
    EXPECT_EQ(text(*readers[0].get()), "first");
    EXPECT_EQ(text(*readers[2].get()), "third");
    EXPECT_EQ(buffer->parkedReaderCount(), 0u);
    EXPECT_EQ(text(*read(buffer)), "kept");
  }
}

TEST_F(BufferFixture, APreRetainedRefusalLeavesTheReservationWithTheCaller) {
  auto buffer = make(10, 1);
  ASSERT_EQ(buffer->append(bytes("a")), Result::accepted);
  ASSERT_TRUE(budget->tryReserve(2, 1));
  EXPECT_EQ(buffer->append(bytes("bb"), true), Result::overflow);
  expectCharged(3, 2);
  buffer->finish(true);
  expectCharged(2, 1);
}

TEST_F(BufferFixture, DroppingOldestEvictsToMakeRoom) {
  auto buffer = make(100, 2);
  ASSERT_EQ(buffer->append(bytes("first")), Result::accepted);
  ASSERT_EQ(buffer->append(bytes("second")), Result::accepted);
  EXPECT_EQ(buffer->append(bytes("third")), Result::overflow);
  auto result = buffer->appendDroppingOldest(bytes("third"));
  EXPECT_EQ(result, (QuarnBoundedIncomingDataBuffer::DroppingOldestResult{Result::accepted, 1}));
  expectCharged(11, 2);
  EXPECT_EQ(text(*read(buffer)), "second");
  EXPECT_EQ(text(*read(buffer)), "third");
  // Byte room: a long payload evicts as many as it needs.
  auto wide = make(10, 10);
  for (auto word : {"aaa", "bbb", "ccc"}) ASSERT_EQ(wide->append(bytes(word)), Result::accepted);
  EXPECT_EQ(wide->appendDroppingOldest(Bytes(7, 1)).evictedCount, 2);
  EXPECT_EQ(wide->bufferedBytes(), 10);
}

TEST_F(BufferFixture, FinishKeepingLetsTheReaderDrain) {
  auto buffer = make();
  for (auto word : {"a", "b", "c"}) ASSERT_EQ(buffer->append(bytes(word)), Result::accepted);
  buffer->finish(false);
  buffer->finish(true);  // no further effect
  EXPECT_EQ(text(*read(buffer)), "a");
  EXPECT_EQ(text(*read(buffer)), "b");
  EXPECT_EQ(text(*read(buffer)), "c");
  EXPECT_FALSE(read(buffer));
  expectCharged(0, 0);
}

TEST_F(BufferFixture, FinishDiscardingReleasesAndEndsParkedReaders) {
  auto buffer = make();
  auto reader = parkedReader(buffer);
  buffer->finish(true);
  EXPECT_FALSE(reader.get());
  auto other = make();
  for (auto word : {"a", "bb"}) ASSERT_EQ(other->append(bytes(word)), Result::accepted);
  expectCharged(3, 2);
  other->finish(true);
  expectCharged(0, 0);
  EXPECT_FALSE(read(other));
}

TEST_F(BufferFixture, ACancelledParkedReaderGetsNoneAndLaterPayloadsAreKept) {
  auto buffer = make();
  auto reader = parkedReader(buffer);
  reader.cancel();
  EXPECT_FALSE(reader.get());
  EXPECT_EQ(buffer->parkedReaderCount(), 0u);
  EXPECT_EQ(buffer->append(bytes("kept")), Result::accepted);
  EXPECT_EQ(buffer->bufferedCount(), 1);
  EXPECT_EQ(text(*read(buffer)), "kept");
}

TEST_F(BufferFixture, AReaderCancelledBeforeItReadsGetsNoneAtOnce) {
  auto buffer = make();
  ASSERT_EQ(buffer->append(bytes("waiting")), Result::accepted);
  // The task is cancelled while it sleeps, before its first read.
  auto task = Task<std::optional<Bytes>>::spawn([buffer]() -> boost::asio::awaitable<std::optional<Bytes>> {
    try {
      co_await platform::concurrency::sleepFor(std::chrono::hours(1));
    } catch (const ::platform::foundation::CancellationError&) {
    }
    co_return co_await buffer->next();
  });
  task.cancel();
  EXPECT_FALSE(task.get());
  EXPECT_EQ(buffer->bufferedCount(), 1);
}

TEST_F(BufferFixture, DestructionReturnsUnreadPayloadsAndEndsTheReader) {
  auto buffer = make();
  ASSERT_EQ(buffer->append(bytes("unread")), Result::accepted);
  expectCharged(6, 1);
  buffer.reset();
  expectCharged(0, 0);

  auto parked = make();
  auto reader = parkedReader(parked);
  parked.reset();
  EXPECT_FALSE(reader.get());
}

TEST_F(BufferFixture, TheSequenceEndsWithTheBufferAndFinishesItWhenDropped) {
  auto buffer = make();
  ASSERT_EQ(buffer->append(bytes("x")), Result::accepted);
  {
    auto sequence = QuarnBoundedIncomingDataBuffer::makeSequence(buffer);
    auto first = platform::concurrency::runBlocking([&]() { return sequence.next(); });
    EXPECT_EQ(text(*first), "x");
    ASSERT_EQ(buffer->append(bytes("y")), Result::accepted);
  }  // the reader gave up early
  EXPECT_TRUE(buffer->isFinished());
  expectCharged(0, 0);

  auto gone = make();
  auto sequence = QuarnBoundedIncomingDataBuffer::makeSequence(gone);
  gone.reset();
  EXPECT_FALSE(platform::concurrency::runBlocking([&]() { return sequence.next(); }));
  EXPECT_TRUE(sequence.hasEnded());
}

TEST_F(BufferFixture, ManyReadsCompactTheQueue) {
  auto buffer = make(1 << 20, 1000);
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 300; ++i) ASSERT_EQ(buffer->append(Bytes(1, static_cast<std::uint8_t>(i))), Result::accepted);
    for (int i = 0; i < 200; ++i) ASSERT_EQ((*read(buffer))[0], static_cast<std::uint8_t>(i));
    auto rest = buffer->drainBuffered(1000);
    ASSERT_EQ(rest.size(), 100u);
    EXPECT_EQ(rest.front()[0], 200);
  }
  expectCharged(0, 0);
}

}  // namespace
