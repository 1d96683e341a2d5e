#include "tavrin-identity/TavrinAuthenticatedPeerIdentity.hpp"

#include "platform/foundation/Json.hpp"
#include "tavrin-identity/TavrinIdentityKeyID.hpp"

namespace tavrin::identity {

namespace fd = platform::foundation;

TavrinAuthenticatedPeerIdentity TavrinAuthenticatedPeerIdentity::make(
    fd::UUID deviceID, std::optional<std::string> appID, std::string displayName,
    std::optional<TavrinDeviceType> deviceType, std::optional<std::string> iCloudUserID,
    std::optional<std::string> identityKeyID, std::optional<fd::Bytes> identityPublicKey, bool isIdentityAuthenticated,
    std::optional<std::string> endpointDescription) {
  return {TavrinPeerID{deviceID, std::move(appID)},
          std::move(displayName),
          deviceType,
          std::move(iCloudUserID),
          std::move(identityKeyID),
          std::move(identityPublicKey),
          isIdentityAuthenticated,
          std::move(endpointDescription)};
}

bool TavrinAuthenticatedPeerIdentity::hasAuthenticatedIdentityKey() const {
  return isIdentityAuthenticated && identityKeyID.has_value() && identityPublicKey.has_value();
}

bool TavrinAuthenticatedPeerIdentity::hasConsistentAuthenticatedIdentityKey() const {
  return hasAuthenticatedIdentityKey() && TavrinIdentityKeyID::matches(*identityKeyID, *identityPublicKey);
}

fd::Json TavrinAuthenticatedPeerIdentity::toJson() const {
  fd::Json j = fd::Json::object();
  j["peerID"] = peerID.toJson();
  j["displayName"] = displayName;
  if (deviceType) j["deviceType"] = identity::toJson(*deviceType);
  fd::putOptional(j, "iCloudUserID", iCloudUserID);
  fd::putOptional(j, "identityKeyID", identityKeyID);
  if (identityPublicKey) j["identityPublicKey"] = fd::jsonBytes(*identityPublicKey);
  j["isIdentityAuthenticated"] = isIdentityAuthenticated;
  fd::putOptional(j, "endpointDescription", endpointDescription);
  return j;
}

TavrinAuthenticatedPeerIdentity TavrinAuthenticatedPeerIdentity::fromJson(const fd::Json& json) {
  TavrinAuthenticatedPeerIdentity out;
  out.peerID = TavrinPeerID::fromJson(fd::requireMember(json, "peerID"));
  out.displayName = fd::requireString(json, "displayName");
  if (auto* type = fd::optionalMember(json, "deviceType")) out.deviceType = tavrinDeviceTypeFromJson(*type);
  out.iCloudUserID = fd::optionalString(json, "iCloudUserID");
  out.identityKeyID = fd::optionalString(json, "identityKeyID");
  out.identityPublicKey = fd::optionalBytes(json, "identityPublicKey");
  out.isIdentityAuthenticated = fd::requireBool(json, "isIdentityAuthenticated");
  out.endpointDescription = fd::optionalString(json, "endpointDescription");
  return out;
}

}  // namespace tavrin::identity
