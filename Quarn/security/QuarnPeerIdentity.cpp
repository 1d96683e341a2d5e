#include "Quarn/security/QuarnPeerIdentity.hpp"

#include "platform/foundation/Json.hpp"

namespace quarn {

namespace fd = platform::foundation;

fd::Json QuarnPeerIdentity::toJson() const {
  fd::Json j = fd::Json::object();
  j["deviceID"] = fd::jsonUUID(deviceID);
  j["name"] = name;
  j["deviceType"] = quarn::toJson(deviceType);
  fd::putOptional(j, "iCloudUserID", iCloudUserID);
  fd::putOptional(j, "identityKeyID", identityKeyID);
  if (identityPublicKey) j["identityPublicKey"] = fd::jsonBytes(*identityPublicKey);
  j["isIdentityAuthenticated"] = isIdentityAuthenticated;
  fd::Json metadata = fd::Json::object();
  for (const auto& [k, v] : advertisementMetadata) metadata[k] = v;
  j["advertisementMetadata"] = std::move(metadata);
  j["endpoint"] = endpoint;
  return j;
}

QuarnPeerIdentity QuarnPeerIdentity::fromJson(const fd::Json& json) {
  QuarnPeerIdentity out;
  out.deviceID = fd::requireUUID(json, "deviceID");
  out.name = fd::requireString(json, "name");
  out.deviceType = deviceTypeFromJson(fd::requireMember(json, "deviceType"));
  out.iCloudUserID = fd::optionalString(json, "iCloudUserID");
  out.identityKeyID = fd::optionalString(json, "identityKeyID");
  out.identityPublicKey = fd::optionalBytes(json, "identityPublicKey");
  out.isIdentityAuthenticated = fd::requireBool(json, "isIdentityAuthenticated");
  const auto& metadata = fd::requireMember(json, "advertisementMetadata");
  if (!metadata.is_object()) throw fd::JsonDecodingError("Expected an object for \"advertisementMetadata\".");
  for (auto it = metadata.begin(); it != metadata.end(); ++it)
    out.advertisementMetadata[it.key()] = fd::asString(it.value(), it.key());
  out.endpoint = fd::requireString(json, "endpoint");
  return out;
}

}  // namespace quarn
