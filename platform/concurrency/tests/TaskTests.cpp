#include "platform/concurrency/Task.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/concurrency/Actor.hpp"
#include "platform/concurrency/Cancellation.hpp"
#include "platform/concurrency/Sleep.hpp"
#include "test-support/TestSupport.hpp"

using namespace platform::concurrency;
using namespace std::chrono_literals;
using boost::asio::awaitable;
using platform::foundation::CancellationError;

TEST(TaskTests, ValueAndErrorReachEveryAwaiter) {
  auto ok = spawnTask([]() -> awaitable<int> {
    co_await sleepFor(5ms);
    co_return 42;
  });
  auto failing = spawnTask([]() -> awaitable<int> {
    throw std::runtime_error("boom");
    co_return 0;
  });
  std::vector<Task<int>> awaiters;
  for (int i = 0; i < 8; ++i) {
    awaiters.push_back(spawnTask([ok]() -> awaitable<int> { co_return co_await ok.value(); }));
  }
  for (auto& a : awaiters) EXPECT_EQ(a.get(), 42);
  EXPECT_THROW(failing.get(), std::runtime_error);
  EXPECT_TRUE(ok.isFinished());
}

// A body's captures, move-only ones too, live across its awaits and go with
// the body once its coroutine has ended: for a task and an actor call alike.
TEST(TaskTests, ABodysCapturesLiveAcrossItsAwaitsAndGoWhenItEnds) {
  auto probe = std::make_shared<int>(0);
  auto task = spawnTask([owned = std::make_unique<int>(7), probe]() -> awaitable<int> {
    co_await sleepFor(1ms);
    co_return *owned + *probe;
  });
  EXPECT_EQ(task.get(), 7);
  auto strand = makeStrand();
  auto viaActor = runBlocking([strand, probe]() -> awaitable<int> {
    auto body = [owned = std::make_unique<int>(9), probe]() -> awaitable<int> {
      co_await sleepFor(1ms);
      co_return *owned + *probe;
    };
    co_return co_await runOn(strand, std::move(body));
  });
  EXPECT_EQ(viaActor, 9);
  EXPECT_TRUE(testsupport::eventually([&] { return probe.use_count(); }, 1));
}

TEST(TaskTests, CancelEndsASleepWithCancellationError) {
  auto started = std::chrono::steady_clock::now();
  auto task = spawnTask([]() -> awaitable<void> { co_await sleepFor(30s); });
  std::this_thread::sleep_for(10ms);
  task.cancel();
  EXPECT_THROW(task.get(), CancellationError);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_TRUE(task.isCancelled());
}

TEST(TaskTests, CancellationIsSeenAfterAnAwaitThatIgnoresIt) {
  OneShot<void> release;
  auto task = spawnTask([release]() -> awaitable<bool> {
    bool before = co_await isCancelled();
    co_await release.wait();  // a wait that does not react to cancellation
    bool after = co_await isCancelled();
    co_return !before && after;
  });
  task.cancel();
  release.resume();
  EXPECT_TRUE(task.get());
}

TEST(TaskTests, CancelledTaskCanStillAwaitItsCleanUp) {
  OneShot<int> cleanup;
  auto task = spawnTask([cleanup]() -> awaitable<int> {
    try {
      co_await sleepFor(30s);
    } catch (const CancellationError&) {
    }
    // Awaiting after cancellation does not throw: the clean-up completes.
    co_return co_await cleanup.wait();
  });
  std::this_thread::sleep_for(5ms);
  task.cancel();
  std::this_thread::sleep_for(5ms);
  cleanup.resume(9);
  EXPECT_EQ(task.get(), 9);
}

TEST(TaskTests, CheckCancellationThrowsOnlyOnceCancelled) {
  OneShot<void> go;
  auto task = spawnTask([go]() -> awaitable<int> {
    co_await checkCancellation();
    co_await go.wait();
    co_await checkCancellation();
    co_return 1;
  });
  task.cancel();
  go.resume();
  EXPECT_THROW(task.get(), CancellationError);
}

TEST(TaskTests, CancelFromManyThreadsAtOnce) {
  for (int round = 0; round < 50; ++round) {
    auto task = spawnTask([]() -> awaitable<void> { co_await sleepFor(30s); });
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i) threads.emplace_back([task] { task.cancel(); });
    for (auto& t : threads) t.join();
    EXPECT_THROW(task.get(), CancellationError);
  }
}

TEST(TaskTests, CancelAfterTheEndChangesNothing) {
  auto task = spawnTask([]() -> awaitable<int> { co_return 3; });
  EXPECT_EQ(task.get(), 3);
  task.cancel();
  EXPECT_EQ(task.get(), 3);
}
