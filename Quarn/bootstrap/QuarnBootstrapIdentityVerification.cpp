#include "Quarn/bootstrap/QuarnBootstrapIdentityVerification.hpp"

#include "Quarn/security/QuarnIdentitySigning.hpp"

namespace quarn {

std::string QuarnBootstrapIdentityVerification::keyID(platform::foundation::ByteView publicKey) {
  // One computation for every party, so that identifiers always match.
  return QuarnIdentitySigning::keyID(publicKey);
}

}  // namespace quarn
