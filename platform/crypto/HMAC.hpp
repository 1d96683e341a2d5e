// HMAC with SHA-256 (RFC 2104). Any key length is accepted.
//
//   auto mac = HMACSHA256::authenticationCode(key, message);
//   bool ok = HMACSHA256::isValidAuthenticationCode(mac, key, message);   // constant time
#pragma once

#include "platform/foundation/Bytes.hpp"

namespace platform::crypto {

struct HMACSHA256 {
  static constexpr std::size_t byteCount = 32;

  /// The 32-byte code; throws CryptoError(underlyingFailure) if the library fails.
  [[nodiscard]] static platform::foundation::Bytes authenticationCode(platform::foundation::ByteView key,
                                                                      platform::foundation::ByteView message);
  /// Whether `code` is the code of the message, compared in constant time.
  [[nodiscard]] static bool isValidAuthenticationCode(platform::foundation::ByteView code,
                                                      platform::foundation::ByteView key,
                                                      platform::foundation::ByteView message);
};

}  // namespace platform::crypto
