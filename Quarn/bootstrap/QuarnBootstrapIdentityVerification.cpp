#include "Quarn/bootstrap/QuarnBootstrapIdentityVerification.hpp"

#include "Quarn/security/QuarnIdentityManager.hpp"
#include "Quarn/security/QuarnIdentitySigning.hpp"

namespace quarn {

std::string QuarnBootstrapIdentityVerification::keyID(platform::foundation::ByteView publicKey) {
  // One computation for every party, so that identifiers always match.
  return QuarnIdentitySigning::keyID(publicKey);
}

bool QuarnBootstrapIdentityVerification::verify(platform::foundation::ByteView signature,
                                                platform::foundation::ByteView payload,
                                                platform::foundation::ByteView publicKey) noexcept {
  return QuarnIdentityManager::verify(signature, payload, publicKey);
}

}  // namespace quarn
