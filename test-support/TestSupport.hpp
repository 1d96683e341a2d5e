// What tests share, each wait bounded so that a fault fails the test instead
// of hanging it:
//
//   testsupport::TemporaryDirectory dir;                 // removed at the end
//   testsupport::ScopedEnvironment env("QRAN_LOG", "all");
//   EXPECT_TRUE(testsupport::eventually([&] { return done.load(); }));
//   EXPECT_TRUE(testsupport::eventually([&] { return seen.size(); }, 3u));  // says what it saw last
//   auto value = testsupport::runAwaitable(makeValue());  // on the shared pool
//   testsupport::Collector<int> seen;  seen.add(1);  seen.waitFor(1);
#pragma once

#include <chrono>
#include <concepts>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "platform/concurrency/Runtime.hpp"

namespace testsupport {

/// A fresh directory under the temporary directory, removed with everything in it.
class TemporaryDirectory {
 public:
  explicit TemporaryDirectory(std::string_view prefix = "tavrin-test");
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] std::filesystem::path operator/(const std::filesystem::path& child) const { return path_ / child; }

 private:
  std::filesystem::path path_;
};

/// Sets (or with no value unsets) an environment variable for its lifetime,
/// then restores what was there.
class ScopedEnvironment {
 public:
  ScopedEnvironment(std::string name, std::optional<std::string> value);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

/// Polls `condition` until it holds or `limit` passes; returns whether it held.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::milliseconds(10000));

namespace detail {
/// The failure of an eventually() that never saw a matching value.
[[nodiscard]] ::testing::AssertionResult neverObserved(std::chrono::milliseconds limit, const std::string& expectation,
                                                       const std::string& lastObserved);

/// runAwaitable() for every result type: the spawn and the wait are compiled
/// once, here, rather than in every test for every type.
void runOnPool(boost::asio::awaitable<void> work, std::chrono::seconds limit);

// Kept in shared storage: a coroutine that outlives its wait may still store.
template <typename T>
boost::asio::awaitable<void> storeResult(boost::asio::awaitable<T> work, std::shared_ptr<std::optional<T>> result) {
  result->emplace(co_await std::move(work));
}
}  // namespace detail

/// Polls `observe()` until its value matches `expected` (a value, or a
/// GoogleTest matcher such as ::testing::Ge(4)) or `limit` passes. A failure
/// says what was waited for and the value last observed:
///
///   EXPECT_TRUE(eventually([&] { return calls.load(); }, ::testing::Ge(4)));
///   //   Actual: false (waited 10000 ms for a value that is >= 4; last observed: 2)
template <typename Observe, typename Expected, typename Value = std::decay_t<std::invoke_result_t<Observe&>>>
  requires(std::convertible_to<const Expected&, ::testing::Matcher<const Value&>>)
::testing::AssertionResult eventually(Observe observe, const Expected& expected,
                                      std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
  const ::testing::Matcher<const Value&> matcher = expected;
  std::optional<Value> last;
  const bool matched = eventually(
      [&] {
        last.emplace(observe());
        return matcher.Matches(*last);
      },
      limit);
  if (matched) return ::testing::AssertionSuccess();
  std::ostringstream expectation;
  matcher.DescribeTo(&expectation);
  return detail::neverObserved(limit, expectation.str(), ::testing::PrintToString(*last));
}

/// Runs a coroutine on the shared pool and waits for it (at most `limit`);
/// its exception, if any, is rethrown here.
template <typename T>
T runAwaitable(boost::asio::awaitable<T> work, std::chrono::seconds limit = std::chrono::seconds(30)) {
  if constexpr (std::is_void_v<T>) {
    detail::runOnPool(std::move(work), limit);
  } else {
    auto result = std::make_shared<std::optional<T>>();
    detail::runOnPool(detail::storeResult(std::move(work), result), limit);
    return std::move(**result);
  }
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
  [[nodiscard]] std::vector<T> values() {
    std::lock_guard guard(lock_);
    return values_;
  }
  [[nodiscard]] std::size_t size() {
    std::lock_guard guard(lock_);
    return values_.size();
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<T> values_;
};

// Files as text.
[[nodiscard]] std::string readText(const std::filesystem::path& file);
void writeText(const std::filesystem::path& file, const std::string& text, unsigned mode = 0644);
/// The number of line feeds.
[[nodiscard]] std::size_t lineCount(const std::string& text);
/// `count` lines "line-<n>", each ended by a line feed.
[[nodiscard]] std::string numberedLines(std::size_t count, std::size_t from = 0);

// Memory.
/// This process's resident memory in bytes (/proc/self/statm).
[[nodiscard]] long residentBytes();
/// False under AddressSanitizer, whose quarantine keeps freed memory
/// resident, and under ThreadSanitizer, whose shadow and history of every
/// page touched stay resident: a bound on memory growth holds only in other
/// builds.
[[nodiscard]] constexpr bool residentGrowthIsBounded() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return false;
#else
  return true;
#endif
}

}  // namespace testsupport
