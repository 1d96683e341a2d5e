// Holders of a one-shot continuation for callbacks that may fire several
// times and on any thread: the first resume wins, later ones are ignored.
// The platform's OneShot is exactly that, so a box is a OneShot sharing the
// continuation it was made from. Destroying a box resumes nothing.
//
//   OneShot<std::uint16_t> port;
//   auto box = std::make_shared<ContinuationBox<std::uint16_t>>(port);
//   listener.onReady([box](std::uint16_t p) { box->resume(p); });
//   listener.onFailed([box](std::exception_ptr e) { box->resumeThrowing(e); });
//   auto bound = co_await port.wait();
#pragma once

#include <type_traits>
#include <utility>

#include "platform/concurrency/OneShot.hpp"

namespace quarn {

template <typename T>
using ContinuationBox = platform::concurrency::OneShot<T>;

/// A box whose continuation never completes with an error: it offers only the resume with a value.
template <typename T>
class SafeContinuationBox {
 public:
  explicit SafeContinuationBox(platform::concurrency::OneShot<T> continuation) : continuation_(std::move(continuation)) {}

  template <typename U = T>
    requires(!std::is_void_v<U>)
  void resume(U value) {
    continuation_.resume(std::move(value));
  }
  template <typename U = T>
    requires std::is_void_v<U>
  void resume() {
    continuation_.resume();
  }

 private:
  platform::concurrency::OneShot<T> continuation_;
};

}  // namespace quarn
