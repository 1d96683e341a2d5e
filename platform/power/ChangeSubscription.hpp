// A registration for change callbacks. It lasts until cancel() or until it is
// destroyed; either is callable from any thread, and a callback already
// running may still complete. An empty subscription registers nothing.
//
//   auto subscription = sources.subscribe([] { /* re-read */ });
//   subscription.cancel();
#pragma once

#include <functional>
#include <utility>

namespace platform::power {

class ChangeSubscription {
 public:
  ChangeSubscription() = default;
  explicit ChangeSubscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  ChangeSubscription(ChangeSubscription&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}
  ChangeSubscription& operator=(ChangeSubscription&& other) noexcept {
    if (this != &other) {
      cancel();
      cancel_ = std::exchange(other.cancel_, nullptr);
    }
    return *this;
  }
  ChangeSubscription(const ChangeSubscription&) = delete;
  ChangeSubscription& operator=(const ChangeSubscription&) = delete;
  ~ChangeSubscription() { cancel(); }

  /// True while it registers a callback.
  [[nodiscard]] explicit operator bool() const noexcept { return static_cast<bool>(cancel_); }

  void cancel() {
    if (auto cancel = std::exchange(cancel_, nullptr)) cancel();
  }

 private:
  std::function<void()> cancel_;
};

}  // namespace platform::power
