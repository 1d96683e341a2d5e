#include "Quarn/security/QuarnTrustedDevice.hpp"

#include "Quarn/security/QuarnIdentitySigning.hpp"
#include "Quarn/security/QuarnTrustStoreError.hpp"
#include "platform/foundation/Json.hpp"

namespace quarn {

namespace fd = platform::foundation;

QuarnTrustedDevice QuarnTrustedDevice::fromPeerIdentity(const QuarnPeerIdentity& identity, fd::Date trustedAt) {
  if (!identity.isIdentityAuthenticated || !identity.identityKeyID || !identity.identityPublicKey)
    throw QuarnTrustStoreError(QuarnTrustStoreError::Case::missingAuthenticatedIdentity);
  if (QuarnIdentitySigning::keyID(*identity.identityPublicKey) != *identity.identityKeyID)
    throw QuarnTrustStoreError(QuarnTrustStoreError::Case::invalidIdentityKey);
  return {identity.deviceID, *identity.identityKeyID, *identity.identityPublicKey, identity.name,
          identity.deviceType, trustedAt};
}

bool QuarnTrustedDevice::matches(const QuarnPeerIdentity& identity) const {
  if (!identity.isIdentityAuthenticated || !identity.identityKeyID || !identity.identityPublicKey) return false;
  return id == identity.deviceID && identityKeyID == *identity.identityKeyID &&
         identityPublicKey == *identity.identityPublicKey;
}

fd::Json QuarnTrustedDevice::toJson() const {
  fd::Json j = fd::Json::object();
  j["id"] = fd::jsonUUID(id);
  j["identityKeyID"] = identityKeyID;
  j["identityPublicKey"] = fd::jsonBytes(identityPublicKey);
  j["name"] = name;
  j["deviceType"] = quarn::toJson(deviceType);
  j["trustedAt"] = fd::jsonDate2001(trustedAt);
  return j;
}

QuarnTrustedDevice QuarnTrustedDevice::fromJson(const fd::Json& json) {
  return {fd::requireUUID(json, "id"),
          fd::requireString(json, "identityKeyID"),
          fd::requireBytes(json, "identityPublicKey"),
          fd::requireString(json, "name"),
          deviceTypeFromJson(fd::requireMember(json, "deviceType")),
          fd::requireDate2001(json, "trustedAt")};
}

}  // namespace quarn
