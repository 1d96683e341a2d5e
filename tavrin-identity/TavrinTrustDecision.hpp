// The product's answer to whether a peer is trusted.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "platform/foundation/JsonFwd.hpp"

namespace tavrin::identity {

enum class TavrinTrustDecision { trusted, requiresApproval, denied, unavailable };

inline constexpr std::array<TavrinTrustDecision, 4> allTavrinTrustDecisions{
    TavrinTrustDecision::trusted, TavrinTrustDecision::requiresApproval, TavrinTrustDecision::denied,
    TavrinTrustDecision::unavailable};

/// "trusted", "requiresApproval", "denied", "unavailable".
[[nodiscard]] std::string_view rawValue(TavrinTrustDecision decision);
/// Exact, case-sensitive match; any other text gives no value.
[[nodiscard]] std::optional<TavrinTrustDecision> tavrinTrustDecisionFromRawValue(std::string_view text);
[[nodiscard]] inline bool isTrusted(TavrinTrustDecision decision) { return decision == TavrinTrustDecision::trusted; }
[[nodiscard]] platform::foundation::Json toJson(TavrinTrustDecision decision);
/// Throws JsonDecodingError for a non-string or a text that names no case.
[[nodiscard]] TavrinTrustDecision tavrinTrustDecisionFromJson(const platform::foundation::Json& json);

}  // namespace tavrin::identity
