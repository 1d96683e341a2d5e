#include "platform/concurrency/StartOperation.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/concurrency/Task.hpp"

using boost::asio::awaitable;
using platform::concurrency::OneShot;
using platform::concurrency::poolExecutor;
using platform::concurrency::runBlocking;
using platform::concurrency::startOperation;

namespace {

// Waits for `gate`, then says it ran and answers `value`.
awaitable<int> gatedValue(OneShot<void> gate, std::shared_ptr<std::atomic<bool>> ran, int value) {
  co_await gate.wait();
  ran->store(true);
  co_return value;
}

awaitable<void> failing() {
  throw std::runtime_error("started operation failed");
  co_return;
}

}  // namespace

TEST(StartOperationTests, RunsBesideTheCallerAndGivesItsValueOrErrorWhenAwaited) {
  // The operation goes on while the caller does something else, without
  // being awaited: it ends before the caller waits for it.
  OneShot<void> gate;
  auto ran = std::make_shared<std::atomic<bool>>(false);
  auto started = startOperation(poolExecutor(), gatedValue(gate, ran, 7));
  EXPECT_FALSE(ran->load());
  gate.resume();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!ran->load() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  EXPECT_TRUE(ran->load());
  EXPECT_EQ(runBlocking([started]() -> awaitable<int> { co_return co_await started.wait(); }), 7);

  auto failed = startOperation(poolExecutor(), failing());
  try {
    runBlocking([failed]() -> awaitable<void> { co_await failed.wait(); });
    ADD_FAILURE() << "the operation's error was not rethrown";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "started operation failed");
  }
}
