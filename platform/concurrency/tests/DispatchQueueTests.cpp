#include "platform/concurrency/DispatchQueue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "test-support/TestSupport.hpp"

namespace platform::concurrency {
namespace {

TEST(DispatchQueue, RunsWorkInOrderOneAtATimeAndTimersAfterTheirDelay) {
  auto queue = makeDispatchQueue("test.order");
  std::vector<int> seen;
  std::atomic<int> concurrent{0};
  std::atomic<bool> overlapped{false};
  for (int i = 0; i < 200; ++i) {
    queue->async([&, i] {
      if (concurrent.fetch_add(1) != 0) overlapped = true;
      seen.push_back(i);
      concurrent.fetch_sub(1);
    });
  }
  std::atomic<double> firedAt{0};
  const double start = queue->now();
  queue->asyncAfter(0.02, [&] { firedAt = queue->now(); });
  bool onQueue = false;
  queue->sync([&] { onQueue = queue->isCurrent(); });
  EXPECT_TRUE(onQueue);
  EXPECT_FALSE(queue->isCurrent());
  ASSERT_EQ(seen.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(seen[i], i);
  EXPECT_FALSE(overlapped);
  EXPECT_TRUE(testsupport::eventually([&] { return firedAt.load(); }, ::testing::Gt(0)));
  EXPECT_GE(firedAt.load() - start, 0.02);
  // sync from the queue's own work runs inline instead of waiting for itself.
  bool nested = false;
  queue->sync([&] { queue->sync([&] { nested = true; }); });
  EXPECT_TRUE(nested);
}

TEST(DispatchQueue, ManualQueueRunsTimersInTimeOrderAsTimeAdvances) {
  ManualDispatchQueue queue(10.0);
  std::vector<std::pair<int, double>> fired;
  queue.asyncAfter(0.3, [&] { fired.push_back({3, queue.now()}); });
  queue.asyncAfter(0.1, [&] {
    fired.push_back({1, queue.now()});
    queue.asyncAfter(0.1, [&] { fired.push_back({2, queue.now()}); });
  });
  queue.asyncAfter(-1, [&] { fired.push_back({0, queue.now()}); });
  queue.drain();
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0], (std::pair<int, double>{0, 10.0}));
  queue.advance(0.25);
  ASSERT_EQ(fired.size(), 3u);
  EXPECT_EQ(fired[1].first, 1);
  EXPECT_DOUBLE_EQ(fired[1].second, 10.1);
  EXPECT_EQ(fired[2].first, 2);
  EXPECT_DOUBLE_EQ(fired[2].second, 10.2);
  EXPECT_DOUBLE_EQ(queue.now(), 10.25);
  EXPECT_EQ(queue.pendingTimerCount(), 1u);
  queue.advance(1);
  EXPECT_EQ(fired.back().first, 3);
  EXPECT_DOUBLE_EQ(fired.back().second, 10.3);
}

}  // namespace
}  // namespace platform::concurrency
