// Where a device's raw identity private key is kept. The identity manager
// loads, stores and deletes the key through this contract; the keychain
// storage and the protected identity file implement it, and
// QuarnMemoryIdentityKeyStorage keeps the key in memory only.
//
//   auto storage = std::make_shared<QuarnMemoryIdentityKeyStorage>();
//   storage->storePrivateKey(rawScalar);
//   auto key = storage->loadPrivateKey();   // the same bytes
//
// QuarnIdentityKeyStorageError carries the failures of key storages, each
// case with its fixed description.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/Bytes.hpp"
#include "platform/foundation/Error.hpp"

namespace quarn {

class QuarnIdentityKeyStorage {
 public:
  virtual ~QuarnIdentityKeyStorage() = default;

  /// The stored raw key, or no value when nothing is stored. May throw.
  [[nodiscard]] virtual std::optional<platform::foundation::Bytes> loadPrivateKey() = 0;
  /// Replaces whatever was stored. May throw.
  virtual void storePrivateKey(const platform::foundation::Bytes& privateKey) = 0;
  /// Removes the stored key; afterwards loadPrivateKey() answers no value. May throw.
  virtual void deletePrivateKey() = 0;
};

/// Keeps at most one key in memory; safe to call from any thread at once.
/// Never throws.
class QuarnMemoryIdentityKeyStorage final : public QuarnIdentityKeyStorage {
 public:
  explicit QuarnMemoryIdentityKeyStorage(std::optional<platform::foundation::Bytes> privateKey = std::nullopt);

  [[nodiscard]] std::optional<platform::foundation::Bytes> loadPrivateKey() override;
  void storePrivateKey(const platform::foundation::Bytes& privateKey) override;
  void deletePrivateKey() override;

 private:
  std::mutex lock_;
  std::optional<platform::foundation::Bytes> privateKey_;
};

/// Failures of identity key storages.
/// Diagnostics identity: domain and type name "Quarn.QuarnIdentityKeyStorageError",
/// code the position of the case counted from 0.
class QuarnIdentityKeyStorageError : public platform::foundation::Error {
 public:
  enum class Case {
    unreadable = 0,          // code, detail
    corrupted = 1,           // detail
    unsupportedVersion = 2,  // version
    protectionFailed = 3,    // code, detail
    persistenceFailed = 4,   // code, detail
    permissionFailed = 5,    // code, detail
  };

  /// "Identity key storage is unreadable (<code>): <detail>"
  [[nodiscard]] static QuarnIdentityKeyStorageError unreadable(std::uint32_t code, std::string detail);
  /// "Identity key storage is corrupted: <detail>"
  [[nodiscard]] static QuarnIdentityKeyStorageError corrupted(std::string detail);
  /// "Identity key storage version <version> is unsupported."
  [[nodiscard]] static QuarnIdentityKeyStorageError unsupportedVersion(std::uint16_t version);
  /// "Identity key protection failed (<code>): <detail>"
  [[nodiscard]] static QuarnIdentityKeyStorageError protectionFailed(std::uint32_t code, std::string detail);
  /// "Identity key persistence failed (<code>): <detail>"
  [[nodiscard]] static QuarnIdentityKeyStorageError persistenceFailed(std::uint32_t code, std::string detail);
  /// "Identity key permissions could not be secured (<code>): <detail>"
  [[nodiscard]] static QuarnIdentityKeyStorageError permissionFailed(std::uint32_t code, std::string detail);

  [[nodiscard]] Case errorCase() const noexcept { return case_; }
  /// The status code of the cases that carry one; 0 otherwise.
  [[nodiscard]] std::uint32_t statusCode() const noexcept { return statusCode_; }
  /// The detail of the cases that carry one; empty otherwise.
  [[nodiscard]] const std::string& detail() const noexcept { return detail_; }
  /// The version of unsupportedVersion; 0 otherwise.
  [[nodiscard]] std::uint16_t version() const noexcept { return version_; }

  friend bool operator==(const QuarnIdentityKeyStorageError& a, const QuarnIdentityKeyStorageError& b) {
    return a.case_ == b.case_ && a.statusCode_ == b.statusCode_ && a.detail_ == b.detail_ && a.version_ == b.version_;
  }

 private:
  QuarnIdentityKeyStorageError(Case c, std::string description, std::uint32_t statusCode, std::string detail,
                               std::uint16_t version);
  Case case_;
  std::uint32_t statusCode_;
  std::string detail_;
  std::uint16_t version_;
};

}  // namespace quarn
