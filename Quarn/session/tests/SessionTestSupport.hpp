// Small helpers shared by this directory's tests.
#pragma once

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <thread>

#include <gmock/gmock.h>

#include "Quarn/session/QuarnAuthenticatedSessionBootstrapProgress.hpp"
#include "Quarn/session/QuarnAuthenticatedSessionState.hpp"
#include "platform/concurrency/Task.hpp"
#include "platform/foundation/Bytes.hpp"
#include "test-support/TestSupport.hpp"

namespace quarn {

/// Test failures print a session state as its case, a failed one with its text: failed("Protocol error: ...").
inline void PrintTo(const QuarnAuthenticatedSessionState& state, std::ostream* out) {
  using Kind = QuarnAuthenticatedSessionState::Kind;
  switch (state.kind()) {
    case Kind::idle: *out << "idle"; return;
    case Kind::handshaking: *out << "handshaking"; return;
    case Kind::ready: *out << "ready"; return;
    case Kind::cancelled: *out << "cancelled"; return;
    case Kind::failed: *out << "failed(" << ::testing::PrintToString(state.failureReason()) << ")"; return;
  }
}

/// Test failures print a bootstrap phase as its raw text.
inline void PrintTo(QuarnAuthenticatedSessionBootstrapPhase phase, std::ostream* out) { *out << rawValue(phase); }

}  // namespace quarn

namespace quarn::sessiontesting {

using testsupport::eventually;

/// Matches a session state that has ended: cancelled or failed.
MATCHER(isTerminal, "is cancelled or failed") { return arg.isTerminal(); }

/// The bytes of a text.
inline platform::foundation::Bytes bytes(const std::string& text) {
  return platform::foundation::Bytes(text.begin(), text.end());
}

inline std::string text(const platform::foundation::Bytes& b) { return std::string(b.begin(), b.end()); }

}  // namespace quarn::sessiontesting
