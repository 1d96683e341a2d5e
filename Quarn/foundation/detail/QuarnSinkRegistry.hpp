// The registry behind the diagnostics and instrumentation buses: sinks by
// token under one small lock, and a count readable without that lock so
// callers can ask "is anyone listening?" on every log line cheaply.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/foundation/Uuid.hpp"

namespace quarn::detail {

template <typename Token, typename Sink>
class QuarnSinkRegistry {
 public:
  /// Registers a sink (none registers nothing) and returns its token.
  Token add(std::shared_ptr<Sink> sink) {
    Token token{platform::foundation::UUID::random()};
    std::lock_guard guard(lock_);
    if (sink) sinks_.emplace(token, std::move(sink));
    count_.store(sinks_.size(), std::memory_order_release);
    return token;
  }

  void remove(const Token& token) {
    std::lock_guard guard(lock_);
    sinks_.erase(token);
    count_.store(sinks_.size(), std::memory_order_release);
  }

  void removeAll() {
    std::lock_guard guard(lock_);
    sinks_.clear();
    count_.store(0, std::memory_order_release);
  }

  [[nodiscard]] bool hasSinks() const { return count_.load(std::memory_order_acquire) > 0; }

  /// The sinks registered now, to be called after the lock is released.
  [[nodiscard]] std::vector<std::shared_ptr<Sink>> snapshot() const {
    std::lock_guard guard(lock_);
    std::vector<std::shared_ptr<Sink>> out;
    out.reserve(sinks_.size());
    for (const auto& [token, sink] : sinks_) out.push_back(sink);
    return out;
  }

 private:
  mutable std::mutex lock_;
  std::unordered_map<Token, std::shared_ptr<Sink>> sinks_;
  std::atomic<std::size_t> count_{0};
};

}  // namespace quarn::detail
