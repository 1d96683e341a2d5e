// HKDF with SHA-256 (RFC 5869): extract with the salt, then expand with the
// info to the requested length. An empty salt means the RFC's zero salt.
//
//   auto key = HKDFSHA256::deriveKey(secret, salt, utf8Bytes("label-v1"), 32);
#pragma once

#include "platform/foundation/Bytes.hpp"

namespace platform::crypto {

struct HKDFSHA256 {
  /// The longest output the expansion can give (255 blocks of 32 bytes).
  static constexpr std::size_t maximumOutputByteCount = 255 * 32;

  /// `outputByteCount` bytes of key material. Throws CryptoError(incorrectParameterSize)
  /// for a length of 0 or above the maximum, CryptoError(underlyingFailure) if the library fails.
  [[nodiscard]] static platform::foundation::Bytes deriveKey(platform::foundation::ByteView inputKeyMaterial,
                                                             platform::foundation::ByteView salt,
                                                             platform::foundation::ByteView info,
                                                             std::size_t outputByteCount);
};

}  // namespace platform::crypto
