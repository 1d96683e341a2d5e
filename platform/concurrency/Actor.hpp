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
// In builds without NDEBUG, PLATFORM_ASSERT_ON_STRAND(strand_) at the top of
// an actor's private operation aborts with the call site when the operation
// runs anywhere but on the actor's strand.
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

namespace detail {
[[noreturn]] void strandViolation(const char* file, int line, const char* function);
}  // namespace detail

/// Whether the calling thread runs `executor`'s work now: for a strand (or
/// an executor holding one), whether it is inside that strand.
[[nodiscard]] bool isRunningIn(const Executor& executor);

#ifndef NDEBUG
#define PLATFORM_ASSERT_ON_STRAND(strand)                                                            \
  do {                                                                                               \
    if (!::platform::concurrency::isRunningIn(strand))                                               \
      ::platform::concurrency::detail::strandViolation(__FILE__, __LINE__, __func__);                \
  } while (false)
#else
#define PLATFORM_ASSERT_ON_STRAND(strand) ((void)0)
#endif

/// Runs `body()` (a callable returning awaitable<T>) as a task on
/// `executor` and returns its value or rethrows: on the strand itself when
/// `executor` is one, else on a new strand over it.
template <typename F>
  requires std::invocable<F&>
auto runOn(Executor executor, F body) -> std::invoke_result_t<F&> {  // by value: the coroutine starts later
  using T = typename std::invoke_result_t<F&>::value_type;
  // An actor's strand runs the task itself, so the operation is inside it.
  const auto* strand = executor.target<Strand>();
  auto task = strand ? Task<T>::spawnOnStrand(*strand, std::move(body)) : Task<T>::spawn(executor, std::move(body));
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
