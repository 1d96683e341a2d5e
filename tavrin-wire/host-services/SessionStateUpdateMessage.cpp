#include "tavrin-wire/host-services/SessionStateUpdateMessage.hpp"

#include "platform/foundation/Json.hpp"

namespace tavrin::wire {

namespace pf = platform::foundation;

Json SessionStateUpdateMessage::toJson() const {
  Json j = Json::object();
  j["state"] = pf::rawValueJson(state);
  j["sessionToken"] = sessionToken;
  j["requiresUserIdentifier"] = requiresUserIdentifier;
  return j;
}

SessionStateUpdateMessage SessionStateUpdateMessage::fromJson(const Json& json) {
  SessionStateUpdateMessage m;
  m.state = pf::requireEnum<TavrinHostSessionAvailability>(json, "state");
  m.sessionToken = pf::requireString(json, "sessionToken");
  m.requiresUserIdentifier = pf::requireBool(json, "requiresUserIdentifier");
  return m;
}

}  // namespace tavrin::wire
