#include "platform/concurrency/OneShot.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/concurrency/Task.hpp"
#include "platform/foundation/Error.hpp"

using namespace platform::concurrency;
using boost::asio::awaitable;

TEST(OneShotTests, ResumeBeforeWaitIsKept) {
  OneShot<int> shot;
  EXPECT_TRUE(shot.resume(5));
  EXPECT_FALSE(shot.resume(6));
  int v = runBlocking([shot]() -> awaitable<int> { co_return co_await shot.wait(); });
  EXPECT_EQ(v, 5);
}

TEST(OneShotTests, FirstOfConcurrentResumesWins) {
  for (int round = 0; round < 200; ++round) {
    OneShot<int> shot;
    auto waiter = spawnTask([shot]() -> awaitable<int> { co_return co_await shot.wait(); });
    std::atomic<int> winners{0};
    std::thread a([&] { winners += shot.resume(1) ? 1 : 0; });
    std::thread b([&] { winners += shot.resumeThrowing(std::runtime_error("two")) ? 1 : 0; });
    a.join();
    b.join();
    EXPECT_EQ(winners.load(), 1);
    try {
      EXPECT_EQ(waiter.get(), 1);
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "two");
    }
  }
}

TEST(OneShotTests, ResumesThroughTheWaitersExecutorNeverInline) {
  auto strand = makeStrand();
  OneShot<void> shot;
  std::atomic<bool> resumedOnStrand{false};
  auto waiter = Task<void>::spawn(strand, [&, shot]() -> awaitable<void> {
    co_await shot.wait();
    resumedOnStrand = strand.running_in_this_thread();
  });
  // Resume from a thread that is not the strand: the waiter must not run here.
  while (!waiter.isFinished()) {
    shot.resume();
    std::this_thread::yield();
  }
  waiter.get();
  EXPECT_TRUE(resumedOnStrand.load());
}

TEST(OneShotTests, CancellationOfTheWaiterRunsTheHandlerOnce) {
  OneShot<int> shot;
  std::atomic<int> calls{0};
  auto waiter = spawnTask([&, shot]() -> awaitable<int> {
    std::function<void()> onCancel = [&, shot] {
      ++calls;
      shot.resumeThrowing(platform::foundation::CancellationError());
    };
    co_return co_await shot.wait(std::move(onCancel));
  });
  waiter.cancel();
  waiter.cancel();
  EXPECT_THROW(waiter.get(), platform::foundation::CancellationError);
  EXPECT_EQ(calls.load(), 1);
}

TEST(OneShotTests, AlreadyCancelledWaiterRunsTheHandlerAtOnce) {
  OneShot<void> gate;
  OneShot<void> shot;
  std::atomic<int> calls{0};
  auto waiter = spawnTask([&, gate, shot]() -> awaitable<void> {
    co_await gate.wait();
    std::function<void()> onCancel = [&, shot] {
      ++calls;
      shot.resume();
    };
    co_await shot.wait(std::move(onCancel));
  });
  waiter.cancel();
  gate.resume();
  waiter.get();
  EXPECT_EQ(calls.load(), 1);
}
