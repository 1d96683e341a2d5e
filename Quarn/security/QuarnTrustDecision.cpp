#include "Quarn/security/QuarnTrustDecision.hpp"

#include "platform/foundation/Json.hpp"

namespace quarn {

namespace fd = platform::foundation;

namespace {
constexpr const char* kNames[] = {"trusted", "requiresApproval", "denied", "unavailable"};
}

fd::Json QuarnTrustDecision::toJson() const {
  fd::Json payload = fd::Json::object();
  if (kind_ == Kind::unavailable) payload["_0"] = reason_;
  fd::Json j = fd::Json::object();
  j[kNames[static_cast<int>(kind_)]] = std::move(payload);
  return j;
}

QuarnTrustDecision QuarnTrustDecision::fromJson(const fd::Json& json) {
  if (!json.is_object()) throw fd::JsonDecodingError("Expected to decode a dictionary for QuarnTrustDecision.");
  if (json.size() != 1) throw fd::JsonDecodingError("Invalid number of keys found, expected one.");
  const auto& key = json.begin().key();
  const auto& payload = json.begin().value();
  for (int i = 0; i < 4; ++i) {
    if (key != kNames[i]) continue;
    auto kind = static_cast<Kind>(i);
    if (!payload.is_object()) throw fd::JsonDecodingError("Expected to decode a dictionary for \"" + key + "\".");
    if (kind == Kind::unavailable) return unavailable(fd::requireString(payload, "_0"));
    return QuarnTrustDecision(kind, {});
  }
  throw fd::JsonDecodingError("Invalid number of keys found, expected one.");
}

fd::Json QuarnTrustEvaluation::toJson() const {
  fd::Json j = fd::Json::object();
  j["decision"] = decision.toJson();
  j["shouldShowAutoTrustNotice"] = shouldShowAutoTrustNotice;
  return j;
}

QuarnTrustEvaluation QuarnTrustEvaluation::fromJson(const fd::Json& json) {
  return {QuarnTrustDecision::fromJson(fd::requireMember(json, "decision")),
          fd::requireBool(json, "shouldShowAutoTrustNotice")};
}

}  // namespace quarn
