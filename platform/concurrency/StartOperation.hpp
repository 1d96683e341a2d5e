// Work started now and awaited later: an awaitable that runs beside the
// caller's own work (a read of the next chunk while this one is sent),
// without a strand or a task handle of its own, resuming a one-shot
// continuation with its value or error.
//
//   auto read = startOperation(poolExecutor(), readChunk(source, offset));
//   co_await send(current);
//   auto next = co_await read.wait();
#pragma once

#include <exception>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>

#include "platform/concurrency/OneShot.hpp"
#include "platform/concurrency/Runtime.hpp"

namespace platform::concurrency {

/// Starts `operation` at once on `executor` and returns the continuation that
/// its value or error resumes, to be awaited later: work that runs beside
/// the caller's own (a read of the next chunk while this one is sent),
/// without a strand or a handle of its own. Nothing cancels it, and it keeps
/// what it uses only as its own parameters hold it: the caller awaits it
/// before letting go of the rest.
template <typename T>
OneShot<T> startOperation(const Executor& executor, boost::asio::awaitable<T> operation) {
  OneShot<T> done;
  if constexpr (std::is_void_v<T>) {
    boost::asio::co_spawn(executor, std::move(operation), [done](std::exception_ptr error) {
      if (error)
        done.resumeThrowing(std::move(error));
      else
        done.resume();
    });
  } else {
    boost::asio::co_spawn(executor, std::move(operation), [done](std::exception_ptr error, T value) {
      if (error)
        done.resumeThrowing(std::move(error));
      else
        done.resume(std::move(value));
    });
  }
  return done;
}

}  // namespace platform::concurrency
