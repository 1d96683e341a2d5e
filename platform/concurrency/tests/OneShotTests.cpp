#include "platform/concurrency/OneShot.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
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

// A cancellation callback keeps its callable inside or on the heap by size;
// either way it runs, moves and is destroyed exactly once, and an empty
// std::function or a null pointer makes an empty callback.
TEST(OneShotTests, CancellationCallbackRunsMovesAndEndsItsCallableOnce) {
  using detail::CancellationCallback;
  auto alive = std::make_shared<int>(0);
  std::weak_ptr<int> weak = alive;
  struct Large {
    std::shared_ptr<int> count;
    char padding[128] = {};
    void operator()() const { ++*count; }
  };
  std::vector<CancellationCallback> callbacks;
  callbacks.emplace_back([weak] {
    if (auto count = weak.lock()) ++*count;
  });
  callbacks.emplace_back(Large{alive});
  callbacks.emplace_back(std::function<void()>([alive] { ++*alive; }));
  ASSERT_EQ(alive.use_count(), 3);
  for (auto& callback : callbacks) {
    CancellationCallback moved = std::move(callback);
    EXPECT_FALSE(callback);
    ASSERT_TRUE(moved);
    moved();
    callback = std::move(moved);
  }
  EXPECT_EQ(*alive, 3);
  EXPECT_EQ(alive.use_count(), 3);
  callbacks.clear();
  EXPECT_EQ(alive.use_count(), 1);

  EXPECT_FALSE(CancellationCallback(std::function<void()>()));
  EXPECT_FALSE(CancellationCallback(static_cast<void (*)()>(nullptr)));
  CancellationCallback reset([alive] { ++*alive; });
  reset = nullptr;
  EXPECT_FALSE(reset);
  EXPECT_EQ(alive.use_count(), 1);
}
