// The two checks that a signed bootstrap control request needs: the key
// identifier derived from a public key's bytes, and ECDSA P-256 signature
// verification. Both are pure, never throw, never log, and run on any thread.
//
//   if (request.keyID != QuarnBootstrapIdentityVerification::keyID(publicKey)) refuse();
//   if (!QuarnBootstrapIdentityVerification::verify(signature, signedText, publicKey)) refuse();
#pragma once

#include <string>

#include "platform/foundation/Bytes.hpp"

namespace quarn {

struct QuarnBootstrapIdentityVerification {
  /// 64 lower-case hex digits: the SHA-256 of the key's X9.63 form, or of
  /// "invalid-p256-x963:" and the bytes when they are no P-256 key. Any input,
  /// the empty one included.
  [[nodiscard]] static std::string keyID(platform::foundation::ByteView publicKey);

  /// Whether `signature` (DER) is a valid ECDSA P-256 / SHA-256 signature of
  /// `payload` under `publicKey` (X9.63). A key or signature that does not
  /// parse gives false. A key is parsed once while the process-wide key
  /// cache holds it, so a trusted device's requests skip the parse.
  /// The identity manager's check, the one every party uses.
  [[nodiscard]] static bool verify(platform::foundation::ByteView signature, platform::foundation::ByteView payload,
                                   platform::foundation::ByteView publicKey) noexcept;
};

}  // namespace quarn
