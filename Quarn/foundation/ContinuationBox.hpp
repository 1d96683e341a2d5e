// Holders of a one-shot continuation for callbacks that may fire several
// times and on any thread: the first resume wins, later ones are ignored.
// Destroying a box resumes nothing.
//
//   OneShot<std::uint16_t> port;
//   auto box = std::make_shared<ContinuationBox<std::uint16_t>>(port);
//   listener.onReady([box](std::uint16_t p) { box->resume(p); });
//   listener.onFailed([box](std::exception_ptr e) { box->resumeThrowing(e); });
//   auto bound = co_await port.wait();
#pragma once

#include <exception>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "platform/concurrency/OneShot.hpp"

namespace quarn {

template <typename T>
class ContinuationBox {
 public:
  explicit ContinuationBox(platform::concurrency::OneShot<T> continuation) : continuation_(std::move(continuation)) {}

  /// Resumes the held continuation with `value`, if the box still holds it.
  template <typename U = T>
    requires(!std::is_void_v<U>)
  void resume(U value) {
    if (auto c = take()) c->resume(std::move(value));
  }
  /// The empty-type resume.
  template <typename U = T>
    requires std::is_void_v<U>
  void resume() {
    if (auto c = take()) c->resume();
  }
  /// Resumes the held continuation by throwing `error`, if the box still holds it.
  void resumeThrowing(std::exception_ptr error) {
    if (auto c = take()) c->resumeThrowing(std::move(error));
  }
  template <typename E>
    requires std::is_base_of_v<std::exception, std::decay_t<E>>
  void resumeThrowing(E&& error) {
    resumeThrowing(std::make_exception_ptr(std::forward<E>(error)));
  }

 private:
  std::optional<platform::concurrency::OneShot<T>> take() {
    std::lock_guard guard(lock_);
    auto c = std::move(continuation_);
    continuation_.reset();
    return c;
  }

  std::optional<platform::concurrency::OneShot<T>> continuation_;
  std::mutex lock_;
};

/// The same as ContinuationBox, but its continuation never completes with an error.
template <typename T>
class SafeContinuationBox {
 public:
  explicit SafeContinuationBox(platform::concurrency::OneShot<T> continuation) : inner_(std::move(continuation)) {}

  template <typename U = T>
    requires(!std::is_void_v<U>)
  void resume(U value) {
    inner_.resume(std::move(value));
  }
  template <typename U = T>
    requires std::is_void_v<U>
  void resume() {
    inner_.resume();
  }

 private:
  ContinuationBox<T> inner_;
};

}  // namespace quarn
