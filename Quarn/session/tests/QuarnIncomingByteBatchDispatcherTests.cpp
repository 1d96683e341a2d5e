#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "Quarn/session/QuarnIncomingByteBatchDispatcher.hpp"
#include "Quarn/session/tests/SessionTestSupport.hpp"
#include "platform/concurrency/OneShot.hpp"

namespace {

using namespace quarn;
using namespace quarn::sessiontesting;
using namespace std::chrono_literals;
using platform::foundation::Bytes;
using Dispatcher = QuarnIncomingByteBatchDispatcher;
using Submit = Dispatcher::SubmitResult;

// Records every batch a handler receives; an asynchronous handler can be held
// at a gate until the test opens it.
struct Recorder {
  std::mutex lock;
  std::vector<std::vector<std::string>> batches;
  std::atomic<int> entered{0};
  std::vector<platform::concurrency::OneShot<void>> gates;
  bool holding = false;

  void record(const Dispatcher::Batch& batch) {
    std::vector<std::string> texts;
    for (const auto& payload : batch) texts.push_back(text(payload));
    std::lock_guard guard(lock);
    batches.push_back(std::move(texts));
  }
  std::vector<std::vector<std::string>> snapshot() {
    std::lock_guard guard(lock);
    return batches;
  }
  std::size_t count() { return snapshot().size(); }
  void openGates() {
    std::vector<platform::concurrency::OneShot<void>> open;
    {
      std::lock_guard guard(lock);
      holding = false;
      open.swap(gates);
    }
    for (auto& gate : open) gate.resume();
  }
  Dispatcher::AsyncHandler asyncHandler() {
    return [this](Dispatcher::Batch batch) -> boost::asio::awaitable<void> {
      ++entered;
      std::optional<platform::concurrency::OneShot<void>> gate;
      {
        std::lock_guard guard(lock);
        if (holding) gate = gates.emplace_back();
      }
      if (gate) co_await gate->wait();
      record(batch);
    };
  }
  Dispatcher::ImmediateHandler immediateHandler() {
    return [this](Dispatcher::Batch batch) { record(batch); };
  }
};

struct DispatcherFixture : ::testing::Test {
  std::shared_ptr<QuarnIncomingRetainedCapacityBudget> root =
      std::make_shared<QuarnIncomingRetainedCapacityBudget>(1 << 20, 1000);
  std::shared_ptr<QuarnIncomingRetainedCapacityBudget> budget =
      std::make_shared<QuarnIncomingRetainedCapacityBudget>(1 << 20, 1000, root);
  std::shared_ptr<platform::concurrency::ManualClock> clock = std::make_shared<platform::concurrency::ManualClock>();
  Recorder recorder;
  std::atomic<int> overflows{0};

  std::shared_ptr<Dispatcher> makeAsync(std::int64_t batchSize, Dispatcher::Duration delay, std::int64_t bytes = 1000,
                                        std::int64_t payloads = 100, std::int64_t batches = 100) {
    return std::make_shared<Dispatcher>(batchSize, delay, bytes, payloads, batches, budget, recorder.asyncHandler(),
                                        [this] { ++overflows; }, clock);
  }
  std::shared_ptr<Dispatcher> makeImmediate(std::int64_t batchSize, std::int64_t bytes = 1000,
                                            std::int64_t payloads = 100, std::int64_t batches = 100) {
    return std::make_shared<Dispatcher>(batchSize, bytes, payloads, batches, budget, recorder.immediateHandler(),
                                        [this] { ++overflows; });
  }
  void advanceWhenTimerSleeps(Dispatcher::Duration by) {
    ASSERT_TRUE(eventually([&] { return clock->sleeperCount(); }, 1));
    clock->advance(by);
  }
  void expectIdle(const std::shared_ptr<Dispatcher>& dispatcher) {
    EXPECT_TRUE(eventually([&] { return dispatcher->hasWorker(); }, false));
    EXPECT_EQ(dispatcher->retainedBytes(), 0);
    EXPECT_EQ(dispatcher->retainedPayloadCount(), 0);
    EXPECT_EQ(dispatcher->retainedBatchCount(), 0);
    EXPECT_EQ(budget->retainedBytes(), 0);
    EXPECT_EQ(budget->retainedPayloadCount(), 0);
    EXPECT_EQ(root->retainedBytes(), 0);
  }
  using Batches = std::vector<std::vector<std::string>>;
};

TEST_F(DispatcherFixture, AsynchronousBatchesCloseBySizeOrByDelay) {
  auto dispatcher = makeAsync(4, 50ms);
  for (auto word : {"a", "b", "c"}) ASSERT_EQ(dispatcher->submit(bytes(word)), Submit::accepted);
  EXPECT_TRUE(dispatcher->hasFlushTimer());
  EXPECT_EQ(budget->retainedPayloadCount(), 3);
  advanceWhenTimerSleeps(49ms);
  EXPECT_EQ(recorder.count(), 0u);
  clock->advance(1ms);
  ASSERT_TRUE(eventually([&] { return recorder.count(); }, 1));
  EXPECT_EQ(recorder.snapshot(), (Batches{{"a", "b", "c"}}));
  expectIdle(dispatcher);

  for (auto word : {"1", "2", "3", "4"}) ASSERT_EQ(dispatcher->submit(bytes(word)), Submit::accepted);
  ASSERT_TRUE(eventually([&] { return recorder.count(); }, 2));
  EXPECT_EQ(recorder.snapshot()[1], (std::vector<std::string>{"1", "2", "3", "4"}));
  ASSERT_EQ(dispatcher->submit(bytes("5")), Submit::accepted);
  // The timer that "1" started was cancelled when the batch closed by size,
  // but it may still be on its way out: move time on until the new one fires.
  ASSERT_TRUE(eventually(
      [&] {
        clock->advance(50ms);
        return recorder.count();
      },
      3));
  EXPECT_EQ(recorder.snapshot()[2], (std::vector<std::string>{"5"}));
  dispatcher->stop(true);
  expectIdle(dispatcher);
}

TEST_F(DispatcherFixture, ZeroDelayDeliversEveryPayloadAlone) {
  auto dispatcher = makeAsync(8, 0ms);
  for (auto word : {"a", "b", "c"}) ASSERT_EQ(dispatcher->submit(bytes(word)), Submit::accepted);
  EXPECT_FALSE(dispatcher->hasFlushTimer());
  ASSERT_TRUE(eventually([&] { return recorder.count(); }, 3));
  EXPECT_EQ(recorder.snapshot(), (Batches{{"a"}, {"b"}, {"c"}}));
  expectIdle(dispatcher);
}

TEST_F(DispatcherFixture, ImmediateBatchesRunOnTheSubmittingThread) {
  auto dispatcher = makeImmediate(3);
  ASSERT_EQ(dispatcher->submit(bytes("a")), Submit::accepted);
  ASSERT_EQ(dispatcher->submit(bytes("b")), Submit::accepted);
  EXPECT_EQ(recorder.count(), 0u);
  EXPECT_EQ(budget->retainedPayloadCount(), 2);
  ASSERT_EQ(dispatcher->submit(bytes("c")), Submit::accepted);
  EXPECT_EQ(recorder.snapshot(), (Batches{{"a", "b", "c"}}));
  ASSERT_EQ(dispatcher->submit(bytes("d")), Submit::accepted);
  dispatcher->stop(true);
  EXPECT_EQ(recorder.snapshot(), (Batches{{"a", "b", "c"}, {"d"}}));
  expectIdle(dispatcher);
}

TEST_F(DispatcherFixture, OverflowIsReportedOnce) {
  for (bool immediate : {false, true}) {
    SCOPED_TRACE(immediate ? "immediate" : "asynchronous");
    overflows = 0;
    auto dispatcher = immediate ? makeImmediate(2, 10) : makeAsync(2, 50ms, 10);
    EXPECT_EQ(dispatcher->submit(Bytes(11, 1)), Submit::overflow);
    EXPECT_EQ(overflows.load(), 1);
    EXPECT_EQ(dispatcher->submit(Bytes(11, 1)), Submit::overflow);
    EXPECT_EQ(dispatcher->submit({}), Submit::overflow);
    dispatcher->reportOverflow();
    EXPECT_EQ(overflows.load(), 1);
    dispatcher->stop(false);
    expectIdle(dispatcher);
  }
}

TEST_F(DispatcherFixture, ImmediateModeHandsOnThePartialBatchToMakeRoom) {
  budget->setMaximums(10, 1000);
  auto dispatcher = makeImmediate(8);
  ASSERT_EQ(dispatcher->submit(Bytes(6, 'x')), Submit::accepted);
  ASSERT_EQ(dispatcher->submit(Bytes(3, 'y')), Submit::accepted);
  // The budget is full: the partial batch goes first, then the payload fits.
  ASSERT_EQ(dispatcher->submit(Bytes(5, 'z')), Submit::accepted);
  EXPECT_EQ(recorder.snapshot(), (Batches{{"xxxxxx", "yyy"}}));
  EXPECT_EQ(budget->retainedBytes(), 5);
  // Nothing is forming and the payload still does not fit: overflow.
  dispatcher->stop(true);
  auto other = makeImmediate(8);
  EXPECT_EQ(other->submit(Bytes(11, 'w')), Submit::overflow);
  other->stop(true);
  expectIdle(dispatcher);
}

TEST_F(DispatcherFixture, OneBatchAtATimeWhenTheBatchLimitIsOne) {
  recorder.holding = true;
  auto dispatcher = makeAsync(1, 0ms, 1000, 100, 1);
  ASSERT_EQ(dispatcher->submit(bytes("first")), Submit::accepted);
  ASSERT_TRUE(eventually([&] { return recorder.entered.load(); }, 1));
  EXPECT_EQ(dispatcher->submit(bytes("second")), Submit::overflow);
  EXPECT_EQ(overflows.load(), 1);
  recorder.openGates();
  ASSERT_TRUE(eventually([&] { return recorder.count(); }, 1));
  expectIdle(dispatcher);
  EXPECT_EQ(dispatcher->submit(bytes("third")), Submit::accepted);
  ASSERT_TRUE(eventually([&] { return recorder.count(); }, 2));
  expectIdle(dispatcher);
}

TEST_F(DispatcherFixture, StopWithoutFlushingKeepsOnlyWhatTheHandlerHolds) {
  recorder.holding = true;
  auto dispatcher = makeAsync(2, 1h);
  ASSERT_EQ(dispatcher->submit(bytes("in")), Submit::accepted);
  ASSERT_EQ(dispatcher->submit(bytes("fly")), Submit::accepted);  // closes a batch: delivering
  ASSERT_TRUE(eventually([&] { return recorder.entered.load(); }, 1));
  ASSERT_EQ(dispatcher->submit(bytes("queued")), Submit::accepted);
  ASSERT_EQ(dispatcher->submit(bytes("batch")), Submit::accepted);  // pending
  ASSERT_EQ(dispatcher->submit(bytes("form")), Submit::accepted);   // forming
  EXPECT_EQ(dispatcher->retainedBatchCount(), 3);
  dispatcher->stop(false);
  EXPECT_FALSE(dispatcher->hasFlushTimer());
  EXPECT_EQ(dispatcher->retainedBytes(), 5);
  EXPECT_EQ(dispatcher->retainedPayloadCount(), 2);
  EXPECT_EQ(dispatcher->retainedBatchCount(), 1);
  EXPECT_EQ(budget->retainedBytes(), 5);
  EXPECT_EQ(dispatcher->submit(bytes("late")), Submit::finished);
  recorder.openGates();
  ASSERT_TRUE(eventually([&] { return recorder.count(); }, 1));
  expectIdle(dispatcher);
  EXPECT_EQ(recorder.snapshot(), (Batches{{"in", "fly"}}));
}

TEST_F(DispatcherFixture, EveryKindOfStopLeavesNothingHeld) {
  struct Case {
    const char* name;
    bool immediate;
    bool flushing;
    bool holdHandler;
    std::size_t delivered;
  };
  const Case cases[] = {
      {"async flushing", false, true, false, 2},
      {"async discarding", false, false, false, 1},
      {"async discarding while the handler runs", false, false, true, 1},
      {"async flushing while the handler runs", false, true, true, 2},
      {"immediate flushing", true, true, false, 2},
      {"immediate discarding", true, false, false, 1},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    recorder.batches.clear();
    recorder.entered = 0;
    recorder.holding = row.holdHandler;
    auto dispatcher = row.immediate ? makeImmediate(2) : makeAsync(2, 10ms);
    for (auto word : {"a", "b", "c"}) ASSERT_EQ(dispatcher->submit(bytes(word)), Submit::accepted);
    if (!row.immediate) {
      ASSERT_TRUE(eventually([&] { return recorder.entered.load(); }, 1));
    }
    dispatcher->stop(row.flushing);
    dispatcher->stop(!row.flushing);  // a second stop changes nothing
    recorder.openGates();
    ASSERT_TRUE(eventually([&] { return recorder.count(); }, row.delivered));
    recorder.openGates();
    expectIdle(dispatcher);
    EXPECT_TRUE(eventually([&] { return clock->sleeperCount(); }, 0));
  }
}

TEST_F(DispatcherFixture, ARefusedPreRetainedPayloadStaysChargedToTheCaller) {
  auto dispatcher = makeImmediate(4, 4);
  ASSERT_TRUE(budget->tryReserve(3, 1));
  ASSERT_EQ(dispatcher->submit(bytes("abc"), true), Submit::accepted);
  EXPECT_EQ(budget->retainedBytes(), 3);
  ASSERT_TRUE(budget->tryReserve(5, 1));
  EXPECT_EQ(dispatcher->submit(bytes("abcde"), true), Submit::overflow);
  dispatcher->stop(true);
  ASSERT_TRUE(budget->tryReserve(2, 1));
  EXPECT_EQ(dispatcher->submit(bytes("de"), true), Submit::finished);
  EXPECT_EQ(budget->retainedBytes(), 7);
  budget->release(7, 2);
  expectIdle(dispatcher);
}

TEST_F(DispatcherFixture, AnImmediateHandlerMayStopItsOwnDispatcher) {
  std::shared_ptr<Dispatcher> dispatcher;
  std::vector<std::size_t> sizes;
  dispatcher = std::make_shared<Dispatcher>(
      2, 1000, 100, 100, budget,
      [&](Dispatcher::Batch batch) {
        sizes.push_back(batch.size());
        dispatcher->stop(true);
      },
      [] {});
  ASSERT_EQ(dispatcher->submit(bytes("a")), Submit::accepted);
  ASSERT_EQ(dispatcher->submit(bytes("b")), Submit::accepted);
  EXPECT_EQ(sizes, (std::vector<std::size_t>{2}));
  EXPECT_EQ(dispatcher->submit(bytes("c")), Submit::finished);
  expectIdle(dispatcher);
}

TEST_F(DispatcherFixture, DestructionReturnsAFormingBatch) {
  {
    auto dispatcher = makeAsync(4, 1h);
    ASSERT_EQ(dispatcher->submit(bytes("abc")), Submit::accepted);
    EXPECT_EQ(budget->retainedBytes(), 3);
  }
  EXPECT_EQ(budget->retainedBytes(), 0);
  {
    auto dispatcher = makeImmediate(4);
    ASSERT_EQ(dispatcher->submit(bytes("xy")), Submit::accepted);
  }
  EXPECT_EQ(recorder.snapshot(), (Batches{{"xy"}}));
  EXPECT_EQ(budget->retainedBytes(), 0);
}

}  // namespace
