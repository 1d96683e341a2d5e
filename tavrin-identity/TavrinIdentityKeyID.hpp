// Key identifiers of P-256 public keys, computed exactly as the networking
// library computes them: the lower-case hex SHA-256 of the key's 65-byte
// X9.63 form, or, for bytes that are no key, of "invalid-p256-x963:"
// followed by the bytes.
//
//   auto id = TavrinIdentityKeyID::keyID(publicKey);
//   bool ok = TavrinIdentityKeyID::matches(claimedID, publicKey);   // exact text comparison
#pragma once

#include <string>
#include <string_view>

#include "platform/foundation/Bytes.hpp"

namespace tavrin::identity {

struct TavrinIdentityKeyID {
  /// 64 lower-case hexadecimal digits; never fails.
  [[nodiscard]] static std::string keyID(platform::foundation::ByteView publicKey);
  /// Whether `keyID` is exactly the identifier of the key (case and spacing matter).
  [[nodiscard]] static bool matches(std::string_view keyID, platform::foundation::ByteView publicKey);
};

}  // namespace tavrin::identity
