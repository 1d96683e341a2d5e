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

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <new>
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

/// What a waiter runs if it is cancelled: any callable, kept inside when it
/// fits in six words and moves without throwing, else on the heap. (A
/// std::function keeps on the heap any callable that is not trivially
/// copyable, a weak pointer's capture included, and waits are many.)
class CancellationCallback {
 public:
  CancellationCallback() noexcept = default;
  CancellationCallback(std::nullptr_t) noexcept {}
  template <typename F>
    requires(!std::is_same_v<std::decay_t<F>, CancellationCallback> && std::is_invocable_v<std::decay_t<F>&>)
  CancellationCallback(F&& callable) {
    using Callable = std::decay_t<F>;
    if constexpr (std::is_constructible_v<bool, const Callable&>) {
      if (!static_cast<bool>(callable)) return;  // an empty std::function or a null pointer
    }
    if constexpr (sizeof(Callable) <= sizeof(storage_) && alignof(Callable) <= alignof(std::max_align_t) &&
                  std::is_nothrow_move_constructible_v<Callable>) {
      ::new (static_cast<void*>(storage_)) Callable(std::forward<F>(callable));
      ops_ = &inlineOps<Callable>;
    } else {
      *reinterpret_cast<Callable**>(storage_) = new Callable(std::forward<F>(callable));
      ops_ = &heapOps<Callable>;
    }
  }
  CancellationCallback(CancellationCallback&& other) noexcept { take(other); }
  CancellationCallback& operator=(CancellationCallback&& other) noexcept {
    if (this != &other) {
      reset();
      take(other);
    }
    return *this;
  }
  CancellationCallback& operator=(std::nullptr_t) noexcept {
    reset();
    return *this;
  }
  CancellationCallback(const CancellationCallback&) = delete;
  CancellationCallback& operator=(const CancellationCallback&) = delete;
  ~CancellationCallback() { reset(); }

  explicit operator bool() const noexcept { return ops_ != nullptr; }
  void operator()() { ops_->invoke(storage_); }

 private:
  struct Ops {
    void (*invoke)(void*);
    void (*move)(void* from, void* to) noexcept;
    void (*destroy)(void*) noexcept;
  };
  template <typename C>
  static constexpr Ops inlineOps{
      [](void* p) { (*static_cast<C*>(p))(); },
      [](void* from, void* to) noexcept {
        ::new (to) C(std::move(*static_cast<C*>(from)));
        static_cast<C*>(from)->~C();
      },
      [](void* p) noexcept { static_cast<C*>(p)->~C(); }};
  template <typename C>
  static constexpr Ops heapOps{
      [](void* p) { (**static_cast<C**>(p))(); },
      [](void* from, void* to) noexcept { *static_cast<C**>(to) = *static_cast<C**>(from); },
      [](void* p) noexcept { delete *static_cast<C**>(p); }};

  void take(CancellationCallback& other) noexcept {
    if (!other.ops_) return;
    other.ops_->move(other.storage_, storage_);
    ops_ = std::exchange(other.ops_, nullptr);
  }
  void reset() noexcept {
    if (ops_) std::exchange(ops_, nullptr)->destroy(storage_);
  }

  alignas(std::max_align_t) unsigned char storage_[6 * sizeof(void*)];
  const Ops* ops_ = nullptr;
};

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
  CancellationCallback onCancellation;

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
    CancellationCallback action;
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
  boost::asio::awaitable<T> wait(detail::CancellationCallback onCancellation = {}) const {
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
  boost::asio::awaitable<void> wait(detail::CancellationCallback onCancellation = {}) const {
    co_await inner_.wait(std::move(onCancellation));
  }

 private:
  OneShot<std::monostate> inner_;
};

}  // namespace platform::concurrency
