// The bounded pool for blocking calls (a password check, a database call, a
// name look-up): they run there, never on the shared Asio pool and never on
// a thread of their own, and the awaiting coroutine resumes on its own
// executor when the call returns.
//
//   auto rows = co_await runBlockingWork([path] { return readRows(path); });
//
// The call is not interrupted: a cancellation of the awaiting task takes
// effect at its next sleep or check, once the call has returned, so work
// that must finish (a database commit) always does.
#pragma once

#include <cstddef>
#include <exception>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "platform/concurrency/OneShot.hpp"

namespace platform::concurrency {

/// Threads of the blocking-work pool; at most this many blocking calls run at once.
inline constexpr std::size_t blockingWorkThreadCount = 4;

/// The blocking-work pool; created on first use, never destroyed.
[[nodiscard]] boost::asio::thread_pool& blockingWorkPool();

/// Runs `body()` on the blocking-work pool and returns its value or rethrows its error.
template <typename F>
  requires std::invocable<F&>
auto runBlockingWork(F body) -> boost::asio::awaitable<std::invoke_result_t<F&>> {
  using T = std::invoke_result_t<F&>;
  if constexpr (std::is_void_v<T>) {
    OneShot<void> done;
    boost::asio::post(blockingWorkPool(), [done, body = std::move(body)]() mutable {
      try {
        body();
        done.resume();
      } catch (...) {
        done.resumeThrowing(std::current_exception());
      }
    });
    co_await done.wait();
  } else {
    OneShot<T> done;
    boost::asio::post(blockingWorkPool(), [done, body = std::move(body)]() mutable {
      try {
        done.resume(body());
      } catch (...) {
        done.resumeThrowing(std::current_exception());
      }
    });
    co_return co_await done.wait();
  }
}

}  // namespace platform::concurrency
