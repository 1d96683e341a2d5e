#include "platform/concurrency/Runtime.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "platform/concurrency/Actor.hpp"
#include "platform/concurrency/Clocks.hpp"
#include "platform/concurrency/OneShot.hpp"
#include "platform/concurrency/Sleep.hpp"
#include "platform/concurrency/Task.hpp"

using namespace platform::concurrency;
using namespace std::chrono_literals;
using boost::asio::awaitable;
using tcp = boost::asio::ip::tcp;

namespace {

/// The thread that runs loop `index`.
std::thread::id threadOfLoop(std::size_t index) {
  std::promise<std::thread::id> id;
  auto future = id.get_future();
  boost::asio::post(eventLoopExecutor(index), [&id] { id.set_value(std::this_thread::get_id()); });
  return future.get();
}

/// Where one piece of an actor's work ran.
struct Seen {
  std::thread::id thread;
  std::optional<std::size_t> loop;
  bool onStrand = false;
};

Seen here(const Strand& strand) {
  return {std::this_thread::get_id(), currentEventLoop(), strand.running_in_this_thread()};
}

}  // namespace

TEST(RuntimeTests, RunsOneThreadPerLoopAndHomesNewWork) {
  ASSERT_GE(eventLoopCount(), 2u);
  EXPECT_FALSE(setEventLoopCount(1));  // the loops already run
  EXPECT_FALSE(isPoolThread());
  EXPECT_FALSE(currentEventLoop().has_value());
  std::vector<std::thread::id> threads;
  for (std::size_t i = 0; i < eventLoopCount(); ++i) threads.push_back(threadOfLoop(i));
  for (std::size_t i = 0; i < threads.size(); ++i) {
    EXPECT_NE(threads[i], std::this_thread::get_id());
    for (std::size_t j = i + 1; j < threads.size(); ++j) EXPECT_NE(threads[i], threads[j]);
  }
  // A strand made on a loop lives on that loop; one made elsewhere on some loop.
  auto made = runBlocking([]() -> awaitable<std::pair<std::optional<std::size_t>, bool>> {
    auto inner = makeStrand();
    auto onInner = [inner]() -> awaitable<bool> { co_return inner.running_in_this_thread(); };
    auto home = currentEventLoop();
    bool ran = co_await runOn(inner, onInner);
    co_return std::make_pair(home == currentEventLoop() ? home : std::nullopt, ran);
  });
  EXPECT_TRUE(made.first.has_value());
  EXPECT_TRUE(made.second);
}

TEST(RuntimeTests, TheNextLoopOffMainGoesRoundTheLoopsButTheMainExecutors) {
  ASSERT_GE(eventLoopCount(), 2u);
  std::vector<int> seen(eventLoopCount(), 0);
  for (std::size_t i = 0; i < 2 * (eventLoopCount() - 1); ++i) {
    std::promise<std::optional<std::size_t>> loop;
    auto future = loop.get_future();
    boost::asio::post(nextEventLoopExecutorOffMain(), [&loop] { loop.set_value(currentEventLoop()); });
    const auto index = future.get();
    ASSERT_TRUE(index.has_value());
    ++seen[*index];
  }
  EXPECT_EQ(seen[0], 0) << "the main executor's loop was handed out";
  // Others take loops in turn too, so only the spread is certain.
  const auto used = std::count_if(seen.begin(), seen.end(), [](int times) { return times > 0; });
  EXPECT_GE(used, std::min<std::ptrdiff_t>(2, static_cast<std::ptrdiff_t>(eventLoopCount()) - 1));
}

TEST(RuntimeTests, AnActorsOperationsSocketCompletionsAndTimersRunOnItsHomeLoop) {
  const std::size_t homeLoop = eventLoopCount() - 1;
  const auto homeThread = threadOfLoop(homeLoop);
  auto strand = makeStrand(eventLoopExecutor(homeLoop));
  auto seen = runBlocking([strand]() -> awaitable<std::vector<Seen>> {
    auto body = [strand]() -> awaitable<std::vector<Seen>> {
      std::vector<Seen> seen{here(strand)};  // the operation itself
      // A socket pair on loopback, both ends on the actor's strand.
      tcp::acceptor acceptor(strand, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
      tcp::socket client(strand);
      tcp::socket server(strand);
      co_await client.async_connect(acceptor.local_endpoint(), boost::asio::use_awaitable);
      seen.push_back(here(strand));
      co_await acceptor.async_accept(server, boost::asio::use_awaitable);
      seen.push_back(here(strand));
      char byte = 'x';
      co_await boost::asio::async_write(client, boost::asio::buffer(&byte, 1), boost::asio::use_awaitable);
      char got = 0;
      co_await server.async_read_some(boost::asio::buffer(&got, 1), boost::asio::use_awaitable);
      seen.push_back(here(strand));
      // A sleep and an alarm of the continuous clock scheduled from the actor.
      co_await sleepFor(2ms);
      seen.push_back(here(strand));
      OneShot<Seen> fired;
      auto alarm = continuousSleepClock()->schedule(ContinuousClock::now() + 2ms, [fired, strand] {
        fired.resume({std::this_thread::get_id(), currentEventLoop(), true});
      });
      seen.push_back(co_await fired.wait());
      co_return seen;
    };
    co_return co_await runOn(strand, std::move(body));
  });
  ASSERT_EQ(seen.size(), 6u);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].thread, homeThread);
    EXPECT_EQ(seen[i].loop, homeLoop);
    EXPECT_TRUE(seen[i].onStrand);
  }
}

TEST(RuntimeTests, ACallerOnOneLoopResumesOnItsOwnLoopAfterACallToAnother) {
  const auto callerThread = threadOfLoop(0);
  const auto calleeThread = threadOfLoop(1);
  auto callee = makeStrand(eventLoopExecutor(1));
  struct Trace {
    std::thread::id bodyThread, resumedThread;
    std::optional<std::size_t> bodyLoop, resumedLoop;
  };
  auto task = spawnTask(eventLoopExecutor(0), [callee]() -> awaitable<Trace> {
    Trace t;
    auto body = [callee, &t]() -> awaitable<int> {
      t.bodyThread = std::this_thread::get_id();
      t.bodyLoop = currentEventLoop();
      co_await sleepFor(1ms);  // suspends on the callee's loop
      co_return 5;
    };
    int value = co_await runOn(callee, std::move(body));
    t.resumedThread = std::this_thread::get_id();
    t.resumedLoop = currentEventLoop();
    if (value != 5) throw std::runtime_error("wrong value");
    co_return t;
  });
  auto t = task.get();
  EXPECT_EQ(t.bodyThread, calleeThread);
  EXPECT_EQ(t.bodyLoop, 1u);
  EXPECT_EQ(t.resumedThread, callerThread);
  EXPECT_EQ(t.resumedLoop, 0u);
}

TEST(RuntimeTests, ACallOnTheStrandsOwnCoroutineRunsInPlace) {
  auto strand = makeStrand();
  auto outer = [strand]() -> awaitable<int> {
    int depth = 0;
    // Work queued on the strand meanwhile runs only once the caller yields:
    // calls that end without suspending complete in place, never through
    // the strand's queue.
    auto interleaved = std::make_shared<bool>(false);
    boost::asio::post(strand, [interleaved] { *interleaved = true; });
    for (int i = 0; i < 1000; ++i) {
      auto inner = [strand, &depth]() -> awaitable<void> {
        if (!strand.running_in_this_thread()) throw std::runtime_error("off the strand");
        ++depth;
        co_return;
      };
      co_await runOn(strand, std::move(inner));
    }
    if (*interleaved) throw std::runtime_error("a call went through the strand's queue");
    co_return depth;
  };
  EXPECT_EQ(runBlocking([strand, outer]() { return runOn(strand, outer); }), 1000);
}

TEST(RuntimeTests, InlineDispatchOnALoopIsBoundedInDepth) {
  // A chain of dispatches far deeper than a thread's stack would bear if each
  // ran inside the last: past the bound they are queued on the same loop.
  constexpr int chain = 200'000;
  auto loop = eventLoopExecutor(0);
  std::promise<std::thread::id> done;
  auto future = done.get_future();
  struct Step {
    Executor loop;
    std::promise<std::thread::id>* done;
    int left;
    void operator()() const {
      if (left == 0) return done->set_value(std::this_thread::get_id());
      boost::asio::dispatch(loop, Step{loop, done, left - 1});
    }
  };
  boost::asio::post(loop, Step{loop, &done, chain});
  ASSERT_EQ(future.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(future.get(), threadOfLoop(0));
}

TEST(RuntimeTests, WaitingForATaskOnALoopIsRefusedWithTheCallsName) {
  auto blocked = spawnTask([]() -> awaitable<std::string> {
    auto other = spawnTask([]() -> awaitable<int> { co_return 1; });
    try {
      (void)other.get();
    } catch (const std::logic_error& e) {
      co_return e.what();
    }
    co_return "";
  });
  EXPECT_EQ(blocked.get(), "Task::get() called on a pool thread");
}

#ifndef NDEBUG
TEST(RuntimeDeathTests, ABlockingCallOnALoopAbortsNamingTheCall) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto blockOnLoop = [] {
    std::promise<void> never;
    boost::asio::post(eventLoopExecutor(0), [] { PLATFORM_ASSERT_MAY_BLOCK("pam_authenticate"); });
    never.get_future().wait_for(10s);
  };
  EXPECT_DEATH(blockOnLoop(), "blocking call pam_authenticate made on event loop 0");
  // Off the loops the same call is allowed.
  PLATFORM_ASSERT_MAY_BLOCK("pam_authenticate");
}
#else
TEST(RuntimeDeathTests, ABlockingCallOnALoopAbortsNamingTheCall) {
  GTEST_SKIP() << "the blocking-call assertion is built only without NDEBUG";
}
#endif

TEST(RuntimeTests, AStrandOverAStrandIsThatStrandAndOnlyLoopsCarryNewOnes) {
  const auto outer = makeStrand(eventLoopExecutor(0));
  const Executor erased = outer;
  EXPECT_EQ(makeStrand(erased), outer);
  boost::asio::io_context own;
  EXPECT_NE(makeStrand(own.get_executor()), makeStrand(own.get_executor()));
  boost::asio::thread_pool pool(1);
  EXPECT_THROW((void)makeStrand(pool.get_executor()), std::invalid_argument);
  pool.join();
}
