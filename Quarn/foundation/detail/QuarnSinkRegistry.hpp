// The registry behind the diagnostics and instrumentation buses: sinks by
// token under one small lock, and a count readable without that lock so
// callers can ask "is anyone listening?" on every log line cheaply.
//
// A sink is held weakly: the bus delivers to it while its owner keeps it
// alive, and dropping the last owner ends delivery and releases the sink,
// with or without a removal. A sink found gone is forgotten at the next
// snapshot, so the count may name it until then.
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
    if (sink) sinks_.emplace(token, std::weak_ptr<Sink>(sink));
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

  /// The sinks registered now and still alive, held for a delivery that is
  /// made after the lock is released. Forgets the sinks that are gone.
  [[nodiscard]] std::vector<std::shared_ptr<Sink>> snapshot() {
    std::lock_guard guard(lock_);
    std::vector<std::shared_ptr<Sink>> out;
    out.reserve(sinks_.size());
    for (auto it = sinks_.begin(); it != sinks_.end();) {
      if (auto sink = it->second.lock()) {
        out.push_back(std::move(sink));
        ++it;
      } else {
        it = sinks_.erase(it);
      }
    }
    count_.store(sinks_.size(), std::memory_order_release);
    return out;
  }

 private:
  mutable std::mutex lock_;
  std::unordered_map<Token, std::weak_ptr<Sink>> sinks_;
  std::atomic<std::size_t> count_{0};
};

}  // namespace quarn::detail
