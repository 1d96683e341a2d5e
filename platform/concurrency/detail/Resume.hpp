// Resuming a suspended coroutine's completion handler: always through the
// waiter's own executor, never inline on the resuming thread. The resume is
// deferred (a continuation): resumed from a pool thread, the waiter runs on
// that same thread once the current handler returns, instead of waking
// another thread for it. A waiter on a strand or a loop of the runtime is
// queued there directly, without the type-erased executor's wrapper around
// the handler.
#pragma once

#include <tuple>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/strand.hpp>

#include "platform/concurrency/detail/LoopExecutor.hpp"

namespace platform::concurrency::detail {

/// A suspended waiter: its type-erased handler and the executor it resumes on.
template <typename Signature>
struct Waiter {
  template <typename Handler>
  explicit Waiter(Handler&& h)
      : executor(boost::asio::get_associated_executor(h)), handler(std::forward<Handler>(h)) {}
  boost::asio::any_io_executor executor;
  boost::asio::any_completion_handler<Signature> handler;
};

template <typename Signature, typename... Args>
void resumeThroughExecutor(Waiter<Signature>&& waiter, Args&&... args) {
  auto resume = [h = std::move(waiter.handler), a = std::make_tuple(std::forward<Args>(args)...)]() mutable {
    std::apply([&](auto&&... xs) { std::move(h)(std::move(xs)...); }, std::move(a));
  };
  if (const auto* strand = waiter.executor.template target<boost::asio::strand<LoopExecutor>>()) {
    boost::asio::defer(*strand, std::move(resume));
  } else if (const auto* loop = waiter.executor.template target<LoopExecutor>()) {
    boost::asio::defer(*loop, std::move(resume));
  } else {
    boost::asio::defer(waiter.executor, std::move(resume));
  }
}

template <typename Signature, typename Handler, typename... Args>
void resumeHandlerThroughExecutor(Handler&& handler, Args&&... args) {
  resumeThroughExecutor(Waiter<Signature>(std::forward<Handler>(handler)), std::forward<Args>(args)...);
}

}  // namespace platform::concurrency::detail
