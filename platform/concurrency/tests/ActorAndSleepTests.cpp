#include "platform/concurrency/Actor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/concurrency/Clocks.hpp"
#include "platform/concurrency/Sleep.hpp"
#include "platform/foundation/Error.hpp"

using namespace platform::concurrency;
using namespace std::chrono_literals;
using boost::asio::awaitable;
using platform::foundation::CancellationError;

TEST(ActorTests, OperationsOnOneStrandNeverOverlap) {
  auto strand = makeStrand();
  int counter = 0;  // touched only on the strand
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::vector<Task<void>> callers;
  for (int i = 0; i < 64; ++i) {
    callers.push_back(spawnTask([&, strand]() -> awaitable<void> {
      for (int j = 0; j < 20; ++j) {
        co_await runOn(strand, [&]() -> awaitable<void> {
          if (inside.fetch_add(1) != 0) overlapped = true;
          int seen = counter;
          std::this_thread::yield();
          counter = seen + 1;
          inside.fetch_sub(1);
          co_return;
        });
      }
    }));
  }
  for (auto& c : callers) c.get();
  EXPECT_EQ(counter, 64 * 20);
  EXPECT_FALSE(overlapped.load());
}

TEST(ActorTests, CallerCancellationReachesTheOperation) {
  auto strand = makeStrand();
  auto caller = spawnTask([strand]() -> awaitable<void> {
    co_await runOn(strand, []() -> awaitable<void> { co_await sleepFor(30s); });
  });
  std::this_thread::sleep_for(10ms);
  caller.cancel();
  EXPECT_THROW(caller.get(), CancellationError);

  // A caller cancelled before the call passes that on too.
  OneShot<void> go;
  auto early = spawnTask([strand, go]() -> awaitable<void> {
    co_await go.wait();
    co_await runOn(strand, []() -> awaitable<void> { co_await sleepFor(30s); });
  });
  early.cancel();
  go.resume();
  EXPECT_THROW(early.get(), CancellationError);
}

TEST(ActorTests, CallersCancelledWhileTheirOperationsEndStillEndCleanly) {
  // Cancellations land at every point of an operation's life, also while it
  // returns to its caller; none may reach a finished operation.
  auto strand = makeStrand();
  std::vector<Task<int>> callers;
  for (int i = 0; i < 200; ++i) {
    callers.push_back(spawnTask([strand]() -> awaitable<int> {
      int sum = 0;
      for (int j = 0; j < 20; ++j) {
        auto step = [strand]() -> awaitable<int> {
          co_await boost::asio::post(strand, boost::asio::use_awaitable);
          co_return 1;
        };
        sum += co_await runOn(strand, std::move(step));
      }
      co_return sum;
    }));
    if (i % 3 == 0) callers[i / 2].cancel();
  }
  for (auto& c : callers) c.cancel();
  for (auto& c : callers) {
    try {
      EXPECT_EQ(c.get(), 20);
    } catch (const CancellationError&) {
    }
  }
}

namespace {

// An actor whose public operations only hop onto its strand.
class CountingActor : public std::enable_shared_from_this<CountingActor> {
 public:
  Strand strand = makeStrand();
  awaitable<int> add(int n) { return runOn(strand, shared_from_this(), &CountingActor::addOnStrand, n); }
  awaitable<int> addAll(std::vector<int> values) {
    auto op = [](std::shared_ptr<CountingActor> self, std::vector<int> values) -> awaitable<int> {
      for (int n : values) co_await self->addOnStrand(n);
      co_return self->total_;
    };
    return runOn(strand, shared_from_this(), std::move(op), std::move(values));
  }
  awaitable<bool> holds(std::weak_ptr<CountingActor> weak) {
    auto op = [](std::shared_ptr<CountingActor>, std::weak_ptr<CountingActor> weak) -> awaitable<bool> {
      co_await sleepFor(1ms);
      co_return !weak.expired();
    };
    return runOn(strand, shared_from_this(), std::move(op), std::move(weak));
  }

 private:
  // Takes its argument by reference: the helper holds it until the operation ends.
  awaitable<int> addOnStrand(const int& n) {
    PLATFORM_ASSERT_ON_STRAND(strand);
    co_await sleepFor(1ms);
    total_ += n;
    co_return total_;
  }
  int total_ = 0;
};

}  // namespace

TEST(ActorTests, AnActorOperationRunsOnItsStrandAndHoldsTheActorAndItsArguments) {
  auto actor = std::make_shared<CountingActor>();
  std::weak_ptr<CountingActor> weak = actor;
  auto add = actor->add(2);
  auto addAll = actor->addAll({3, 4});
  auto holds = actor->holds(weak);
  actor.reset();  // the pending operations keep it alive
  auto values = spawnTask([add = std::move(add), addAll = std::move(addAll),
                           holds = std::move(holds)]() mutable -> awaitable<std::vector<int>> {
    const int first = co_await std::move(add);
    const int second = co_await std::move(addAll);
    const bool held = co_await std::move(holds);
    co_return std::vector<int>{first, second, held ? 1 : 0};
  });
  EXPECT_EQ(values.get(), (std::vector<int>{2, 9, 1}));
}

TEST(ActorTests, MainExecutorIsOneStrand) {
  EXPECT_TRUE(runBlocking([]() -> awaitable<bool> {
    co_return co_await runOn(mainExecutor(), []() -> awaitable<bool> { co_return mainExecutor().running_in_this_thread(); });
  }));
}

TEST(SleepTests, SleepsWaitAndCancelledSleepsThrowAtOnce) {
  auto started = ContinuousClock::now();
  runBlocking([]() -> awaitable<void> { co_await sleepFor(20ms); });
  EXPECT_GE(ContinuousClock::now() - started, 20ms);

  OneShot<void> go;
  auto task = spawnTask([go]() -> awaitable<void> {
    co_await go.wait();
    co_await sleepUntil(ContinuousClock::now() + 30s);
  });
  task.cancel();
  go.resume();
  EXPECT_THROW(task.get(), CancellationError);
}

TEST(SleepTests, ClocksMoveForward) {
  auto c1 = ContinuousClock::now();
  auto u1 = UptimeClock::seconds();
  std::this_thread::sleep_for(2ms);
  EXPECT_GT(ContinuousClock::now(), c1);
  EXPECT_GT(UptimeClock::seconds(), u1);
}

TEST(ManualClockTests, SleepersWakeOnlyWhenTimeReachesThem) {
  auto clock = std::make_shared<ManualClock>();
  auto start = clock->now();
  std::atomic<int> woke{0};
  auto sleeper = [&, clock](std::chrono::seconds after) {
    return spawnTask([&, clock, after, start]() -> awaitable<void> {
      co_await clock->sleepUntil(start + after);
      ++woke;
    });
  };
  auto a = sleeper(1s);
  auto b = sleeper(5s);
  while (clock->sleeperCount() < 2) std::this_thread::sleep_for(1ms);
  clock->advance(2s);
  a.get();
  EXPECT_EQ(woke.load(), 1);
  EXPECT_FALSE(b.isFinished());
  b.cancel();
  EXPECT_THROW(b.get(), CancellationError);
  EXPECT_EQ(clock->sleeperCount(), 0u);
  // A deadline already passed returns at once.
  runBlocking([clock, start]() -> awaitable<void> { co_await clock->sleepUntil(start); });
}
