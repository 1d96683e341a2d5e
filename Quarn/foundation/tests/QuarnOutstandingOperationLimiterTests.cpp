#include "Quarn/foundation/QuarnOutstandingOperationLimiter.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "test-support/TestSupport.hpp"
#include "platform/concurrency/OneShot.hpp"
#include "platform/concurrency/Sleep.hpp"
#include "platform/concurrency/Task.hpp"

using namespace quarn;
using boost::asio::awaitable;
using platform::concurrency::OneShot;
using platform::concurrency::spawnTask;
using platform::concurrency::Task;
using testsupport::eventually;

namespace {

/// Starts an operation inside the limiter that runs until `release` is resumed.
Task<int> hold(QuarnOutstandingOperationLimiter& limiter, OneShot<int> release) {
  return spawnTask([&limiter, release]() -> awaitable<int> {
    auto op = [release]() -> awaitable<int> { co_return co_await release.wait(); };
    co_return co_await limiter.run(op);
  });
}

/// Whether a run is refused with the admission sentence, without calling its operation.
bool refused(QuarnOutstandingOperationLimiter& limiter) {
  bool called = false;
  try {
    platform::concurrency::runBlocking([&]() -> awaitable<void> {
      auto op = [&]() -> awaitable<void> {
        called = true;
        co_return;
      };
      co_await limiter.run(op);
    });
  } catch (const QuarnError& e) {
    EXPECT_EQ(e.description(), "Protocol error: Quarn asynchronous operation admission limit reached.");
    EXPECT_FALSE(called);
    return true;
  }
  return false;
}

}  // namespace

TEST(QuarnOutstandingOperationLimiterTests, RefusesAtOnceOverTheLimitAndAdmitsAfterASlotFrees) {
  QuarnOutstandingOperationLimiter limiter(2);
  OneShot<int> a, b;
  auto first = hold(limiter, a);
  auto second = hold(limiter, b);
  ASSERT_TRUE(eventually([&] { return limiter.activeCount(); }, 2));
  EXPECT_TRUE(refused(limiter));
  a.resume(1);
  EXPECT_EQ(first.get(), 1);
  EXPECT_EQ(limiter.activeCount(), 1);
  EXPECT_FALSE(refused(limiter));
  b.resume(2);
  EXPECT_EQ(second.get(), 2);
  EXPECT_EQ(limiter.activeCount(), 0);
}

TEST(QuarnOutstandingOperationLimiterTests, LimitsBelowOneMeanOne) {
  for (std::int64_t limit : {0, -5}) {
    SCOPED_TRACE(limit);
    QuarnOutstandingOperationLimiter limiter(limit);
    EXPECT_EQ(limiter.maximumConcurrentOperations(), 1);
    OneShot<int> release;
    auto running = hold(limiter, release);
    ASSERT_TRUE(eventually([&] { return limiter.activeCount(); }, 1));
    EXPECT_TRUE(refused(limiter));
    release.resume(0);
    running.get();
  }
  QuarnOutstandingOperationLimiter limiter(4);
  limiter.updateLimit(-5);
  EXPECT_EQ(limiter.maximumConcurrentOperations(), 1);
}

TEST(QuarnOutstandingOperationLimiterTests, AFailingOperationFreesItsSlotBeforeItsErrorArrives) {
  QuarnOutstandingOperationLimiter limiter(1);
  std::int64_t countWhenCaught = -1;
  platform::concurrency::runBlocking([&]() -> awaitable<void> {
    auto op = []() -> awaitable<void> {
      throw QuarnError::permissionDenied();
      co_return;
    };
    try {
      co_await limiter.run(op);
    } catch (const QuarnError&) {
      countWhenCaught = limiter.activeCount();
    }
  });
  EXPECT_EQ(countWhenCaught, 0);
}

TEST(QuarnOutstandingOperationLimiterTests, LoweringTheLimitRefusesUntilEnoughHaveFinished) {
  QuarnOutstandingOperationLimiter limiter(5);
  std::vector<OneShot<int>> releases(3);
  std::vector<Task<int>> running;
  for (auto& r : releases) running.push_back(hold(limiter, r));
  ASSERT_TRUE(eventually([&] { return limiter.activeCount(); }, 3));
  limiter.updateLimit(1);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(refused(limiter));
    releases[i].resume(0);
    running[i].get();
  }
  EXPECT_FALSE(refused(limiter));
}

TEST(QuarnOutstandingOperationLimiterTests, NeverMoreThanTheLimitUnderContention) {
  constexpr int kLimit = 3;
  QuarnOutstandingOperationLimiter limiter(kLimit);
  std::atomic<int> inside{0};
  std::atomic<int> peak{0};
  std::atomic<int> admitted{0};
  std::atomic<int> refusedCount{0};
  std::vector<Task<void>> callers;
  for (int i = 0; i < 200; ++i) {
    callers.push_back(spawnTask([&]() -> awaitable<void> {
      auto op = [&]() -> awaitable<void> {
        int now = ++inside;
        int seen = peak.load();
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
        co_await platform::concurrency::sleepFor(std::chrono::microseconds(200));
        --inside;
        ++admitted;
      };
      try {
        co_await limiter.run(op);
      } catch (const QuarnError&) {
        ++refusedCount;
      }
    }));
  }
  for (auto& c : callers) c.get();
  EXPECT_LE(peak.load(), kLimit);
  EXPECT_EQ(admitted.load() + refusedCount.load(), 200);
  EXPECT_GT(admitted.load(), 0);
  EXPECT_EQ(limiter.activeCount(), 0);
}
