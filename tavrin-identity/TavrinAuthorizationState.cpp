#include "tavrin-identity/TavrinAuthorizationState.hpp"

#include "platform/foundation/Json.hpp"

namespace tavrin::identity {

namespace fd = platform::foundation;

namespace {
constexpr std::string_view kStates[] = {"idle", "verifyingTrust", "awaitingManualApproval", "approved"};
}

std::string_view rawValue(TavrinAuthorizationState state) { return kStates[static_cast<std::size_t>(state)]; }

std::optional<TavrinAuthorizationState> tavrinAuthorizationStateFromRawValue(std::string_view text) {
  for (std::size_t i = 0; i < std::size(kStates); ++i)
    if (kStates[i] == text) return static_cast<TavrinAuthorizationState>(i);
  return std::nullopt;
}

fd::Json toJson(TavrinAuthorizationState state) { return fd::Json(std::string(rawValue(state))); }

TavrinAuthorizationState tavrinAuthorizationStateFromJson(const fd::Json& json) {
  auto text = fd::asString(json, "authorizationState");
  if (auto state = tavrinAuthorizationStateFromRawValue(text)) return *state;
  throw fd::JsonDecodingError("Cannot initialize TavrinAuthorizationState from invalid String value " + text);
}

}  // namespace tavrin::identity
