// Failures of the identity key's storage: the keychain store raises the
// three keychain cases (with the keychain's signed 32-bit status) and
// invalidKeyData when a found item holds no key bytes; the identity manager
// raises invalidKeyData when stored bytes are not a P-256 key.
//
//   throw QuarnIdentityError::keychainWriteFailed(-25308);
//   catch (const QuarnIdentityError& e) { if (e.errorCase() == QuarnIdentityError::Case::invalidKeyData) ... }
//
// Diagnostics identity: domain and type name "Quarn.QuarnIdentityError", the
// code is the position of the case counted from 0.
#pragma once

#include <cstdint>

#include "platform/foundation/Error.hpp"

namespace quarn {

class QuarnIdentityError : public platform::foundation::Error {
 public:
  enum class Case {
    keychainReadFailed = 0,    // "Failed to read identity key from Keychain (status: <status>)"
    keychainWriteFailed = 1,   // "Failed to write identity key to Keychain (status: <status>)"
    keychainDeleteFailed = 2,  // "Failed to delete identity key from Keychain (status: <status>)"
    invalidKeyData = 3,        // "Identity key data is invalid"
  };

  [[nodiscard]] static QuarnIdentityError keychainReadFailed(std::int32_t status);
  [[nodiscard]] static QuarnIdentityError keychainWriteFailed(std::int32_t status);
  [[nodiscard]] static QuarnIdentityError keychainDeleteFailed(std::int32_t status);
  [[nodiscard]] static QuarnIdentityError invalidKeyData();

  [[nodiscard]] Case errorCase() const noexcept { return case_; }
  /// The keychain status of the three keychain cases; 0 for invalidKeyData.
  [[nodiscard]] std::int32_t status() const noexcept { return status_; }

  friend bool operator==(const QuarnIdentityError& a, const QuarnIdentityError& b) {
    return a.case_ == b.case_ && a.status_ == b.status_;
  }

 private:
  QuarnIdentityError(Case c, std::int32_t status);
  Case case_;
  std::int32_t status_;
};

}  // namespace quarn
