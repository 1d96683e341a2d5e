// An operation of a network object that runs on the object's strand and
// completes a coroutine waiting on any executor.
//
//   co_return co_await detail::onStrand<std::size_t>(strand_, [self](detail::Done<std::size_t> done) {
//     // on the strand: start the socket operation; later, on the strand:
//     done.succeed(n);   // or done.fail(error)
//   });
//
// The start runs at once when the caller already is on the strand (or the
// strand is idle and the caller on a pool thread), else through the strand.
// The waiter resumes inline when its executor can run it right there (a
// coroutine on the same strand), else through its executor; an operation
// that ends inside its start resumes its waiter once the running handler has
// returned, on the same pool thread: a request that stays on one thread
// never wakes another. A cancellation of the waiting task
// reaches the canceller that the operation installs, on the strand.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/concurrency/Runtime.hpp"

namespace platform::network::detail {

template <typename R>
struct OperationState {
  using Signature = void(std::exception_ptr, R);

  boost::asio::any_io_executor executor;
  std::optional<boost::asio::any_completion_handler<Signature>> handler;
  std::function<void()> canceller;  // on the strand
  bool finished = false;            // on the strand
  bool starting = false;            // inside the start: a finish then must not resume inline
};

/// The completion side of one operation; copies share it. Call on the strand only.
template <typename R>
class Done {
 public:
  explicit Done(std::shared_ptr<OperationState<R>> state) : state_(std::move(state)) {}

  void succeed(R value) const { finish(nullptr, std::move(value)); }
  void fail(std::exception_ptr error) const { finish(std::move(error), R{}); }
  template <typename E>
  void fail(E error) const {
    finish(std::make_exception_ptr(std::move(error)), R{});
  }
  [[nodiscard]] bool isFinished() const { return state_->finished; }
  /// What a cancellation of the waiting task does (it usually fails the operation).
  void setCanceller(std::function<void()> canceller) const {
    if (!state_->finished) state_->canceller = std::move(canceller);
  }
  friend bool operator==(const Done& a, const Done& b) { return a.state_ == b.state_; }

 private:
  void finish(std::exception_ptr error, R value) const {
    auto& state = *state_;
    if (state.finished) return;
    state.finished = true;
    state.canceller = nullptr;
    auto handler = std::move(*state.handler);
    state.handler.reset();
    auto resume = [handler = std::move(handler), error = std::move(error), value = std::move(value)]() mutable {
      std::move(handler)(std::move(error), std::move(value));
    };
    if (state.starting && platform::concurrency::isPoolThread()) {
      // Not inside the start: once the handler running now has returned, on
      // this thread. Deferred onto the waiter's executor instead, it would
      // wait behind the start on a strand that runs it, and the strand hands
      // such work to another thread, woken for it.
      auto executor = state.executor;
      boost::asio::defer(platform::concurrency::poolExecutor(),
                         [executor = std::move(executor), resume = std::move(resume)]() mutable {
                           boost::asio::dispatch(executor, std::move(resume));
                         });
    } else if (state.starting) {
      boost::asio::defer(state.executor, std::move(resume));
    } else {
      boost::asio::dispatch(state.executor, std::move(resume));
    }
  }
  std::shared_ptr<OperationState<R>> state_;
};

template <typename R, typename Start>
boost::asio::awaitable<R> onStrand(const platform::concurrency::Strand& strand, Start start) {
  auto state = std::make_shared<OperationState<R>>();
  // Named, not a temporary: g++ 12 destroys closure temporaries of a co_await expression twice.
  auto initiation = [state, strand, start = std::move(start)](auto handler) mutable {
    state->executor = boost::asio::get_associated_executor(handler);
    auto slot = boost::asio::get_associated_cancellation_slot(handler);
    state->handler.emplace(std::move(handler));
    if (slot.is_connected()) {
      std::weak_ptr<OperationState<R>> weak = state;
      slot.assign([weak, strand](boost::asio::cancellation_type) {
        boost::asio::post(strand, [weak] {
          auto s = weak.lock();
          if (!s || s->finished || !s->canceller) return;
          auto cancel = std::move(s->canceller);
          s->canceller = nullptr;
          cancel();
        });
      });
    }
    boost::asio::dispatch(strand, [state, start = std::move(start)]() mutable {
      state->starting = true;
      start(Done<R>(state));
      state->starting = false;
    });
  };
  auto result = co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable),
                                                     typename OperationState<R>::Signature>(std::move(initiation),
                                                                                            boost::asio::use_awaitable);
  // On the waiting task's own executor again: the slot may be cleared safely.
  auto cancellation = co_await boost::asio::this_coro::cancellation_state;
  cancellation.slot().clear();
  co_return result;
}

}  // namespace platform::network::detail
