#include "Quarn/peer-id/QuarnPeerID.hpp"

#include "platform/foundation/Json.hpp"
#include "platform/foundation/Text.hpp"

namespace quarn {

namespace fd = platform::foundation;

QuarnPeerID::QuarnPeerID(fd::UUID deviceID, std::optional<std::string> appID) : deviceID(deviceID) {
  if (appID) {
    auto trimmed = fd::trimmingWhitespaceAndNewlines(*appID);
    if (!trimmed.empty()) this->appID = std::move(trimmed);
  }
}

QuarnPeerID::QuarnPeerID(Decoded, fd::UUID deviceID, std::optional<std::string> appID)
    : deviceID(deviceID), appID(std::move(appID)) {}

std::string QuarnPeerID::rawValue() const {
  auto text = deviceID.lowercasedString();
  if (appID) text += "#" + *appID;
  return text;
}

fd::Json QuarnPeerID::toJson() const {
  fd::Json j = fd::Json::object();
  j["deviceID"] = fd::jsonUUID(deviceID);
  fd::putOptional(j, "appID", appID);
  return j;
}

QuarnPeerID QuarnPeerID::fromJson(const fd::Json& json) {
  return QuarnPeerID(Decoded{}, fd::requireUUID(json, "deviceID"), fd::optionalString(json, "appID"));
}

}  // namespace quarn
