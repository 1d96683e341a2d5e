#include "tavrin-identity/TavrinLocalIdentitySnapshot.hpp"

#include "platform/foundation/Json.hpp"
#include "tavrin-identity/TavrinIdentityKeyID.hpp"

namespace tavrin::identity {

namespace fd = platform::foundation;

bool TavrinLocalIdentitySnapshot::keyIDMatchesPublicKey() const {
  return hasPublicKey() && TavrinIdentityKeyID::matches(keyID, publicKey);
}

fd::Json TavrinLocalIdentitySnapshot::toJson() const {
  fd::Json j = fd::Json::object();
  j["keyID"] = keyID;
  j["publicKey"] = fd::jsonBytes(publicKey);
  return j;
}

TavrinLocalIdentitySnapshot TavrinLocalIdentitySnapshot::fromJson(const fd::Json& json) {
  return {fd::requireString(json, "keyID"), fd::requireBytes(json, "publicKey")};
}

}  // namespace tavrin::identity
