#include "platform/concurrency/AsyncStream.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "platform/concurrency/Task.hpp"

using namespace platform::concurrency;
using namespace std::chrono_literals;
using boost::asio::awaitable;

namespace {

std::vector<int> drain(const AsyncStream<int>& stream) {
  return runBlocking([stream]() -> awaitable<std::vector<int>> {
    std::vector<int> out;
    while (auto v = co_await stream.next()) out.push_back(*v);
    co_return out;
  });
}

}  // namespace

TEST(AsyncStreamTests, BufferingPoliciesDecideWhatAnIdleConsumerSees) {
  using R = YieldResult;
  struct Row {
    const char* name;
    BufferingPolicy policy;
    std::vector<R> results;
    std::vector<int> seen;
  };
  const Row rows[] = {
      {"unbounded", BufferingPolicy::unbounded(), {R::enqueued, R::enqueued, R::enqueued}, {1, 2, 3}},
      {"oldest 2", BufferingPolicy::bufferingOldest(2), {R::enqueued, R::enqueued, R::dropped}, {1, 2}},
      {"newest 2", BufferingPolicy::bufferingNewest(2), {R::enqueued, R::enqueued, R::dropped}, {2, 3}},
      {"newest 1", BufferingPolicy::bufferingNewest(1), {R::enqueued, R::dropped, R::dropped}, {3}},
      {"oldest 0", BufferingPolicy::bufferingOldest(0), {R::dropped, R::dropped, R::dropped}, {}},
      {"newest 0", BufferingPolicy::bufferingNewest(0), {R::dropped, R::dropped, R::dropped}, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto [stream, producer] = AsyncStream<int>::makeStream(row.policy);
    std::vector<R> results;
    for (int v : {1, 2, 3}) results.push_back(producer.yield(v));
    producer.finish();
    EXPECT_EQ(results, row.results);
    EXPECT_EQ(drain(stream), row.seen);
    EXPECT_EQ(producer.yield(4), R::terminated);
  }
}

TEST(AsyncStreamTests, YieldHandsBackTheValueTheBufferLetGo) {
  struct Row {
    const char* name;
    BufferingPolicy policy;
    std::vector<std::optional<int>> dropped;
  };
  const Row rows[] = {
      {"newest 2 evicts the oldest", BufferingPolicy::bufferingNewest(2), {std::nullopt, std::nullopt, 1}},
      {"oldest 2 drops the new one", BufferingPolicy::bufferingOldest(2), {std::nullopt, std::nullopt, 3}},
      {"newest 0 drops the new one", BufferingPolicy::bufferingNewest(0), {1, 2, 3}},
      {"unbounded drops nothing", BufferingPolicy::unbounded(), {std::nullopt, std::nullopt, std::nullopt}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto [stream, producer] = AsyncStream<int>::makeStream(row.policy);
    std::vector<std::optional<int>> dropped;
    for (int v : {1, 2, 3}) {
      auto outcome = producer.yieldReportingDropped(v);
      EXPECT_EQ(outcome.result == YieldResult::dropped, outcome.dropped.has_value());
      dropped.push_back(outcome.dropped);
    }
    EXPECT_EQ(dropped, row.dropped);
    producer.finish();
    auto late = producer.yieldReportingDropped(4);
    EXPECT_EQ(late.result, YieldResult::terminated);
    EXPECT_FALSE(late.dropped.has_value());
  }
}

TEST(AsyncStreamTests, WaitingConsumerTakesAValueEvenWithAZeroBuffer) {
  auto [stream, producer] = AsyncStream<int>::makeStream(BufferingPolicy::bufferingNewest(0));
  auto consumer = spawnTask([stream]() -> awaitable<std::optional<int>> { co_return co_await stream.next(); });
  YieldResult result = YieldResult::dropped;
  for (int i = 0; i < 2000 && result != YieldResult::enqueued; ++i) {
    std::this_thread::sleep_for(1ms);
    result = producer.yield(7);
  }
  EXPECT_EQ(result, YieldResult::enqueued);
  EXPECT_EQ(consumer.get(), 7);
}

TEST(AsyncStreamTests, TerminationActionRunsOnceWithTheReason) {
  {
    auto [stream, producer] = AsyncStream<int>::makeStream();
    std::vector<StreamTermination> seen;
    producer.setOnTermination([&](StreamTermination t) { seen.push_back(t); });
    producer.yield(1);
    producer.finish();
    producer.finish();
    EXPECT_EQ(seen, std::vector<StreamTermination>{StreamTermination::finished});
    EXPECT_EQ(drain(stream), std::vector<int>{1});
  }
  {
    std::atomic<int> cancelled{0};
    auto [stream, producer] = AsyncStream<int>::makeStream();
    producer.setOnTermination([&](StreamTermination t) { cancelled += t == StreamTermination::cancelled; });
    stream = AsyncStream<int>();  // the only consumer handle goes away
    EXPECT_EQ(cancelled.load(), 1);
    EXPECT_EQ(producer.yield(1), YieldResult::terminated);
  }
}

TEST(AsyncStreamTests, CancellingTheConsumerTaskEndsTheStream) {
  auto [stream, producer] = AsyncStream<int>::makeStream();
  std::atomic<int> cancelled{0};
  producer.setOnTermination([&](StreamTermination t) { cancelled += t == StreamTermination::cancelled; });
  auto consumer = spawnTask([stream]() -> awaitable<std::optional<int>> { co_return co_await stream.next(); });
  std::this_thread::sleep_for(5ms);
  consumer.cancel();
  EXPECT_EQ(consumer.get(), std::nullopt);
  EXPECT_EQ(cancelled.load(), 1);
  EXPECT_EQ(producer.yield(1), YieldResult::terminated);
}

TEST(AsyncStreamTests, ProducersOnManyThreadsLoseNothingAndKeepTheirOrder) {
  constexpr int kThreads = 6;
  constexpr int kPerThread = 2000;
  auto [stream, producer] = AsyncStream<int>::makeStream();
  auto consumer = spawnTask([stream]() -> awaitable<std::vector<int>> {
    std::vector<int> out;
    while (auto v = co_await stream.next()) out.push_back(*v);
    co_return out;
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([producer, t] {
      for (int i = 0; i < kPerThread; ++i) EXPECT_EQ(producer.yield(t * kPerThread + i), YieldResult::enqueued);
    });
  }
  for (auto& th : threads) th.join();
  producer.finish();
  auto seen = consumer.get();
  ASSERT_EQ(seen.size(), static_cast<size_t>(kThreads * kPerThread));
  std::vector<int> last(kThreads, -1);
  for (int v : seen) {
    int t = v / kPerThread;
    EXPECT_GT(v, last[t]);
    last[t] = v;
  }
}
