#include "tavrin-identity/TavrinTrustDecision.hpp"

#include "platform/foundation/Json.hpp"

namespace tavrin::identity {

namespace fd = platform::foundation;

namespace {
constexpr std::string_view kDecisions[] = {"trusted", "requiresApproval", "denied", "unavailable"};
}

std::string_view rawValue(TavrinTrustDecision decision) { return kDecisions[static_cast<std::size_t>(decision)]; }

std::optional<TavrinTrustDecision> tavrinTrustDecisionFromRawValue(std::string_view text) {
  for (auto decision : allTavrinTrustDecisions)
    if (rawValue(decision) == text) return decision;
  return std::nullopt;
}

fd::Json toJson(TavrinTrustDecision decision) { return fd::Json(std::string(rawValue(decision))); }

TavrinTrustDecision tavrinTrustDecisionFromJson(const fd::Json& json) {
  auto text = fd::asString(json, "decision");
  if (auto decision = tavrinTrustDecisionFromRawValue(text)) return *decision;
  throw fd::JsonDecodingError("Cannot initialize TavrinTrustDecision from invalid String value " + text);
}

}  // namespace tavrin::identity
