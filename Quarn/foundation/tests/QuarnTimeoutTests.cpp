#include "Quarn/foundation/QuarnTimeout.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "Quarn/foundation/QuarnError.hpp"
#include "test-support/TestSupport.hpp"
#include "platform/concurrency/Sleep.hpp"
#include "platform/concurrency/Task.hpp"

using namespace quarn;
using namespace std::chrono_literals;
using boost::asio::awaitable;
using platform::concurrency::ManualClock;
using platform::concurrency::OneShot;
using platform::concurrency::spawnTask;
using platform::foundation::CancellationError;
using testsupport::eventually;

namespace {

struct Counters {
  std::atomic<int> onTimeout{0};
  std::atomic<int> timeoutError{0};

  QuarnTimeoutOptions options(std::shared_ptr<platform::concurrency::SleepClock> clock = nullptr) {
    QuarnTimeoutOptions o;
    o.onTimeout = [this] { ++onTimeout; };
    o.timeoutError = [this] {
      ++timeoutError;
      return std::make_exception_ptr(std::runtime_error("late"));
    };
    o.clock = std::move(clock);
    return o;
  }
};

}  // namespace

TEST(QuarnTimeoutTests, OperationThatFinishesFirstDecidesTheRace) {
  auto clock = std::make_shared<ManualClock>();
  Counters counters;
  auto value = spawnTask([&]() -> awaitable<int> {
    auto op = []() -> awaitable<int> { co_return 5; };
    co_return co_await withQuarnThrowingTimeout(10s, op, counters.options(clock));
  });
  EXPECT_EQ(value.get(), 5);
  auto failing = spawnTask([&]() -> awaitable<int> {
    auto op = []() -> awaitable<int> {
      throw QuarnError::authenticationFailed();
      co_return 0;
    };
    co_return co_await withQuarnThrowingTimeout(10s, op, counters.options(clock));
  });
  try {
    failing.get();
    ADD_FAILURE() << "expected the operation's error";
  } catch (const QuarnError& e) {
    EXPECT_EQ(e.kind(), QuarnError::Kind::authenticationFailed);
  }
  // The timer tasks end through their cancelled sleeps; nothing was timed out.
  EXPECT_TRUE(eventually([&] { return clock->sleeperCount(); }, 0));
  EXPECT_EQ(counters.onTimeout.load(), 0);
  EXPECT_EQ(counters.timeoutError.load(), 0);
}

TEST(QuarnTimeoutTests, DeadlineDecidesWhenTheOperationWaitsOn) {
  auto clock = std::make_shared<ManualClock>();
  Counters counters;
  OneShot<int> never;
  auto race = spawnTask([&, never]() -> awaitable<int> {
    auto op = [never]() -> awaitable<int> { co_return co_await never.wait(); };
    co_return co_await withQuarnThrowingTimeout(3s, op, counters.options(clock));
  });
  ASSERT_TRUE(eventually([&] { return clock->sleeperCount(); }, 1));
  clock->advance(2s);
  EXPECT_FALSE(race.isFinished());
  clock->advance(1s);
  EXPECT_THROW(race.get(), std::runtime_error);
  EXPECT_EQ(counters.onTimeout.load(), 1);
  EXPECT_EQ(counters.timeoutError.load(), 1);
  never.resume(1);  // the late value is dropped
}

TEST(QuarnTimeoutTests, ReturnsAtTheDeadlineWithoutWaitingForAnOperationThatNeverYields) {
  Counters counters;
  std::atomic<bool> released{false};
  std::atomic<bool> operationEnded{false};
  // The operation holds the thread of another loop than the race's: a loop
  // that blocks stalls everything at home there, the race's timer included.
  auto options = counters.options();
  options.operationStrand = platform::concurrency::makeStrand(platform::concurrency::eventLoopExecutor(1));
  auto race = spawnTask(platform::concurrency::eventLoopExecutor(0), [&]() -> awaitable<int> {
    auto op = [&]() -> awaitable<int> {
      // Holds its thread, never awaits, until the test releases it (a race
      // that waited for it would end only when this bound does).
      const auto limit = std::chrono::steady_clock::now() + 20s;
      while (!released.load() && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(1ms);
      operationEnded = true;
      co_return 1;
    };
    co_return co_await withQuarnThrowingTimeout(50ms, op, options);
  });
  EXPECT_THROW(race.get(), std::runtime_error);
  EXPECT_FALSE(operationEnded.load());
  EXPECT_EQ(counters.onTimeout.load(), 1);
  released = true;
  ASSERT_TRUE(eventually([&] { return operationEnded.load(); }));
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(counters.onTimeout.load(), 1);
}

TEST(QuarnTimeoutTests, ShortAndPastDeadlinesStillRace) {
  for (auto duration : {std::chrono::nanoseconds(0), std::chrono::nanoseconds(-5s)}) {
    OneShot<void> never;
    auto race = spawnTask([duration, never]() -> awaitable<void> {
      auto op = [never]() -> awaitable<void> { co_await never.wait(); };
      co_await withQuarnThrowingTimeout(duration, op);
    });
    try {
      race.get();
      ADD_FAILURE() << "expected a timeout";
    } catch (const QuarnError& e) {
      EXPECT_EQ(e.kind(), QuarnError::Kind::timeout);
      EXPECT_EQ(e.description(), "Operation timed out");
    }
    never.resume();  // lets the abandoned operation end
  }
  auto clock = std::make_shared<ManualClock>();
  auto past = spawnTask([clock]() -> awaitable<int> {
    auto op = []() -> awaitable<int> { co_return 9; };
    QuarnTimeoutOptions options;
    options.clock = clock;
    co_return co_await withQuarnThrowingDeadline(clock->now() - 1s, op, options);
  });
  try {
    EXPECT_EQ(past.get(), 9);  // either side may win a deadline already passed
  } catch (const QuarnError& e) {
    EXPECT_EQ(e.kind(), QuarnError::Kind::timeout);
  }
}

TEST(QuarnTimeoutTests, CancellingTheCallerEndsTheRaceAtOnce) {
  auto clock = std::make_shared<ManualClock>();
  Counters counters;
  std::atomic<bool> operationSawCancellation{false};
  auto race = spawnTask([&]() -> awaitable<void> {
    auto op = [&]() -> awaitable<void> {
      try {
        co_await platform::concurrency::sleepFor(30s);
      } catch (const CancellationError&) {
        operationSawCancellation = true;
      }
    };
    co_await withQuarnThrowingTimeout(10s, op, counters.options(clock));
  });
  ASSERT_TRUE(eventually([&] { return clock->sleeperCount(); }, 1));
  race.cancel();
  EXPECT_THROW(race.get(), CancellationError);
  EXPECT_TRUE(eventually([&] { return operationSawCancellation.load() && clock->sleeperCount() == 0; }));
  EXPECT_EQ(counters.onTimeout.load(), 0);

  // A caller cancelled before the race began gets the same error.
  OneShot<void> gate;
  auto early = spawnTask([&, gate]() -> awaitable<int> {
    co_await gate.wait();
    auto op = []() -> awaitable<int> {
      co_await platform::concurrency::sleepFor(30s);
      co_return 1;
    };
    co_return co_await withQuarnThrowingTimeout(10s, op, counters.options(clock));
  });
  early.cancel();
  gate.resume();
  EXPECT_THROW(early.get(), CancellationError);
  EXPECT_EQ(counters.onTimeout.load(), 0);
}
