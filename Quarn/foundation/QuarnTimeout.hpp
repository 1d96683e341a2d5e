// Racing an operation against a deadline on the continuous clock. The race
// returns the operation's value, or at the deadline runs `onTimeout` and
// throws the timeout error (QuarnError::timeout() unless told otherwise);
// cancelling the caller's task ends the race at once with CancellationError.
//
// The race returns at the deadline WITHOUT waiting for the operation: the
// operation runs as an independent task on the pool, is cancelled when the
// race is decided, and its late result is dropped. Work that must stop at the
// deadline is stopped by `onTimeout` (for example by closing the socket).
//
//   auto reply = co_await withQuarnThrowingTimeout(std::chrono::seconds(10),
//       [conn]() -> awaitable<Reply> { co_return co_await conn->exchange(); },
//       {.onTimeout = [conn] { conn->cancel(); }});
//
// g++ 12: name a lambda that captures by value before passing it here
// inside a co_await expression (see platform/concurrency/Cancellation.hpp).
#pragma once

#include <chrono>
#include <concepts>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "Quarn/foundation/QuarnError.hpp"
#include "platform/concurrency/Clocks.hpp"
#include "platform/concurrency/OneShot.hpp"
#include "platform/concurrency/Task.hpp"
#include "platform/foundation/Error.hpp"

namespace quarn {

struct QuarnTimeoutOptions {
  /// Runs once, on the timer's task, when the deadline decides the race.
  std::function<void()> onTimeout;
  /// Makes the error thrown at the deadline; QuarnError::timeout() when empty.
  std::function<std::exception_ptr()> timeoutError;
  /// The clock to read and sleep on; the continuous clock when empty.
  std::shared_ptr<platform::concurrency::SleepClock> clock;
};

namespace detail {
template <typename T>
using RaceValue = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
}  // namespace detail

/// The one-shot meeting point of a race: the first resolution wins, cancels
/// the registered tasks, runs its action and resumes the waiting caller.
template <typename T>
class QuarnAsyncTimeoutGate {
 public:
  struct Result {
    std::optional<T> value;
    std::exception_ptr error;
  };

  explicit QuarnAsyncTimeoutGate(platform::concurrency::OneShot<T> continuation)
      : continuation_(std::move(continuation)) {}

  /// Keeps the tasks to cancel on resolution; cancels them at once when the race is already decided.
  void registerTasks(std::vector<platform::concurrency::Task<void>> tasks) {
    {
      std::lock_guard guard(lock_);
      if (!isResolved_) {
        tasks_ = std::move(tasks);
        return;
      }
    }
    for (auto& task : tasks) task.cancel();
  }

  /// True when this call decided the race.
  bool resolve(Result result, const std::function<void()>& onResolve) {
    std::optional<platform::concurrency::OneShot<T>> continuation;
    std::vector<platform::concurrency::Task<void>> tasks;
    {
      std::lock_guard guard(lock_);
      if (isResolved_ || !continuation_) return false;
      isResolved_ = true;
      continuation = std::move(continuation_);
      continuation_.reset();
      tasks.swap(tasks_);
    }
    for (auto& task : tasks) task.cancel();
    if (onResolve) onResolve();
    if (result.error) {
      continuation->resumeThrowing(std::move(result.error));
    } else {
      continuation->resume(std::move(*result.value));
    }
    return true;
  }

  [[nodiscard]] bool isResolved() const {
    std::lock_guard guard(lock_);
    return isResolved_;
  }

 private:
  mutable std::mutex lock_;
  std::optional<platform::concurrency::OneShot<T>> continuation_;
  std::vector<platform::concurrency::Task<void>> tasks_;
  bool isResolved_ = false;
};

/// Carries a cancellation of the caller to the gate, whichever comes first.
template <typename T>
class QuarnAsyncTimeoutCancellationRelay {
 public:
  void attach(std::shared_ptr<QuarnAsyncTimeoutGate<T>> gate) {
    {
      std::lock_guard guard(lock_);
      if (!isCancelled_) {
        gate_ = std::move(gate);
        return;
      }
    }
    gate->resolve({std::nullopt, std::make_exception_ptr(platform::foundation::CancellationError())}, nullptr);
  }

  void cancel() {
    std::shared_ptr<QuarnAsyncTimeoutGate<T>> gate;
    {
      std::lock_guard guard(lock_);
      isCancelled_ = true;
      gate = gate_;
    }
    if (gate) gate->resolve({std::nullopt, std::make_exception_ptr(platform::foundation::CancellationError())}, nullptr);
  }

 private:
  std::mutex lock_;
  std::shared_ptr<QuarnAsyncTimeoutGate<T>> gate_;
  bool isCancelled_ = false;
};

/// Races `operation()` against `deadline` (used unchanged, even when past).
template <typename F>
  requires std::invocable<F&>
auto withQuarnThrowingDeadline(platform::concurrency::ContinuousInstant deadline, F operation,
                               QuarnTimeoutOptions options = {}) -> std::invoke_result_t<F&> {
  using T = typename std::invoke_result_t<F&>::value_type;
  using V = detail::RaceValue<T>;
  using Gate = QuarnAsyncTimeoutGate<V>;

  auto clock = options.clock ? options.clock : platform::concurrency::continuousSleepClock();
  auto relay = std::make_shared<QuarnAsyncTimeoutCancellationRelay<V>>();
  platform::concurrency::OneShot<V> continuation;
  auto gate = std::make_shared<Gate>(continuation);
  relay->attach(gate);

  auto operationBody = [gate, operation = std::move(operation)]() mutable -> boost::asio::awaitable<void> {
    typename Gate::Result result;
    try {
      if constexpr (std::is_void_v<T>) {
        co_await operation();
        result.value.emplace();
      } else {
        result.value.emplace(co_await operation());
      }
    } catch (...) {
      result.error = std::current_exception();
    }
    gate->resolve(std::move(result), nullptr);
  };
  auto timeoutBody = [gate, clock, deadline, onTimeout = std::move(options.onTimeout),
                      timeoutError = std::move(options.timeoutError)]() -> boost::asio::awaitable<void> {
    bool interrupted = false;
    try {
      co_await clock->sleepUntil(deadline);
    } catch (...) {
      interrupted = true;
    }
    if (!interrupted) {
      std::exception_ptr error =
          timeoutError ? timeoutError() : std::make_exception_ptr(QuarnError::timeout());
      gate->resolve({std::nullopt, std::move(error)}, onTimeout);
    }
  };
  auto operationTask = platform::concurrency::Task<void>::spawn(std::move(operationBody));
  auto timeoutTask = platform::concurrency::Task<void>::spawn(std::move(timeoutBody));
  gate->registerTasks({operationTask, timeoutTask});

  std::function<void()> onCancellation = [relay] { relay->cancel(); };
  if constexpr (std::is_void_v<T>) {
    co_await continuation.wait(std::move(onCancellation));
  } else {
    co_return co_await continuation.wait(std::move(onCancellation));
  }
}

/// The same race with a duration from now; durations below 1 ms become 1 ms.
template <typename F>
  requires std::invocable<F&>
auto withQuarnThrowingTimeout(platform::concurrency::ContinuousClock::duration duration, F operation,
                              QuarnTimeoutOptions options = {}) -> std::invoke_result_t<F&> {
  if (duration < std::chrono::milliseconds(1)) duration = std::chrono::milliseconds(1);
  auto clock = options.clock ? options.clock : platform::concurrency::continuousSleepClock();
  auto deadline = clock->now() + duration;
  return withQuarnThrowingDeadline(deadline, std::move(operation), std::move(options));
}

/// The same race, built from named values only. Call this from inside a
/// coroutine: g++ 12 destroys by-value temporaries of a call made in a
/// coroutine body twice, so the coroutine must pass nothing but lvalues.
template <typename F>
  requires std::invocable<F&>
auto makeQuarnThrowingTimeout(platform::concurrency::ContinuousClock::duration duration, const F& operation,
                              QuarnTimeoutOptions& options) -> std::invoke_result_t<F&> {
  return withQuarnThrowingTimeout(duration, operation, std::move(options));
}

}  // namespace quarn
