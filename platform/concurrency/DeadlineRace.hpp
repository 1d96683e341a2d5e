// Racing an operation against a deadline. The race returns the operation's
// value, or at the deadline runs `onTimeout` and throws the timeout error;
// cancelling the caller's task ends the race at once with CancellationError.
//
// The race returns at the deadline WITHOUT waiting for the operation: the
// operation runs as an independent task, is cancelled when the race is
// decided, and its late result is dropped. Work that must stop at the
// deadline is stopped by `onTimeout` (for example by closing the socket).
// A race costs one task, one alarm on the clock and one continuation.
//
//   DeadlineRaceOptions options;
//   options.timeoutError = [] { return std::make_exception_ptr(MyTimeout()); };
//   options.onTimeout = [conn] { conn->cancel(); };
//   auto op = [conn]() -> awaitable<Reply> { co_return co_await conn->exchange(); };
//   auto reply = co_await raceDeadline(ContinuousClock::now() + 10s, op, options);
//
// g++ 12: name a lambda that captures by value before passing it here
// inside a co_await expression.
#pragma once

#include <concepts>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "platform/concurrency/Clocks.hpp"
#include "platform/concurrency/OneShot.hpp"
#include "platform/concurrency/Runtime.hpp"
#include "platform/concurrency/Task.hpp"
#include "platform/foundation/Error.hpp"

namespace platform::concurrency {

struct DeadlineRaceOptions {
  /// Runs once, on a pool thread, when the deadline decides the race: after
  /// the operation's task was cancelled, before the caller resumes.
  std::function<void()> onTimeout;
  /// Makes the error thrown at the deadline; required. Called only when the
  /// deadline decides the race, never after the operation's value did.
  std::function<std::exception_ptr()> timeoutError;
  /// The clock to read and schedule on; the continuous clock when empty.
  std::shared_ptr<SleepClock> clock;
  /// The strand the operation's task runs on (an actor's, a connection's);
  /// a new strand on the pool when empty.
  std::optional<Strand> operationStrand;
};

namespace detail {

template <typename T>
using RaceValue = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

/// The one-shot meeting point of a race: the first resolution wins, cancels
/// the operation's task and the alarm, runs its action and resumes the caller.
template <typename V>
class RaceGate {
 public:
  explicit RaceGate(OneShot<V> continuation) : continuation_(std::move(continuation)) {}

  /// Keeps what to cancel on resolution; cancels it at once when the race is already decided.
  void attach(Task<void> task, std::shared_ptr<SleepAlarm> alarm, std::shared_ptr<SleepClock> clock) {
    {
      std::lock_guard guard(lock_);
      if (!resolved_) {
        task_ = std::move(task);
        alarm_ = std::move(alarm);
        clock_ = std::move(clock);
        return;
      }
    }
    task.cancel();
    if (alarm) alarm->cancel();
  }

  /// True when this call decided the race. The operation's own resolution
  /// (`byOperation`) leaves its ending task alone. `makeError`, when given,
  /// makes the error only once this call has decided the race: a caller that
  /// already resumed may have let go of what it uses.
  bool resolve(std::optional<V> value, std::exception_ptr error, const std::function<void()>* action,
               bool byOperation = false, const std::function<std::exception_ptr()>* makeError = nullptr) {
    Task<void> task;
    std::shared_ptr<SleepAlarm> alarm;
    std::shared_ptr<SleepClock> clock;
    {
      std::lock_guard guard(lock_);
      if (resolved_) return false;
      resolved_ = true;
      task = std::move(task_);
      alarm = std::move(alarm_);
      clock = std::move(clock_);
    }
    if (makeError) error = (*makeError)();
    if (!byOperation) task.cancel();
    if (alarm) alarm->cancel();
    if (action && *action) (*action)();
    if (error) {
      continuation_.resumeThrowing(std::move(error));
    } else {
      continuation_.resume(std::move(*value));
    }
    return true;
  }

 private:
  std::mutex lock_;
  bool resolved_ = false;
  OneShot<V> continuation_;
  Task<void> task_;
  std::shared_ptr<SleepAlarm> alarm_;
  std::shared_ptr<SleepClock> clock_;  // keeps the alarm's clock alive
};

}  // namespace detail

/// Races `operation()` (a callable returning awaitable<T>) against
/// `deadline`, which is used unchanged even when it has passed.
template <typename F>
  requires std::invocable<F&>
auto raceDeadline(ContinuousInstant deadline, F operation, DeadlineRaceOptions options) -> std::invoke_result_t<F&> {
  using T = typename std::invoke_result_t<F&>::value_type;
  using V = detail::RaceValue<T>;
  if (!options.timeoutError) throw std::logic_error("raceDeadline needs a timeout error");

  auto clock = options.clock ? options.clock : continuousSleepClock();
  OneShot<V> continuation;
  auto gate = std::make_shared<detail::RaceGate<V>>(continuation);

  auto body = [gate, operation = std::move(operation)]() mutable -> boost::asio::awaitable<void> {
    std::optional<V> value;
    std::exception_ptr error;
    try {
      if constexpr (std::is_void_v<T>) {
        co_await operation();
        value.emplace();
      } else {
        value.emplace(co_await operation());
      }
    } catch (...) {
      error = std::current_exception();
    }
    gate->resolve(std::move(value), std::move(error), nullptr, true);
  };
  auto task = options.operationStrand ? Task<void>::spawnOnStrand(*options.operationStrand, std::move(body))
                                      : Task<void>::spawn(std::move(body));
  auto fire = [gate, onTimeout = std::move(options.onTimeout), timeoutError = std::move(options.timeoutError)] {
    gate->resolve(std::nullopt, nullptr, &onTimeout, false, &timeoutError);
  };
  auto alarm = clock->schedule(deadline, std::move(fire));
  gate->attach(std::move(task), std::move(alarm), clock);

  auto onCancellation = [gate] {
    gate->resolve(std::nullopt, std::make_exception_ptr(platform::foundation::CancellationError()), nullptr);
  };
  if constexpr (std::is_void_v<T>) {
    co_await continuation.wait(std::move(onCancellation));
  } else {
    co_return co_await continuation.wait(std::move(onCancellation));
  }
}

}  // namespace platform::concurrency
