#include "platform/crypto/CryptoError.hpp"

namespace platform::crypto {

std::string CryptoError::descriptionOf(Kind kind) {
  switch (kind) {
    case Kind::incorrectKeySize: return "The key size is not valid for this operation.";
    case Kind::incorrectParameterSize: return "A parameter has an invalid size.";
    case Kind::authenticationFailure: return "The data could not be authenticated.";
    case Kind::invalidParameter: return "A parameter is not valid.";
    case Kind::invalidPublicKey: return "The bytes are not a valid P-256 public key.";
    case Kind::invalidPrivateKey: return "The bytes are not a valid P-256 private key.";
    case Kind::underlyingFailure: return "The cryptographic library failed.";
  }
  return "The cryptographic library failed.";
}

CryptoError::CryptoError(Kind kind)
    : Error(descriptionOf(kind), "platform.crypto.CryptoError", static_cast<std::int64_t>(kind),
            "platform.crypto.CryptoError"),
      kind_(kind) {}

}  // namespace platform::crypto
