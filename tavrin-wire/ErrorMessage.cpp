#include "tavrin-wire/ErrorMessage.hpp"

#include "platform/foundation/Json.hpp"

namespace tavrin::wire {

namespace pf = platform::foundation;

ErrorMessageCode errorCode(const TavrinRuntimeConditionError& condition) noexcept {
  return condition.condition() == TavrinRuntimeConditionError::Case::sessionLocked
             ? ErrorMessageCode::sessionLocked
             : ErrorMessageCode::waitingForHostApproval;
}

std::optional<TavrinRuntimeConditionError> runtimeConditionError(ErrorMessageCode code) {
  if (code == ErrorMessageCode::sessionLocked) return TavrinRuntimeConditionError::sessionLocked();
  if (code == ErrorMessageCode::waitingForHostApproval) return TavrinRuntimeConditionError::waitingForHostApproval();
  return std::nullopt;
}

Json ErrorMessage::toJson() const {
  Json j = Json::object();
  j["code"] = pf::rawValueJson(code);
  j["message"] = message;
  pf::putOptional(j, "bundleIdentifier", bundleIdentifier);
  return j;
}

ErrorMessage ErrorMessage::fromJson(const Json& json) {
  ErrorMessage m;
  m.code = pf::requireEnum<ErrorCode>(json, "code");
  m.message = pf::requireString(json, "message");
  m.bundleIdentifier = pf::optionalString(json, "bundleIdentifier");
  return m;
}

}  // namespace tavrin::wire
