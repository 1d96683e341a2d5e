#include "tavrin-identity/TavrinTrustEvaluationSnapshot.hpp"

#include "platform/foundation/Json.hpp"

namespace tavrin::identity {

namespace fd = platform::foundation;

TavrinTrustEvaluationSnapshot TavrinTrustEvaluationSnapshot::make(TavrinTrustDecision decision,
                                                                  bool shouldShowAutoTrustNotice,
                                                                  std::optional<std::string> unavailabilityReason) {
  if (decision != TavrinTrustDecision::unavailable) unavailabilityReason.reset();
  return {decision, shouldShowAutoTrustNotice, std::move(unavailabilityReason)};
}

fd::Json TavrinTrustEvaluationSnapshot::toJson() const {
  fd::Json j = fd::Json::object();
  j["decision"] = identity::toJson(decision);
  j["shouldShowAutoTrustNotice"] = shouldShowAutoTrustNotice;
  fd::putOptional(j, "unavailabilityReason", unavailabilityReason);
  return j;
}

TavrinTrustEvaluationSnapshot TavrinTrustEvaluationSnapshot::fromJson(const fd::Json& json) {
  return {tavrinTrustDecisionFromJson(fd::requireMember(json, "decision")),
          fd::requireBool(json, "shouldShowAutoTrustNotice"), fd::optionalString(json, "unavailabilityReason")};
}

}  // namespace tavrin::identity
