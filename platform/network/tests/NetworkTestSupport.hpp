// Running coroutines and waiting for callbacks in the network tests, each
// wait bounded so that a fault fails the test instead of hanging it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "platform/concurrency/Runtime.hpp"

namespace platform::network::test_support {

/// Runs a coroutine on the shared pool and waits for it (at most `limit`).
template <typename T>
T runAwaitable(boost::asio::awaitable<T> work, std::chrono::seconds limit = std::chrono::seconds(20)) {
  auto future = boost::asio::co_spawn(platform::concurrency::poolExecutor(), std::move(work), boost::asio::use_future);
  if (future.wait_for(limit) != std::future_status::ready) throw std::runtime_error("coroutine did not finish");
  return future.get();
}

/// Collects values from callbacks on any thread; waits for a count with a limit.
template <typename T>
class Collector {
 public:
  void add(T value) {
    std::lock_guard guard(lock_);
    values_.push_back(std::move(value));
    changed_.notify_all();
  }
  /// True when at least `count` values arrived within `limit`.
  bool waitFor(std::size_t count, std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, limit, [&] { return values_.size() >= count; });
  }
  /// True when a value matching `predicate` arrived within `limit`.
  template <typename P>
  bool waitUntil(P predicate, std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, limit, [&] {
      for (const auto& v : values_)
        if (predicate(v)) return true;
      return false;
    });
  }
  std::vector<T> values() {
    std::lock_guard guard(lock_);
    return values_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<T> values_;
};

}  // namespace platform::network::test_support
