// Running an operation on an actor's strand and awaiting its result. The
// operation runs as a task of its own on the strand, so it interleaves with
// the actor's other operations only at its awaits; a cancellation of the
// caller is passed on to it.
//
// g++ 12 destroys a capturing lambda written inside a co_await expression
// twice: name it first, then pass it.
//
//   auto op = [self = shared_from_this()]() -> awaitable<int> { co_return self->n_; };
//   co_return co_await runOn(strand_, std::move(op));
//
//   class Server : public std::enable_shared_from_this<Server> {
//     Strand strand_ = makeStrand();
//    public:
//     awaitable<int> count() {   // not a coroutine itself: the lambda is no co_await temporary
//       return runOn(strand_, [self = shared_from_this()]() -> awaitable<int> { co_return self->n_; });
//     }
//   };
#pragma once

#include <concepts>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "platform/concurrency/Runtime.hpp"
#include "platform/concurrency/Task.hpp"

namespace platform::concurrency {

/// Runs `body()` (a callable returning awaitable<T>) on `executor` and returns its value or rethrows.
template <typename F>
  requires std::invocable<F&>
auto runOn(Executor executor, F body) -> std::invoke_result_t<F&> {  // by value: the coroutine starts later
  using T = typename std::invoke_result_t<F&>::value_type;
  auto task = Task<T>::spawn(executor, std::move(body));
  if constexpr (std::is_void_v<T>) {
    co_await task.valuePropagatingCancellation();
  } else {
    co_return co_await task.valuePropagatingCancellation();
  }
}

/// Starts `body()` on `executor` and does not wait for it.
template <typename F>
  requires std::invocable<F&>
void spawnDetached(const Executor& executor, F body) {
  (void)spawnTask(executor, std::move(body));
}

}  // namespace platform::concurrency
