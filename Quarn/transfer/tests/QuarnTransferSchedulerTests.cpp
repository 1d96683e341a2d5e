#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "Quarn/transfer/QuarnTransferScheduler.hpp"
#include "platform/concurrency/Task.hpp"
#include "test-support/TestSupport.hpp"

namespace {

using platform::concurrency::Task;
using platform::foundation::UUID;
using quarn::QuarnTransferConfiguration;
using quarn::QuarnTransferScheduler;

constexpr std::uint64_t MiB = 1024 * 1024;

struct Grant {
  std::string label;
  std::int64_t bytes = 0;
};

// Acquires run as tasks of their own, as sending loops do; each reports its
// grant in the order the grants arrive.
struct SchedulerFixture {
  explicit SchedulerFixture(QuarnTransferConfiguration configuration = {})
      : scheduler(QuarnTransferScheduler::make(configuration)) {}

  Task<std::int64_t> acquire(const std::string& label, UUID id, std::uint64_t remaining) {
    const std::size_t before = scheduler->waiterCount();
    const std::size_t grantsBefore = grants->size();
    auto s = scheduler;
    auto grants = this->grants;
    auto task = Task<std::int64_t>::spawn([s, grants, label, id, remaining]() -> boost::asio::awaitable<std::int64_t> {
      const std::int64_t grant = co_await s->acquireChunk(id, remaining);
      grants->add(Grant{label, grant});
      co_return grant;
    });
    // Wait until the acquire is queued or already served.
    EXPECT_TRUE(testsupport::eventually([&] { return std::pair(scheduler->waiterCount(), grants->size()); },
                                        ::testing::AnyOf(::testing::Pair(::testing::Gt(before), ::testing::_),
                                                         ::testing::Pair(::testing::_, ::testing::Gt(grantsBefore)))));
    return task;
  }

  std::int64_t value(const Task<std::int64_t>& task) {
    return testsupport::runAwaitable(task.value(), std::chrono::seconds(10));
  }

  /// The next grant to arrive (waits for it).
  Grant nextGrant() {
    EXPECT_TRUE(grants->waitFor(taken + 1)) << "no grant arrived";
    auto all = grants->values();
    return all.size() > taken ? all[taken++] : Grant{"none", -1};
  }

  std::shared_ptr<QuarnTransferScheduler> scheduler;
  std::shared_ptr<testsupport::Collector<Grant>> grants = std::make_shared<testsupport::Collector<Grant>>();
  std::size_t taken = 0;
};

QuarnTransferConfiguration oneChunkAtATime(std::int64_t smallThreshold) {
  QuarnTransferConfiguration c;
  c.chunkSize = 16'384;
  c.perTransferWindowBytes = 16'384;
  c.globalWindowBytes = 16'384;
  c.smallObjectThresholdBytes = smallThreshold;
  return c;
}

TEST(QuarnTransferSchedulerTest, OneTransferGetsItsWindowInChunksAndThenWaitsForARelease) {
  SchedulerFixture f;
  const auto id = UUID::random();
  for (int i = 0; i < 8; ++i) {
    auto task = f.acquire("a", id, 100 * MiB);
    EXPECT_EQ(f.value(task), 524'288);
  }
  EXPECT_EQ(f.scheduler->inFlightBytes(id), static_cast<std::int64_t>(4 * MiB));
  auto ninth = f.acquire("a", id, 100 * MiB);
  EXPECT_EQ(f.scheduler->waiterCount(), 1u);
  EXPECT_FALSE(ninth.isFinished());
  f.scheduler->releaseChunk(id, 524'288, 100 * MiB - 524'288);
  EXPECT_EQ(f.value(ninth), 524'288);

  // A short remainder is granted whole; nothing left is never granted.
  const auto small = UUID::random();
  auto task = f.acquire("s", small, 1'000);
  EXPECT_EQ(f.value(task), 1'000);
  const auto empty = UUID::random();
  auto never = f.acquire("e", empty, 0);
  EXPECT_FALSE(never.isFinished());
  f.scheduler->finishTransfer(empty);
  EXPECT_EQ(f.value(never), 0);
}

TEST(QuarnTransferSchedulerTest, TurnsGoRoundRobinWithTwoCreditsForSmallTransfers) {
  struct Row {
    const char* name;
    std::uint64_t firstRemaining, secondRemaining;
    std::vector<std::string> order;  // after the first transfer's opening grant
  };
  const Row rows[] = {
      {"two large", 100 * MiB, 100 * MiB, {"b", "a", "b", "a", "b", "a"}},
      {"small and large", 5 * MiB, 100 * MiB, {"a", "b", "a", "a", "b", "a"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SchedulerFixture f(oneChunkAtATime(8 * MiB));
    const auto a = UUID::random(), b = UUID::random();
    std::vector<Task<std::int64_t>> tasks;
    tasks.push_back(f.acquire("a", a, row.firstRemaining));
    EXPECT_EQ(f.nextGrant().label, "a");
    for (int i = 0; i < 4; ++i) {
      tasks.push_back(f.acquire("b", b, row.secondRemaining));
      tasks.push_back(f.acquire("a", a, row.firstRemaining));
    }
    std::string holder = "a";
    std::vector<std::string> order;
    for (std::size_t i = 0; i < row.order.size(); ++i) {
      f.scheduler->releaseChunk(holder == "a" ? a : b, 16'384,
                                holder == "a" ? row.firstRemaining : row.secondRemaining);
      holder = f.nextGrant().label;
      order.push_back(holder);
    }
    EXPECT_EQ(order, row.order);
    f.scheduler->finishTransfer(a);
    f.scheduler->finishTransfer(b);
    for (auto& t : tasks) (void)f.value(t);
  }
}

TEST(QuarnTransferSchedulerTest, TheGlobalWindowHoldsEveryTransferUntilAReleaseBringsItBelow) {
  SchedulerFixture f;
  std::vector<UUID> ids;
  for (int t = 0; t < 8; ++t) {
    ids.push_back(UUID::random());
    for (int i = 0; i < 8; ++i) {
      auto task = f.acquire("x", ids.back(), 100 * MiB);
      EXPECT_EQ(f.value(task), 524'288);
    }
  }
  EXPECT_EQ(f.scheduler->totalInFlightBytes(), static_cast<std::int64_t>(32 * MiB));
  const auto late = UUID::random();
  auto waiting = f.acquire("late", late, 100 * MiB);
  EXPECT_FALSE(waiting.isFinished());
  f.scheduler->releaseChunk(ids[3], 100'000, 90 * MiB);
  EXPECT_EQ(f.value(waiting), 100'000) << "the grant is what the global window has room for";
}

TEST(QuarnTransferSchedulerTest, CancelFinishAndReleaseNeverLeaveAWaiterOrTheCountsWrong) {
  SchedulerFixture f(oneChunkAtATime(8 * MiB));
  const auto a = UUID::random(), b = UUID::random();
  auto held = f.acquire("a", a, 100 * MiB);
  EXPECT_EQ(f.value(held), 16'384);

  // A cancelled waiting acquire returns 0 and changes nothing else.
  auto cancelled = f.acquire("a", a, 100 * MiB);
  cancelled.cancel();
  EXPECT_EQ(f.value(cancelled), 0);
  EXPECT_EQ(f.scheduler->inFlightBytes(a), 16'384);
  EXPECT_EQ(f.scheduler->waiterCount(), 0u);

  // Finishing a transfer ends all three of its waiters; the other is served.
  std::vector<Task<std::int64_t>> waiting;
  for (int i = 0; i < 3; ++i) waiting.push_back(f.acquire("a", a, 100 * MiB));
  auto other = f.acquire("b", b, 100 * MiB);
  f.scheduler->finishTransfer(a);
  for (auto& t : waiting) EXPECT_EQ(f.value(t), 0);
  EXPECT_EQ(f.value(other), 16'384);
  EXPECT_EQ(f.scheduler->totalInFlightBytes(), 16'384);

  // Releasing more than is in flight stops at 0, for the transfer and in total.
  f.scheduler->releaseChunk(b, 1 * MiB, 100 * MiB);
  f.scheduler->releaseChunk(b, -5, 100 * MiB);
  EXPECT_EQ(f.scheduler->inFlightBytes(b), 0);
  EXPECT_EQ(f.scheduler->totalInFlightBytes(), 0);
  // Unknown transfers change nothing.
  f.scheduler->releaseChunk(UUID::random(), 10, 10);
  f.scheduler->finishTransfer(UUID::random());
  EXPECT_EQ(f.scheduler->totalInFlightBytes(), 0);
}

TEST(QuarnTransferSchedulerTest, ATryGrantsOnlyWhatIsFreeNowAndNeverJumpsAWaitingTransfer) {
  QuarnTransferConfiguration c = oneChunkAtATime(8 * MiB);
  c.perTransferWindowBytes = 2 * 16'384;
  c.globalWindowBytes = 2 * 16'384;
  SchedulerFixture f(c);
  const auto a = UUID::random(), b = UUID::random();
  // Free room is granted at once, as an acquire would grant it.
  EXPECT_EQ(f.scheduler->tryAcquireChunk(a, 100 * MiB), 16'384);
  EXPECT_EQ(f.scheduler->tryAcquireChunk(b, 100 * MiB), 16'384);
  // The global window is full: nothing, and nothing is left queued.
  EXPECT_EQ(f.scheduler->tryAcquireChunk(b, 100 * MiB), 0);
  EXPECT_EQ(f.scheduler->waiterCount(), 0u);
  // Room that a release frees goes to the waiting acquire, not to a later try.
  auto waiting = f.acquire("a", a, 100 * MiB);
  EXPECT_EQ(f.scheduler->waiterCount(), 1u);
  f.scheduler->releaseChunk(b, 16'384, 100 * MiB);
  EXPECT_EQ(f.value(waiting), 16'384);
  EXPECT_EQ(f.scheduler->tryAcquireChunk(b, 100 * MiB), 0);
  f.scheduler->releaseChunk(a, 16'384, 100 * MiB);
  EXPECT_EQ(f.scheduler->tryAcquireChunk(b, 100 * MiB), 16'384);
  EXPECT_EQ(f.scheduler->inFlightBytes(a), 16'384);
  EXPECT_EQ(f.scheduler->inFlightBytes(b), 16'384);
  EXPECT_EQ(f.scheduler->waiterCount(), 0u);
}

TEST(QuarnTransferSchedulerTest, AGrantGivesBackWhatItStillHoldsWhenItGoesOutOfScope) {
  QuarnTransferConfiguration c = oneChunkAtATime(8 * MiB);
  c.perTransferWindowBytes = 2 * 16'384;
  c.globalWindowBytes = 2 * 16'384;
  SchedulerFixture f(c);
  const auto a = UUID::random();
  {
    auto first = f.scheduler->tryAcquireChunkGrant(a, 100 * MiB);
    auto second = testsupport::runAwaitable(f.scheduler->acquireChunkGrant(a, 100 * MiB));
    EXPECT_EQ(first.bytes(), 16'384);
    EXPECT_EQ(second.bytes(), 16'384);
    EXPECT_FALSE(f.scheduler->tryAcquireChunkGrant(a, 100 * MiB)) << "the window is full";
    first.shrink(100);  // a read that filled 100 bytes of it
    EXPECT_EQ(f.scheduler->inFlightBytes(a), 16'384 + 100);
    first.release(100 * MiB - 100);
    EXPECT_EQ(first.bytes(), 0);
    EXPECT_EQ(f.scheduler->inFlightBytes(a), 16'384);
    auto moved = std::move(second);
    EXPECT_EQ(second.bytes(), 0);
    EXPECT_EQ(f.scheduler->inFlightBytes(a), 16'384) << "a moved grant is given back once";
  }
  EXPECT_EQ(f.scheduler->inFlightBytes(a), 0);
  EXPECT_EQ(f.scheduler->totalInFlightBytes(), 0);
  // A grant that outlives its finished transfer gives back nothing twice.
  auto late = f.scheduler->tryAcquireChunkGrant(a, 100 * MiB);
  f.scheduler->finishTransfer(a);
  late = {};
  EXPECT_EQ(f.scheduler->totalInFlightBytes(), 0);
}

TEST(QuarnTransferSchedulerTest, ASettingWrittenAfterConstructionIsClampedInTheSchedulersCopy) {
  // A chunk of 0 and windows below it would grant nothing for ever.
  QuarnTransferConfiguration c;
  c.chunkSize = 0;
  c.perTransferWindowBytes = 0;
  c.globalWindowBytes = 0;
  SchedulerFixture f(c);
  EXPECT_EQ(f.scheduler->configuration().chunkSize, 16'384);
  auto task = f.acquire("a", UUID::random(), 100 * MiB);
  EXPECT_EQ(f.value(task), 16'384);
}

}  // namespace
