// Cooperative cancellation inside our coroutines. A task is cancelled by its
// handle (Task::cancel()); the coroutine learns of it here, from sleeps, and
// from the operations it awaits. Asio's throw-on-next-await is off in our
// tasks, so a cancelled task can still await its clean-up.
//
//   co_await platform::concurrency::checkCancellation();   // throws CancellationError
//   bool cancelled = co_await platform::concurrency::isCancelled();
//
// g++ 12 mis-compiles a co_await inside a condition or a boolean
// expression, and destroys closure temporaries of a co_await expression
// twice: await into a named variable first, and name lambdas with captures
// before passing them to a coroutine inside co_await.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include "platform/foundation/Error.hpp"

namespace platform::concurrency {

/// Whether the current coroutine's task has been cancelled.
inline boost::asio::awaitable<bool> isCancelled() {
  auto state = co_await boost::asio::this_coro::cancellation_state;
  co_return state.cancelled() != boost::asio::cancellation_type::none;
}

/// Throws platform::foundation::CancellationError when the current task has been cancelled.
inline boost::asio::awaitable<void> checkCancellation() {
  // One frame, not two: it runs on every receive and send of a connection.
  auto state = co_await boost::asio::this_coro::cancellation_state;
  if (state.cancelled() != boost::asio::cancellation_type::none) throw platform::foundation::CancellationError();
}

}  // namespace platform::concurrency
