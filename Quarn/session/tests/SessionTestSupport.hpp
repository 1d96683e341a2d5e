// Small helpers shared by this directory's tests.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "platform/concurrency/Task.hpp"
#include "platform/foundation/Bytes.hpp"
#include "test-support/TestSupport.hpp"

namespace quarn::sessiontesting {

using testsupport::eventually;

/// The bytes of a text.
inline platform::foundation::Bytes bytes(const std::string& text) {
  return platform::foundation::Bytes(text.begin(), text.end());
}

inline std::string text(const platform::foundation::Bytes& b) { return std::string(b.begin(), b.end()); }

}  // namespace quarn::sessiontesting
