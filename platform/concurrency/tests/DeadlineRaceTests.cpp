#include "platform/concurrency/DeadlineRace.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include "platform/concurrency/Actor.hpp"
#include "platform/concurrency/Sleep.hpp"
#include "test-support/TestSupport.hpp"

using namespace platform::concurrency;
using namespace std::chrono_literals;
using boost::asio::awaitable;
using platform::foundation::CancellationError;

namespace {

struct LateError : std::runtime_error {
  LateError() : std::runtime_error("late") {}
};

struct Race {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::atomic<int> timeouts{0};
  std::atomic<int> errorsMade{0};

  DeadlineRaceOptions options() {
    DeadlineRaceOptions o;
    o.clock = clock;
    o.onTimeout = [this] { ++timeouts; };
    o.timeoutError = [this] {
      ++errorsMade;
      return std::make_exception_ptr(LateError());
    };
    return o;
  }
};

using testsupport::eventually;

}  // namespace

TEST(DeadlineRaceTests, TheFirstOfValueErrorDeadlineAndCancellationDecides) {
  {
    Race race;
    auto op = []() -> awaitable<int> { co_return 7; };
    auto task = spawnTask([&]() { return raceDeadline(race.clock->now() + 5s, op, race.options()); });
    EXPECT_EQ(task.get(), 7);
    EXPECT_TRUE(eventually([&] { return race.clock->sleeperCount(); }, 0));  // the alarm was cancelled
    EXPECT_EQ(race.timeouts.load(), 0);
    EXPECT_EQ(race.errorsMade.load(), 0);
  }
  {
    Race race;
    OneShot<int> never;
    auto op = [never]() -> awaitable<int> { co_return co_await never.wait(); };
    auto task = spawnTask([&]() { return raceDeadline(race.clock->now() + 5s, op, race.options()); });
    ASSERT_TRUE(eventually([&] { return race.clock->sleeperCount(); }, 1));
    race.clock->advance(4s);
    EXPECT_FALSE(task.isFinished());
    race.clock->advance(1s);
    EXPECT_THROW(task.get(), LateError);
    EXPECT_EQ(race.timeouts.load(), 1);
    never.resume(1);  // dropped
  }
  {
    Race race;
    OneShot<int> never;
    auto op = [never]() -> awaitable<int> { co_return co_await never.wait(); };
    auto task = spawnTask([&]() { return raceDeadline(race.clock->now() + 5s, op, race.options()); });
    ASSERT_TRUE(eventually([&] { return race.clock->sleeperCount(); }, 1));
    task.cancel();
    EXPECT_THROW(task.get(), CancellationError);
    EXPECT_TRUE(eventually([&] { return race.clock->sleeperCount(); }, 0));
    EXPECT_EQ(race.timeouts.load(), 0);
    never.resume(1);  // lets the abandoned operation, which ignores cancellation, end
  }
}

TEST(DeadlineRaceTests, ReturnsAtTheDeadlineWhileTheOperationStillHoldsItsThread) {
  Race race;
  // Shared with the operation, which outlives the race and ends only once released.
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto ended = std::make_shared<std::atomic<bool>>(false);
  // The operation holds the thread of another loop than the race's: a loop
  // that blocks stalls everything at home there, the race included, so the
  // deadline can only be seen from a loop that is still free.
  auto raceLoop = eventLoopExecutor(0);
  auto options = race.options();
  options.operationStrand = makeStrand(eventLoopExecutor(1));
  auto op = [release, ended]() -> awaitable<void> {
    while (!release->load()) std::this_thread::sleep_for(1ms);  // never awaits
    *ended = true;
    co_return;
  };
  auto task = spawnTask(raceLoop, [&]() { return raceDeadline(race.clock->now() + 1s, op, options); });
  ASSERT_TRUE(eventually([&] { return race.clock->sleeperCount(); }, 1));
  race.clock->advance(1s);
  EXPECT_THROW(task.get(), LateError);
  *release = true;
  EXPECT_TRUE(eventually([&] { return ended->load(); }));
}

TEST(DeadlineRaceTests, TheOperationRunsOnTheStrandItIsGiven) {
  auto strand = makeStrand();
  Race race;
  auto options = race.options();
  options.operationStrand = strand;
  auto op = [strand]() -> awaitable<bool> { co_return strand.running_in_this_thread(); };
  EXPECT_TRUE(runBlocking([&]() { return raceDeadline(race.clock->now() + 5s, op, options); }));
}

TEST(DeadlineRaceTests, AValueAndTheDeadlineArrivingTogetherSettleTheRaceOnce) {
  // The operation's value and the alarm come from two threads at the same
  // moment: the caller sees exactly one outcome, and the timeout action and
  // the timeout error's maker run exactly when that outcome is the timeout
  // (never after the caller has resumed with the value and let go of them).
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    Race race;
    OneShot<int> value;
    auto op = [value]() -> awaitable<int> { co_return co_await value.wait(); };
    auto task = spawnTask([&]() { return raceDeadline(race.clock->now() + 1s, op, race.options()); });
    ASSERT_TRUE(eventually([&] { return race.clock->sleeperCount(); }, 1));
    std::atomic<bool> go{false};
    std::thread alarm([&] {
      while (!go.load()) {
      }
      race.clock->advance(1s);
    });
    go = true;
    value.resume(7);
    alarm.join();
    try {
      EXPECT_EQ(task.get(), 7);
      EXPECT_EQ(race.timeouts.load(), 0);
      EXPECT_EQ(race.errorsMade.load(), 0);
    } catch (const LateError&) {
      EXPECT_EQ(race.timeouts.load(), 1);
      EXPECT_EQ(race.errorsMade.load(), 1);
    }
  }
}

TEST(DeadlineRaceTests, TheRealClockDecidesTooAndTheRaceNeedsATimeoutError) {
  DeadlineRaceOptions options;
  options.timeoutError = [] { return std::make_exception_ptr(LateError()); };
  OneShot<void> never;
  auto op = [never]() -> awaitable<void> { co_await never.wait(); };
  EXPECT_THROW(runBlocking([&]() { return raceDeadline(ContinuousClock::now() + 20ms, op, options); }), LateError);
  never.resume();
  EXPECT_THROW(runBlocking([&]() { return raceDeadline(ContinuousClock::now() + 1s, op, DeadlineRaceOptions{}); }),
               std::logic_error);
}

TEST(ManualClockTests, AlarmsFireOnceWhenReachedAndNotAfterCancel) {
  auto clock = std::make_shared<ManualClock>();
  std::atomic<int> fired{0};
  auto kept = clock->schedule(clock->now() + 2s, [&] { ++fired; });
  auto cancelled = clock->schedule(clock->now() + 1s, [&] { fired += 10; });
  EXPECT_EQ(clock->nextDeadline(), clock->now() + 1s);
  cancelled->cancel();
  clock->advance(3s);
  EXPECT_TRUE(eventually([&] { return fired.load(); }, 1));
  kept->cancel();  // after firing: nothing happens
  auto past = clock->schedule(clock->now() - 1s, [&] { fired += 100; });
  EXPECT_TRUE(eventually([&] { return fired.load(); }, 101));
  EXPECT_EQ(clock->sleeperCount(), 0u);
  EXPECT_FALSE(clock->nextDeadline());
}

TEST(ContinuousClockTests, AlarmsFireAtTheirDeadlinesInAnyOrderOfSchedulingAndNotAfterCancel) {
  auto clock = continuousSleepClock();
  std::atomic<int> fired{0};
  std::atomic<bool> lateOnTime{true};
  // A far deadline first: a nearer one scheduled after it must not wait for it.
  auto far = clock->schedule(clock->now() + 60s, [&] { fired += 1000; });
  auto nearDeadline = clock->now() + 500ms;
  auto nearAlarm = clock->schedule(nearDeadline, [&] {
    if (ContinuousClock::now() < nearDeadline) lateOnTime = false;
    fired += 1;
  });
  // Cancelled alarms, one of them the earliest of all, never fire. Each
  // deadline leaves far more time than the cancel takes, even on a loaded
  // machine: an alarm that comes due before its cancel may fire.
  auto cancelledEarliest = clock->schedule(clock->now() + 250ms, [&] { fired += 100; });
  auto cancelledLater = clock->schedule(nearDeadline, [&] { fired += 100; });
  cancelledEarliest->cancel();
  cancelledLater->cancel();
  auto past = clock->schedule(clock->now() - 1s, [&] { fired += 10; });
  EXPECT_TRUE(eventually([&] { return fired.load(); }, 11));
  // The near alarm ran after the cancelled ones' deadlines: they are gone for good.
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(fired.load(), 11);
  EXPECT_TRUE(lateOnTime.load());
  far->cancel();
  nearAlarm->cancel();  // after firing: nothing happens
}

TEST(ContractTests, AnEmptyTaskHandleRefusesToBeAwaited) {
  Task<int> empty;
  EXPECT_THROW(empty.get(), std::logic_error);
  EXPECT_THROW(runBlocking([empty]() { return empty.value(); }), std::logic_error);
  empty.cancel();  // does nothing
  EXPECT_FALSE(empty.isValid());
}

TEST(ContractTests, AnActorOperationOutsideItsStrandIsCaughtInDebugBuilds) {
  auto strand = makeStrand();
  auto onStrand = [strand]() -> awaitable<bool> {
    PLATFORM_ASSERT_ON_STRAND(strand);
    co_return isRunningIn(strand);
  };
  EXPECT_TRUE(runBlocking([&]() { return runOn(strand, onStrand); }));
  EXPECT_FALSE(isRunningIn(strand));
#ifndef NDEBUG
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto other = makeStrand();
        runBlocking([&]() { return runOn(other, onStrand); });
      },
      "runs outside its actor's strand");
#endif
}
