// A trust answer with the auto-trust notice flag and, for an unavailable
// answer, the reason. Made through make(), a reason survives only with the
// unavailable decision; decoding keeps what it reads.
//
//   auto s = TavrinTrustEvaluationSnapshot::make(TavrinTrustDecision::denied, false, "why");   // no reason kept
#pragma once

#include <optional>
#include <string>

#include "platform/foundation/JsonFwd.hpp"
#include "tavrin-identity/TavrinTrustDecision.hpp"

namespace tavrin::identity {

struct TavrinTrustEvaluationSnapshot {
  TavrinTrustDecision decision = TavrinTrustDecision::unavailable;
  bool shouldShowAutoTrustNotice = false;
  std::optional<std::string> unavailabilityReason;

  /// Keeps the reason only for TavrinTrustDecision::unavailable.
  [[nodiscard]] static TavrinTrustEvaluationSnapshot make(TavrinTrustDecision decision, bool shouldShowAutoTrustNotice,
                                                          std::optional<std::string> unavailabilityReason = std::nullopt);

  friend bool operator==(const TavrinTrustEvaluationSnapshot&, const TavrinTrustEvaluationSnapshot&) = default;

  /// Whether the peer may take over a busy host: only a trusted one.
  [[nodiscard]] bool authorizesBusyHostTakeover() const { return decision == TavrinTrustDecision::trusted; }

  [[nodiscard]] platform::foundation::Json toJson() const;
  /// "decision" and "shouldShowAutoTrustNotice" required; fields are taken as read. Throws JsonDecodingError.
  [[nodiscard]] static TavrinTrustEvaluationSnapshot fromJson(const platform::foundation::Json& json);
};

}  // namespace tavrin::identity
