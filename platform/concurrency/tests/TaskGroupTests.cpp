#include "platform/concurrency/TaskGroup.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <variant>
#include <vector>

#include "platform/concurrency/Cancellation.hpp"
#include "platform/concurrency/Sleep.hpp"
#include "test-support/TestSupport.hpp"

using boost::asio::awaitable;
using platform::concurrency::OneShot;
using platform::concurrency::sleepFor;
using platform::concurrency::spawnTask;
using platform::concurrency::TaskGroup;
using platform::foundation::CancellationError;
using namespace std::chrono_literals;

namespace {

/// A child that sleeps `delay`, counting how it ended.
struct Sleeper {
  std::shared_ptr<std::atomic<int>> cancelled = std::make_shared<std::atomic<int>>(0);
  auto operator()(int value, std::chrono::milliseconds delay) const {
    auto counter = cancelled;
    return [counter, value, delay]() -> awaitable<int> {
      try {
        co_await sleepFor(delay);
      } catch (const CancellationError&) {
        ++*counter;
        throw;
      }
      co_return value;
    };
  }
};

}  // namespace

TEST(TaskGroupTests, ResultsComeInCompletionOrderWithErrorsAndThenNone) {
  auto order = testsupport::runAwaitable([]() -> awaitable<std::vector<int>> {
    TaskGroup<int> group;
    // Each child ends when its gate opens; the gates open one at a time,
    // each once the result before it came out, in another order than the
    // children were spawned in.
    OneShot<void> first, second, third;
    group.spawn([first]() -> awaitable<int> {
      co_await first.wait();
      co_return 1;
    });
    group.spawn([second]() -> awaitable<int> {
      co_await second.wait();
      co_return 2;
    });
    group.spawn([third]() -> awaitable<int> {
      co_await third.wait();
      throw std::runtime_error("child failed");
    });
    const std::vector<OneShot<void>> opening{second, third, first};
    std::vector<int> seen;
    opening.front().resume();
    while (auto child = co_await group.next()) {
      if (child->error) {
        EXPECT_EQ(child->index, 2u);
        EXPECT_THROW(child->take(), std::runtime_error);
        seen.push_back(-1);
      } else {
        seen.push_back(child->take());
      }
      if (seen.size() < opening.size()) opening[seen.size()].resume();
    }
    auto again = co_await group.next();
    EXPECT_FALSE(again.has_value());
    EXPECT_TRUE(group.isEmpty());
    co_return seen;
  }());
  EXPECT_EQ(order, (std::vector<int>{2, -1, 1}));
}

TEST(TaskGroupTests, CancelAllEndsRunningChildrenAndStartsLaterOnesCancelled) {
  Sleeper sleeper;
  auto errors = testsupport::runAwaitable([](Sleeper sleeper) -> awaitable<int> {
    TaskGroup<int> group;
    group.spawn(sleeper(1, 10s));
    group.spawn(sleeper(2, 10s));
    group.cancelAll();
    EXPECT_TRUE(group.isCancelled());
    group.spawn(sleeper(3, 10s));
    int count = 0;
    while (auto child = co_await group.next()) {
      EXPECT_TRUE(child->error);
      ++count;
    }
    co_return count;
  }(sleeper));
  EXPECT_EQ(errors, 3);
  EXPECT_EQ(sleeper.cancelled->load(), 3);
}

TEST(TaskGroupTests, WaitForAllReturnsOnlyOnceEveryChildHasEnded) {
  auto ended = std::make_shared<std::atomic<int>>(0);
  testsupport::runAwaitable([](std::shared_ptr<std::atomic<int>> ended) -> awaitable<void> {
    TaskGroup<void> group;
    for (int i = 0; i < 4; ++i) {
      group.spawn([ended, i]() -> awaitable<void> {
        co_await sleepFor(std::chrono::milliseconds(5 * i));
        ++*ended;
      });
    }
    co_await group.waitForAll();
    EXPECT_EQ(ended->load(), 4);
    EXPECT_TRUE(group.isEmpty());
  }(ended));
  EXPECT_EQ(ended->load(), 4);
}

// The parent's cancellation reaches the children while it waits on the
// group; the wait goes on until they have ended and reports each of them.
TEST(TaskGroupTests, TheParentsCancellationReachesEveryChild) {
  Sleeper sleeper;
  OneShot<std::monostate> waiting;
  auto parent = spawnTask([sleeper, waiting]() -> awaitable<int> {
    TaskGroup<int> group;
    group.spawn(sleeper(1, 10s));
    group.spawn(sleeper(2, 10s));
    waiting.resume(std::monostate{});
    int errors = 0;
    while (auto child = co_await group.next()) {
      if (child->error) ++errors;
    }
    co_return errors;
  });
  testsupport::runAwaitable(waiting.wait());
  std::this_thread::sleep_for(20ms);
  parent.cancel();
  EXPECT_EQ(parent.get(), 2);
  EXPECT_EQ(sleeper.cancelled->load(), 2);
}

TEST(TaskGroupTests, DroppingTheGroupCancelsItsChildren) {
  Sleeper sleeper;
  testsupport::runAwaitable([](Sleeper sleeper) -> awaitable<void> {
    TaskGroup<int> group;
    group.spawn(sleeper(1, 10s));
    co_await sleepFor(10ms);
  }(sleeper));
  EXPECT_TRUE(testsupport::eventually([&] { return sleeper.cancelled->load(); }, 1));
}
