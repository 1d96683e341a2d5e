// A one-shot continuation: one coroutine waits, and the first resume (with a
// value or an error, from any thread) wins; later resumes are ignored. The
// waiter is resumed through its own executor, never inline on the resuming
// thread. A resume that comes before the wait is kept and delivered on wait.
//
//   OneShot<int> shot;
//   someCallback([shot](int v) { shot.resume(v); });
//   int v = co_await shot.wait();
//
// Copies share one continuation. wait() may be awaited once.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/concurrency/detail/Recycled.hpp"
#include "platform/concurrency/detail/Resume.hpp"

namespace platform::concurrency {

namespace detail {

template <typename T>
struct Outcome {
  std::optional<T> value;
  std::exception_ptr error;
};

template <typename T>
struct OneShotState {
  using Handler = Waiter<void(Outcome<T>)>;

  std::mutex lock;
  bool resumed = false;
  bool waited = false;
  std::optional<Outcome<T>> pending;
  std::optional<Handler> waiter;
  std::function<void()> onCancellation;

  bool resume(Outcome<T> outcome) {
    std::optional<Handler> handler;
    {
      std::lock_guard guard(lock);
      if (resumed) return false;
      resumed = true;
      onCancellation = nullptr;
      if (waiter) {
        handler = std::move(waiter);
        waiter.reset();
      } else {
        pending = std::move(outcome);
        return true;
      }
    }
    resumeThroughExecutor(std::move(*handler), std::move(outcome));
    return true;
  }

  void cancellationArrived() {
    std::function<void()> action;
    {
      std::lock_guard guard(lock);
      if (resumed) return;
      action = std::move(onCancellation);
      onCancellation = nullptr;
    }
    if (action) action();
  }
};

}  // namespace detail

template <typename T>
class OneShot {
  static_assert(!std::is_void_v<T>, "use OneShot<void>");

 public:
  OneShot() : state_(detail::makeRecycledShared<detail::OneShotState<T>>()) {}

  /// Resumes the waiter with `value`; false when it was already resumed.
  bool resume(T value) const { return state_->resume({std::move(value), nullptr}); }
  /// Resumes the waiter by throwing `error`; false when it was already resumed.
  bool resumeThrowing(std::exception_ptr error) const { return state_->resume({std::nullopt, std::move(error)}); }
  template <typename E>
    requires std::is_base_of_v<std::exception, std::decay_t<E>>
  bool resumeThrowing(E&& error) const {
    return resumeThrowing(std::make_exception_ptr(std::forward<E>(error)));
  }
  [[nodiscard]] bool isResumed() const {
    std::lock_guard guard(state_->lock);
    return state_->resumed;
  }

  /// Suspends until the first resume. `onCancellation`, when given, runs once
  /// if the waiting task is cancelled before the resume (at once when it
  /// already was); it usually resumes this continuation with an error.
  boost::asio::awaitable<T> wait(std::function<void()> onCancellation = {}) const {
    auto state = state_;
    {
      std::lock_guard guard(state->lock);
      if (state->waited) throw std::logic_error("OneShot awaited twice");
      state->waited = true;
      if (!state->resumed) state->onCancellation = std::move(onCancellation);
    }
    auto cancelState = co_await boost::asio::this_coro::cancellation_state;
    if (cancelState.cancelled() != boost::asio::cancellation_type::none) state->cancellationArrived();

    // Named, not a temporary: g++ 12 destroys closure temporaries of a
    // co_await expression twice.
    auto initiation = [state](auto handler) {
          auto slot = boost::asio::get_associated_cancellation_slot(handler);
          std::optional<detail::Outcome<T>> ready;
          {
            std::lock_guard guard(state->lock);
            if (state->pending) {
              ready = std::move(state->pending);
              state->pending.reset();
            } else {
              state->waiter.emplace(std::move(handler));
            }
          }
          if (ready) {
            detail::resumeHandlerThroughExecutor<void(detail::Outcome<T>)>(std::move(handler), std::move(*ready));
            return;
          }
          if (slot.is_connected()) {
            std::weak_ptr<detail::OneShotState<T>> weak = state;
            slot.assign([weak](boost::asio::cancellation_type) {
              if (auto s = weak.lock()) s->cancellationArrived();
            });
          }
        };
    auto outcome = co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable),
                                                        void(detail::Outcome<T>)>(std::move(initiation),
                                                                                  boost::asio::use_awaitable);
    cancelState.slot().clear();
    if (outcome.error) std::rethrow_exception(outcome.error);
    co_return std::move(*outcome.value);
  }

 private:
  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <>
class OneShot<void> {
 public:
  bool resume() const { return inner_.resume(std::monostate{}); }
  bool resumeThrowing(std::exception_ptr error) const { return inner_.resumeThrowing(std::move(error)); }
  template <typename E>
    requires std::is_base_of_v<std::exception, std::decay_t<E>>
  bool resumeThrowing(E&& error) const {
    return inner_.resumeThrowing(std::make_exception_ptr(std::forward<E>(error)));
  }
  [[nodiscard]] bool isResumed() const { return inner_.isResumed(); }
  boost::asio::awaitable<void> wait(std::function<void()> onCancellation = {}) const {
    co_await inner_.wait(std::move(onCancellation));
  }

 private:
  OneShot<std::monostate> inner_;
};

}  // namespace platform::concurrency
