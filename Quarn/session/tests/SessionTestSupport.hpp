// Small helpers shared by this directory's tests.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "platform/concurrency/Task.hpp"
#include "platform/foundation/Bytes.hpp"

namespace quarn::sessiontesting {

/// Polls `condition` until it holds or `limit` passes; returns whether it held.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return condition();
}

/// The bytes of a text.
inline platform::foundation::Bytes bytes(const std::string& text) {
  return platform::foundation::Bytes(text.begin(), text.end());
}

inline std::string text(const platform::foundation::Bytes& b) { return std::string(b.begin(), b.end()); }

}  // namespace quarn::sessiontesting
