#include "platform/concurrency/BlockingWork.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/concurrency/Actor.hpp"
#include "platform/concurrency/Runtime.hpp"
#include "platform/concurrency/Task.hpp"

using namespace platform::concurrency;
using namespace std::chrono_literals;
using boost::asio::awaitable;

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
