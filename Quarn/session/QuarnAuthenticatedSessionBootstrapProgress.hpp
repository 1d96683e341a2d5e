// How far an authenticated session's start-up has got, or where it failed.
// The session keeps the latest value, publishes every new one on its own
// executor (to its observers and its callback), and passes it on as JSON.
// Phases have no order of their own: they are compared only for equality.
//
//   QuarnAuthenticatedSessionBootstrapProgress ready{QuarnAuthenticatedSessionBootstrapPhase::ready};
//   ready.toJson();   // {"phase":"ready"}
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/JsonFwd.hpp"

namespace quarn {

enum class QuarnAuthenticatedSessionBootstrapPhase {
  idle,
  transportStarting,
  transportReady,
  localHelloSent,
  remoteHelloReceived,
  trustPendingApproval,
  ready,
};

/// The case name.
[[nodiscard]] std::string_view rawValue(QuarnAuthenticatedSessionBootstrapPhase phase);
/// Exact, case-sensitive match; any other text gives no value.
[[nodiscard]] std::optional<QuarnAuthenticatedSessionBootstrapPhase> bootstrapPhaseFromRawValue(std::string_view text);

struct QuarnAuthenticatedSessionBootstrapProgress {
  QuarnAuthenticatedSessionBootstrapPhase phase = QuarnAuthenticatedSessionBootstrapPhase::idle;
  /// Present exactly when the start-up failed (an empty text counts).
  std::optional<std::string> failureReason;

  [[nodiscard]] bool isFailure() const noexcept { return failureReason.has_value(); }

  /// {"phase": raw value, "failureReason": text when present}.
  [[nodiscard]] platform::foundation::Json toJson() const;
  /// "phase" required and exact; "failureReason" optional; other keys ignored.
  [[nodiscard]] static QuarnAuthenticatedSessionBootstrapProgress fromJson(const platform::foundation::Json& json);

  friend bool operator==(const QuarnAuthenticatedSessionBootstrapProgress&,
                         const QuarnAuthenticatedSessionBootstrapProgress&) = default;
};

}  // namespace quarn
