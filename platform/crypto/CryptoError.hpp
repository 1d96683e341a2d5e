// The one error type of the crypto layer. Every failure of a primitive (a key
// of the wrong size, a nonce of the wrong length, a box that does not
// authenticate, bytes that are no P-256 key, a failure inside the library)
// is thrown as a CryptoError with a fixed sentence.
//
//   try { auto plain = AESGCM::open(box, key); }
//   catch (const CryptoError& e) { if (e.kind() == CryptoError::Kind::authenticationFailure) ... }
#pragma once

#include <cstdint>
#include <string>

#include "platform/foundation/Error.hpp"

namespace platform::crypto {

class CryptoError : public platform::foundation::Error {
 public:
  // Codes are never reused once given.
  enum class Kind : std::int64_t {
    incorrectKeySize = 1,        // "The key size is not valid for this operation."
    incorrectParameterSize = 2,  // "A parameter has an invalid size."
    authenticationFailure = 3,   // "The data could not be authenticated."
    invalidParameter = 4,        // "A parameter is not valid."
    invalidPublicKey = 5,        // "The bytes are not a valid P-256 public key."
    invalidPrivateKey = 6,       // "The bytes are not a valid P-256 private key."
    underlyingFailure = 7,       // "The cryptographic library failed."
  };

  explicit CryptoError(Kind kind);

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  /// The fixed sentence of a kind.
  [[nodiscard]] static std::string descriptionOf(Kind kind);

 private:
  Kind kind_;
};

}  // namespace platform::crypto
