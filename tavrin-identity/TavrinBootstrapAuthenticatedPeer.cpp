#include "tavrin-identity/TavrinBootstrapAuthenticatedPeer.hpp"

#include "platform/foundation/Json.hpp"
#include "tavrin-identity/TavrinIdentityKeyID.hpp"

namespace tavrin::identity {

namespace fd = platform::foundation;

bool TavrinBootstrapAuthenticatedPeer::keyIDMatchesPublicKey() const {
  return TavrinIdentityKeyID::matches(keyID, publicKey);
}

fd::Json TavrinBootstrapAuthenticatedPeer::toJson() const {
  fd::Json j = fd::Json::object();
  j["keyID"] = keyID;
  j["publicKey"] = fd::jsonBytes(publicKey);
  j["endpointDescription"] = endpointDescription;
  return j;
}

TavrinBootstrapAuthenticatedPeer TavrinBootstrapAuthenticatedPeer::fromJson(const fd::Json& json) {
  return {fd::requireString(json, "keyID"), fd::requireBytes(json, "publicKey"),
          fd::requireString(json, "endpointDescription")};
}

}  // namespace tavrin::identity
