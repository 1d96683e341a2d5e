#include "Quarn/security/QuarnIdentityError.hpp"

#include <string>

namespace quarn {

namespace {

std::string describe(QuarnIdentityError::Case c, std::int32_t status) {
  const std::string code = std::to_string(status);
  switch (c) {
    case QuarnIdentityError::Case::keychainReadFailed:
      return "Failed to read identity key from Keychain (status: " + code + ")";
    case QuarnIdentityError::Case::keychainWriteFailed:
      return "Failed to write identity key to Keychain (status: " + code + ")";
    case QuarnIdentityError::Case::keychainDeleteFailed:
      return "Failed to delete identity key from Keychain (status: " + code + ")";
    case QuarnIdentityError::Case::invalidKeyData:
      return "Identity key data is invalid";
  }
  return "Identity key data is invalid";
}

constexpr const char* kIdentityErrorTypeName = "Quarn.QuarnIdentityError";

}  // namespace

QuarnIdentityError::QuarnIdentityError(Case c, std::int32_t status)
    : Error(describe(c, status), kIdentityErrorTypeName, static_cast<std::int64_t>(c), kIdentityErrorTypeName), case_(c), status_(status) {}

QuarnIdentityError QuarnIdentityError::keychainReadFailed(std::int32_t status) {
  return QuarnIdentityError(Case::keychainReadFailed, status);
}
QuarnIdentityError QuarnIdentityError::keychainWriteFailed(std::int32_t status) {
  return QuarnIdentityError(Case::keychainWriteFailed, status);
}
QuarnIdentityError QuarnIdentityError::keychainDeleteFailed(std::int32_t status) {
  return QuarnIdentityError(Case::keychainDeleteFailed, status);
}
QuarnIdentityError QuarnIdentityError::invalidKeyData() { return QuarnIdentityError(Case::invalidKeyData, 0); }

}  // namespace quarn
