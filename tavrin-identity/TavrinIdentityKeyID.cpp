#include "tavrin-identity/TavrinIdentityKeyID.hpp"

#include "platform/crypto/P256.hpp"
#include "platform/crypto/SHA256.hpp"

namespace tavrin::identity {

std::string TavrinIdentityKeyID::keyID(platform::foundation::ByteView publicKey) {
  if (auto key = platform::crypto::P256PublicKey::parseX963(publicKey))
    return platform::crypto::SHA256::hexDigest(key->x963Representation());
  auto prefixed = platform::foundation::utf8Bytes("invalid-p256-x963:");
  platform::foundation::append(prefixed, publicKey);
  return platform::crypto::SHA256::hexDigest(prefixed);
}

bool TavrinIdentityKeyID::matches(std::string_view keyID, platform::foundation::ByteView publicKey) {
  return TavrinIdentityKeyID::keyID(publicKey) == keyID;
}

}  // namespace tavrin::identity
