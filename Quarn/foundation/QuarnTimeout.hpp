// Racing an operation against a deadline on the continuous clock. The race
// returns the operation's value, or at the deadline runs `onTimeout` and
// throws the timeout error (QuarnError::timeout() unless told otherwise);
// cancelling the caller's task ends the race at once with CancellationError.
// It is the platform's deadline race (platform/concurrency/DeadlineRace.hpp)
// with the library's timeout error.
//
// The race returns at the deadline WITHOUT waiting for the operation: the
// operation runs as an independent task, is cancelled when the race is
// decided, and its late result is dropped. Work that must stop at the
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
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "Quarn/foundation/QuarnError.hpp"
#include "platform/concurrency/Clocks.hpp"
#include "platform/concurrency/DeadlineRace.hpp"

namespace quarn {

struct QuarnTimeoutOptions {
  /// Runs once, on the timer's thread, when the deadline decides the race.
  std::function<void()> onTimeout;
  /// Makes the error thrown at the deadline; QuarnError::timeout() when empty.
  std::function<std::exception_ptr()> timeoutError;
  /// The clock to read and sleep on; the continuous clock when empty.
  std::shared_ptr<platform::concurrency::SleepClock> clock;
  /// The strand the operation runs on; a new strand on the pool when empty.
  std::optional<platform::concurrency::Strand> operationStrand;
};

/// Races `operation()` against `deadline` (used unchanged, even when past).
template <typename F>
  requires std::invocable<F&>
auto withQuarnThrowingDeadline(platform::concurrency::ContinuousInstant deadline, F operation,
                               QuarnTimeoutOptions options = {}) -> std::invoke_result_t<F&> {
  platform::concurrency::DeadlineRaceOptions race;
  race.onTimeout = std::move(options.onTimeout);
  race.timeoutError = options.timeoutError ? std::move(options.timeoutError)
                                           : [] { return std::make_exception_ptr(QuarnError::timeout()); };
  race.clock = std::move(options.clock);
  race.operationStrand = std::move(options.operationStrand);
  return platform::concurrency::raceDeadline(deadline, std::move(operation), std::move(race));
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
