#include "platform/concurrency/AsyncStream.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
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

/// A change of a counter named by a letter: changes of one counter add up,
/// and changes that add up to nothing leave.
struct Tally {
  char key;
  int delta;
  friend bool operator==(const Tally&, const Tally&) = default;
};

StreamFold<Tally> tallyFold() {
  return {[](const Tally& older, const Tally& newer) { return older.key == newer.key && older.key != '-'; },
          [](const Tally& older, const Tally& newer) -> std::optional<Tally> {
            if (older.delta + newer.delta == 0) return std::nullopt;
            return Tally{older.key, older.delta + newer.delta};
          }};
}

std::string describe(const std::vector<Tally>& tallies) {
  std::string out;
  for (const auto& t : tallies) out += (out.empty() ? "" : " ") + std::string(1, t.key) + std::to_string(t.delta);
  return out;
}

TEST(AsyncStreamTests, AFoldingStreamKeepsOneUnreadValuePerKeyAndBoundsTheKeys) {
  struct Row {
    const char* name;
    std::size_t limit;
    std::vector<Tally> yielded;
    const char* seen;
    const char* dropped;
  };
  const Row rows[] = {
      {"distinct keys keep their order", 4, {{'a', 1}, {'b', 1}, {'c', 1}}, "a1 b1 c1", ""},
      {"a newer value merges in the older one's place", 4, {{'a', 1}, {'b', 1}, {'a', 2}}, "a3 b1", ""},
      {"values that add up to nothing leave together", 4, {{'a', 1}, {'b', 1}, {'a', -1}}, "b1", ""},
      {"a key that left comes back at the end", 4, {{'a', 1}, {'b', 1}, {'a', -1}, {'a', 5}}, "b1 a5", ""},
      {"values of no key never merge", 4, {{'-', 1}, {'-', 1}, {'a', 1}, {'a', 1}}, "-1 -1 a2", ""},
      {"many changes of few keys fit a small bound",
       2,
       {{'a', 1}, {'b', 1}, {'a', 1}, {'b', 1}, {'a', 1}, {'b', 1}},
       "a3 b3",
       ""},
      {"past the bound of keys the oldest goes", 2, {{'a', 1}, {'b', 1}, {'a', 1}, {'c', 1}}, "b1 c1", "a2"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto [stream, producer] =
        AsyncStream<Tally>::makeFoldingStream(BufferingPolicy::bufferingNewest(row.limit), tallyFold());
    std::vector<Tally> dropped;
    for (const auto& t : row.yielded) {
      auto outcome = producer.yieldReportingDropped(t);
      if (outcome.dropped) dropped.push_back(*outcome.dropped);
      EXPECT_EQ(outcome.result == YieldResult::dropped, outcome.dropped.has_value());
    }
    producer.finish();
    auto seen = runBlocking([stream]() -> awaitable<std::vector<Tally>> {
      std::vector<Tally> out;
      while (auto v = co_await stream.next()) out.push_back(*v);
      co_return out;
    });
    EXPECT_EQ(describe(seen), row.seen);
    EXPECT_EQ(describe(dropped), row.dropped);
  }
}

TEST(AsyncStreamTests, TheRoomActionRunsAtTheFirstTakeAfterEachRunOfDrops) {
  auto [stream, producer] = AsyncStream<int>::makeStream(BufferingPolicy::bufferingNewest(2));
  std::atomic<int> calls{0};
  producer.setOnRoomAfterDrop([&] { ++calls; });
  auto take = [stream = stream] {
    return runBlocking([stream]() -> awaitable<std::optional<int>> { co_return co_await stream.next(); });
  };
  producer.yield(1);
  producer.yield(2);
  EXPECT_EQ(take(), 1);
  EXPECT_EQ(calls.load(), 0) << "nothing was dropped";
  producer.yield(3);
  producer.yield(4);  // drops 2
  producer.yield(5);  // drops 3
  EXPECT_EQ(calls.load(), 0) << "runs only once the consumer makes room";
  EXPECT_EQ(take(), 4);
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(take(), 5);
  EXPECT_EQ(calls.load(), 1) << "once for a run of drops";
  producer.yield(6);
  producer.yield(7);
  producer.yield(8);  // drops 6
  producer.finish();
  EXPECT_EQ(take(), 7);
  EXPECT_EQ(calls.load(), 1) << "a finished stream has nothing to refill";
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
