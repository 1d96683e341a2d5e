// Running an operation on an actor's strand and awaiting its result. The
// operation runs as a coroutine of its own on the strand, so it interleaves with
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
//
// A public member that only hops onto the strand hands the actor, the
// operation and its arguments to runOn, which keeps the actor alive until
// the operation ends:
//
//   awaitable<void> Server::add(int n) { return runOn(strand_, shared_from_this(), &Server::addOnStrand, n); }
//   awaitable<int> Server::count() {
//     auto op = [](std::shared_ptr<Server> self) -> awaitable<int> { co_return self->n_; };
//     return runOn(strand_, shared_from_this(), std::move(op));
//   }
#pragma once

#include <concepts>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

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

namespace detail {

/// Ties an operation running on its strand to its caller: a cancellation of
/// the caller reaches the operation through `signal`, emitted on the strand
/// and only while the operation has not ended (so never into a coroutine
/// that is unwinding or gone).
struct OperationLink {
  explicit OperationLink(Strand s) : strand(std::move(s)) {}
  Strand strand;
  // Touched only on `strand`.
  boost::asio::cancellation_signal signal;
  bool ended = false;
  // A cancellation the caller had seen before the operation started; set
  // before the start, read at it.
  boost::asio::cancellation_type cancelledBeforeStart = boost::asio::cancellation_type::none;
};

/// The body of a call made from a coroutine of the body's own strand, run
/// in the caller's coroutine; as in every operation, the body sees a
/// cancellation through its awaits' own checks.
template <typename T>
boost::asio::awaitable<T> runInline(ErasedBody<T> body) {
  const bool throwing = co_await boost::asio::this_coro::throw_if_cancelled();
  co_await boost::asio::this_coro::throw_if_cancelled(false);
  std::optional<Stored<T>> value;
  std::exception_ptr failure;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await body();
      value.emplace();
    } else {
      value.emplace(co_await body());
    }
  } catch (...) {
    failure = std::current_exception();
  }
  co_await boost::asio::this_coro::throw_if_cancelled(throwing);
  if (failure) std::rethrow_exception(failure);
  if constexpr (!std::is_void_v<T>) co_return std::move(*value);
}

/// The operation behind runOn(), compiled once for each result type.
template <typename T>
boost::asio::awaitable<T> runOperationOn(Executor executor, ErasedBody<T> body) {
  const auto* given = executor.target<Strand>();
  if (given && given->running_in_this_thread() && (co_await boost::asio::this_coro::executor) == executor) {
    // Called from a coroutine of the strand itself: the body runs as part of
    // the caller, which waits for it anyway, and completes it in place.
    co_return co_await detail::runInline<T>(std::move(body));
  }
  auto link = detail::makeRecycledShared<detail::OperationLink>(given ? *given : makeStrand(executor));
  // Carried in an optional: the completion needs a default value for its
  // error path, which T need not have.
  using Held = detail::Stored<T>;
  auto guarded = [link, body = std::move(body)]() mutable -> boost::asio::awaitable<std::optional<Held>> {
    // As in every task, the body sees a cancellation through its awaits'
    // own checks, not by an exception at each await.
    co_await boost::asio::this_coro::throw_if_cancelled(false);
    if (link->cancelledBeforeStart != boost::asio::cancellation_type::none) link->signal.emit(link->cancelledBeforeStart);
    struct EndMark {
      detail::OperationLink& link;
      ~EndMark() { link.ended = true; }
    } mark{*link};
    if constexpr (std::is_void_v<T>) {
      co_await body();
      co_return Held{};
    } else {
      co_return co_await body();
    }
  };
  // Asio's own forwarding of the caller's cancellation into co_spawn can
  // emit into a finished coroutine's freed state; forward it here instead.
  auto callerState = co_await boost::asio::this_coro::cancellation_state;
  auto callerSlot = callerState.slot();
  link->cancelledBeforeStart = callerState.cancelled();
  if (callerSlot.is_connected()) {
    callerSlot.assign([link](boost::asio::cancellation_type type) {
      boost::asio::dispatch(link->strand, [link, type] {
        if (!link->ended) link->signal.emit(type);
      });
    });
  }
  auto token = boost::asio::bind_cancellation_slot(link->signal.slot(), boost::asio::use_awaitable);
  auto result = co_await boost::asio::co_spawn(link->strand, std::move(guarded), token);
  if (callerSlot.is_connected()) callerSlot.clear();
  if constexpr (!std::is_void_v<T>) co_return std::move(*result);
}

}  // namespace detail

/// Runs `body()` (a callable returning awaitable<T>) as a coroutine of its
/// own on `executor` and returns its value or rethrows: on the strand itself
/// when `executor` is one, else on a new strand over it. A cancellation of
/// the caller reaches the body's awaits; the caller resumes only once the
/// body has ended.
///
/// Called from a coroutine of the strand itself, the body runs as part of
/// the caller. Called on the strand's home loop, it starts at once on the
/// calling thread when the strand is free, and the caller resumes on its own
/// loop: an actor call on one loop costs no thread hand-off.
template <typename F>
  requires std::invocable<F&>
auto runOn(Executor executor, F body) -> std::invoke_result_t<F&> {  // nothing runs until it is awaited
  using T = typename std::invoke_result_t<F&>::value_type;
  return detail::runOperationOn<T>(std::move(executor), detail::ErasedBody<T>(std::move(body)));
}

/// Runs `operation(self, args...)` as runOn(executor, body) runs a body:
/// `operation` is a member function of the actor or a callable that takes
/// the actor's pointer first. The actor and the arguments (taken by value)
/// are held until the operation ends, so a member may take its arguments by
/// reference as well as by value (they are moved into it: the body runs once).
template <typename Self, typename Operation, typename... Args>
  requires std::invocable < Operation&, std::shared_ptr<Self>
&, Args&&... > auto runOn(Executor executor, std::shared_ptr<Self> self, Operation operation, Args... args)
                   -> std::invoke_result_t<Operation&, std::shared_ptr<Self>&, Args&&...> {
  auto body = [self = std::move(self), operation = std::move(operation), ... args = std::move(args)]() mutable {
    return std::invoke(operation, self, std::move(args)...);
  };
  return runOn(std::move(executor), std::move(body));
}

/// Starts `body()` on `executor` and does not wait for it.
template <typename F>
  requires std::invocable<F&>
void spawnDetached(const Executor& executor, F body) {
  (void)spawnTask(executor, std::move(body));
}

}  // namespace platform::concurrency
