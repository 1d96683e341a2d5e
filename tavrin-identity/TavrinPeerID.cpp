#include "tavrin-identity/TavrinPeerID.hpp"

#include "platform/foundation/Json.hpp"

namespace tavrin::identity {

namespace fd = platform::foundation;

fd::Json TavrinPeerID::toJson() const {
  fd::Json j = fd::Json::object();
  j["deviceID"] = fd::jsonUUID(deviceID);
  fd::putOptional(j, "appID", appID);
  return j;
}

TavrinPeerID TavrinPeerID::fromJson(const fd::Json& json) {
  return {fd::requireUUID(json, "deviceID"), fd::optionalString(json, "appID")};
}

}  // namespace tavrin::identity
