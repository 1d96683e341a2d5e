#include "platform/concurrency/BlockingWork.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/concurrency/Actor.hpp"
#include "platform/concurrency/Runtime.hpp"
#include "platform/concurrency/Task.hpp"

using namespace platform::concurrency;
using namespace std::chrono_literals;
using boost::asio::awaitable;

namespace {

/// Polls `condition` for up to ten seconds.
bool waitUntil(const std::function<bool()>& condition) {
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

}  // namespace

TEST(BlockingWorkTests, RunsOffThePoolAndResumesOnTheCallersStrand) {
  auto strand = makeStrand();
  struct Seen {
    bool workOnPool = true;
    bool resumedOnStrand = false;
    int value = 0;
  };
  auto seen = runBlocking([strand]() -> awaitable<Seen> {
    // Named first: g++ 12 destroys a lambda written inside a co_await
    // expression twice, which released the captured strand once too often.
    auto body = [strand]() -> awaitable<Seen> {
      Seen s;
      s.value = co_await runBlockingWork([&s] {
        s.workOnPool = isPoolThread();
        return 42;
      });
      s.resumedOnStrand = strand.running_in_this_thread();
      co_return s;
    };
    co_return co_await runOn(strand, std::move(body));
  });
  EXPECT_EQ(seen.value, 42);
  EXPECT_FALSE(seen.workOnPool);
  EXPECT_TRUE(seen.resumedOnStrand);
}

TEST(BlockingWorkTests, ErrorsReachTheAwaiterAndAtMostThePoolSizeRunAtOnce) {
  EXPECT_THROW(runBlocking([]() -> awaitable<void> {
                 co_await runBlockingWork([] { throw std::runtime_error("refused"); });
               }),
               std::runtime_error);

  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::vector<Task<void>> callers;
  for (int i = 0; i < 12; ++i) {
    callers.push_back(spawnTask([&]() -> awaitable<void> {
      co_await runBlockingWork([&] {
        int now = inside.fetch_add(1) + 1;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(5ms);
        inside.fetch_sub(1);
      });
    }));
  }
  for (auto& c : callers) c.get();
  EXPECT_LE(most.load(), static_cast<int>(blockingWorkThreadCount));
  EXPECT_GE(most.load(), 1);
}

TEST(BlockingWorkTests, ALaneRunsAtMostItsLimitInOrderAndLeavesThePoolThreadsForOtherWork) {
  EXPECT_THROW(BlockingWorkLane{0}, std::invalid_argument);
  EXPECT_THROW(BlockingWorkLane{blockingWorkThreadCount}, std::invalid_argument);

  // Sixteen calls that hold their thread until released.
  BlockingWorkLane lane(2);
  std::mutex lock;
  std::condition_variable changed;
  bool open = false;
  int inside = 0;
  std::vector<int> order;
  std::vector<Task<int>> callers;
  for (int i = 0; i < 16; ++i) {
    callers.push_back(Task<int>::spawn([&, i]() -> awaitable<int> {
      co_return co_await lane.run([&, i] {
        std::unique_lock guard(lock);
        ++inside;
        order.push_back(i);
        changed.notify_all();
        changed.wait(guard, [&] { return open; });
        --inside;
        return i;
      });
    }));
    // One at a time into the lane, so that the order of arrival is known.
    ASSERT_TRUE(waitUntil([&] { return lane.running() + lane.waiting() == static_cast<std::size_t>(i + 1); }));
  }
  {
    std::unique_lock guard(lock);
    ASSERT_TRUE(changed.wait_for(guard, 10s, [&] { return inside == 2; }));
  }
  EXPECT_EQ(lane.running(), 2u);
  EXPECT_EQ(lane.waiting(), 14u);
  {
    std::lock_guard guard(lock);
    EXPECT_EQ(std::set<int>(order.begin(), order.end()), (std::set<int>{0, 1}));
  }

  // Work from outside the lane still finds threads, and so does a throwing call.
  EXPECT_EQ(runBlocking([]() -> awaitable<int> { co_return co_await runBlockingWork([] { return 7; }); }), 7);
  {
    std::lock_guard guard(lock);
    EXPECT_EQ(inside, 2);
    open = true;
  }
  changed.notify_all();
  for (int i = 0; i < 16; ++i) EXPECT_EQ(callers[i].get(), i);
  EXPECT_EQ(std::set<int>(order.begin(), order.end()).size(), 16u);
  EXPECT_THROW(
      runBlocking([&]() -> awaitable<void> { co_await lane.run([] { throw std::runtime_error("refused"); }); }),
      std::runtime_error);
  EXPECT_TRUE(waitUntil([&] { return lane.running() == 0 && lane.waiting() == 0; }));

  // Waiting calls start in the order they came: one at a time, that is the order they run in.
  BlockingWorkLane serial(1);
  std::vector<int> ran;
  std::vector<Task<void>> queued;
  {
    std::unique_lock guard(lock);
    open = false;
    for (int i = 0; i < 8; ++i) {
      queued.push_back(Task<void>::spawn([&, i]() -> awaitable<void> {
        co_await serial.run([&, i] {
          std::unique_lock inner(lock);
          changed.wait(inner, [&] { return open; });
          ran.push_back(i);
        });
      }));
      guard.unlock();
      ASSERT_TRUE(waitUntil([&] { return serial.running() + serial.waiting() == static_cast<std::size_t>(i + 1); }));
      guard.lock();
    }
    open = true;
  }
  changed.notify_all();
  for (auto& task : queued) task.get();
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}
