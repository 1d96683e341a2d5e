#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Quarn/foundation/ContinuationBox.hpp"
#include "Quarn/foundation/QuarnAsyncBroadcaster.hpp"
#include "Quarn/foundation/QuarnAsyncDispatchQueue.hpp"
#include "test-support/TestSupport.hpp"
#include "platform/concurrency/Sleep.hpp"
#include "platform/concurrency/Task.hpp"

using namespace quarn;
using namespace std::chrono_literals;
using boost::asio::awaitable;
using platform::concurrency::BufferingPolicy;
using platform::concurrency::OneShot;
using platform::concurrency::spawnTask;
using testsupport::eventually;

TEST(ContinuationBoxTests, ConcurrentValueAndErrorResumeTheWaiterOnce) {
  for (int round = 0; round < 100; ++round) {
    OneShot<int> shot;
    auto box = std::make_shared<ContinuationBox<int>>(shot);
    auto waiter = spawnTask([shot]() -> awaitable<int> { co_return co_await shot.wait(); });
    std::thread a([box] { box->resume(1); });
    std::thread b([box] { box->resumeThrowing(std::runtime_error("lost")); });
    a.join();
    b.join();
    int outcome = 0;
    try {
      outcome = waiter.get();
    } catch (const std::runtime_error&) {
      outcome = -1;
    }
    EXPECT_TRUE(outcome == 1 || outcome == -1);
  }
  OneShot<void> empty;
  SafeContinuationBox<void> safe(empty);
  safe.resume();
  safe.resume();
  auto waiter = spawnTask([empty]() -> awaitable<void> { co_await empty.wait(); });
  EXPECT_NO_THROW(waiter.get());
}

namespace {

std::vector<int> take(QuarnAsyncBroadcaster<int>::Stream stream, std::size_t count) {
  return platform::concurrency::runBlocking([stream, count]() -> awaitable<std::vector<int>> {
    std::vector<int> out;
    while (out.size() < count) {
      auto v = co_await stream.next();
      if (!v) break;
      out.push_back(*v);
    }
    co_return out;
  });
}

}  // namespace

TEST(QuarnAsyncBroadcasterTests, ObserversSeeTheirInitialValueThenLaterOnes) {
  QuarnAsyncBroadcaster<int> broadcaster;
  EXPECT_TRUE(broadcaster.yield(0));  // no streams yet
  auto early = broadcaster.makeStream();
  broadcaster.yield(1);
  auto late = broadcaster.makeStream(10);
  broadcaster.yield(2);
  EXPECT_EQ(take(early, 2), (std::vector<int>{1, 2}));
  EXPECT_EQ(take(late, 2), (std::vector<int>{10, 2}));
}

TEST(QuarnAsyncBroadcasterTests, KeepNewestOneDropsTheUnreadValue) {
  QuarnAsyncBroadcaster<int> broadcaster(BufferingPolicy::bufferingNewest(1));
  auto stream = broadcaster.makeStream();
  EXPECT_TRUE(broadcaster.yield(1));
  EXPECT_FALSE(broadcaster.yield(2));
  broadcaster.finish();
  EXPECT_EQ(take(stream, 5), std::vector<int>{2});
}

TEST(QuarnAsyncBroadcasterTests, EndedObserversAreForgotten) {
  QuarnAsyncBroadcaster<int> broadcaster(BufferingPolicy::bufferingOldest(1));
  auto kept = broadcaster.makeStream();
  {
    auto dropped = broadcaster.makeStream();
    EXPECT_EQ(broadcaster.streamCount(), 2u);
  }
  EXPECT_EQ(broadcaster.streamCount(), 1u);
  auto cancelledStream = broadcaster.makeStream();
  auto observer = spawnTask([cancelledStream]() -> awaitable<std::optional<int>> {
    co_return co_await cancelledStream.next();
  });
  std::this_thread::sleep_for(5ms);
  observer.cancel();
  EXPECT_EQ(observer.get(), std::nullopt);
  EXPECT_TRUE(eventually([&] { return broadcaster.streamCount(); }, 1));
  EXPECT_TRUE(broadcaster.yield(7));
  EXPECT_EQ(take(kept, 1), std::vector<int>{7});
}

TEST(QuarnAsyncBroadcasterTests, FinishDeliversWhatIsBufferedAndLeavesTheBroadcasterUsable) {
  QuarnAsyncBroadcaster<int> broadcaster;
  auto stream = broadcaster.makeStream();
  broadcaster.yield(1);
  broadcaster.yield(2);
  broadcaster.finish();
  EXPECT_EQ(take(stream, 10), (std::vector<int>{1, 2}));
  auto next = broadcaster.makeStream();
  broadcaster.yield(3);
  EXPECT_EQ(take(next, 1), std::vector<int>{3});
}

TEST(QuarnAsyncBroadcasterTests, ManyProducersAndObserversAtOnce) {
  QuarnAsyncBroadcaster<int> broadcaster;
  std::vector<QuarnAsyncBroadcaster<int>::Stream> streams;
  for (int i = 0; i < 4; ++i) streams.push_back(broadcaster.makeStream());
  std::vector<std::thread> producers;
  for (int t = 0; t < 4; ++t) {
    producers.emplace_back([&broadcaster] {
      for (int i = 0; i < 500; ++i) EXPECT_TRUE(broadcaster.yield(i));
    });
  }
  std::thread churn([&broadcaster] {
    for (int i = 0; i < 200; ++i) (void)broadcaster.makeStream(i);
  });
  for (auto& p : producers) p.join();
  churn.join();
  broadcaster.finish();
  for (auto& s : streams) EXPECT_EQ(take(s, 5000).size(), 2000u);
}

TEST(QuarnAsyncDispatchQueueTests, ItemsReachTheHandlerInOrderOneAtATime) {
  std::mutex m;
  std::vector<int> seen;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  QuarnAsyncDispatchQueue<int> queue([&](int v) -> awaitable<void> {
    if (inside.fetch_add(1) != 0) overlapped = true;
    co_await platform::concurrency::sleepFor(100us);
    {
      std::lock_guard g(m);
      seen.push_back(v);
    }
    inside.fetch_sub(1);
  });
  for (int i = 1; i <= 50; ++i) queue.yield(i);
  ASSERT_TRUE(eventually(
      [&] {
        std::lock_guard g(m);
        return seen.size();
      },
      50));
  std::vector<int> expected;
  for (int i = 1; i <= 50; ++i) expected.push_back(i);
  EXPECT_EQ(seen, expected);
  EXPECT_FALSE(overlapped.load());
}

TEST(QuarnAsyncDispatchQueueTests, FinishStopsTheQueue) {
  std::atomic<int> handled{0};
  QuarnAsyncDispatchQueue<int> queue([&](int) -> awaitable<void> {
    ++handled;
    co_return;
  });
  queue.yield(1);
  ASSERT_TRUE(eventually([&] { return handled.load(); }, 1));
  queue.finish();
  queue.finish();
  queue.yield(2);
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(handled.load(), 1);
}
