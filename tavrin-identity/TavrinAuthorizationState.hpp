// The stage a connection's authorisation has reached. The code that owns the
// connection sets it; no transitions are defined here.
#pragma once

#include <optional>
#include <string_view>

#include "platform/foundation/JsonFwd.hpp"

namespace tavrin::identity {

enum class TavrinAuthorizationState { idle, verifyingTrust, awaitingManualApproval, approved };

/// "idle", "verifyingTrust", "awaitingManualApproval", "approved".
[[nodiscard]] std::string_view rawValue(TavrinAuthorizationState state);
/// Exact, case-sensitive match; any other text gives no value.
[[nodiscard]] std::optional<TavrinAuthorizationState> tavrinAuthorizationStateFromRawValue(std::string_view text);
[[nodiscard]] platform::foundation::Json toJson(TavrinAuthorizationState state);
/// Throws JsonDecodingError for a non-string or a text that names no case.
[[nodiscard]] TavrinAuthorizationState tavrinAuthorizationStateFromJson(const platform::foundation::Json& json);

}  // namespace tavrin::identity
