// Keeps the device's identity private key (its raw bytes) as one
// generic-password item of the keychain. Load and delete match the
// synchronizable and the device-local item alike; store writes one item,
// synchronizable when asked, and can fall back to a device-local item when
// the keychain refuses a synchronizable one.
//
//   QuarnKeychainIdentityKeyStorage storage("com.quarn.identity.account.v2", "p256-signing",
//                                           /*synchronizable=*/true, /*fallback=*/false);
//   storage.storePrivateKey(raw);            // throws QuarnIdentityError
//   auto again = storage.loadPrivateKey();   // the same bytes
#pragma once

#include <memory>
#include <string>

#include "Quarn/peers/QuarnIdentityKeyStorage.hpp"
#include "platform/keychain/Keychain.hpp"

namespace quarn {

class QuarnKeychainIdentityKeyStorage final : public QuarnIdentityKeyStorage {
 public:
  /// Touches nothing. With no keychain given, every call uses the process's default keychain.
  QuarnKeychainIdentityKeyStorage(std::string service, std::string account, bool synchronizable,
                                  bool fallbackToNonSynchronizableStorage,
                                  std::shared_ptr<platform::keychain::Keychain> keychain = nullptr);

  /// The stored bytes, unchanged whatever their length, or no value when no item exists.
  /// Throws QuarnIdentityError::keychainReadFailed, or invalidKeyData for an item without data.
  [[nodiscard]] std::optional<platform::foundation::Bytes> loadPrivateKey() override;
  /// Adds the item, or updates it when it exists. Throws QuarnIdentityError::keychainWriteFailed.
  void storePrivateKey(const platform::foundation::Bytes& privateKey) override;
  /// Removes the items of both states; nothing stored is success. Throws keychainDeleteFailed.
  void deletePrivateKey() override;

  [[nodiscard]] const std::string& service() const { return service_; }
  [[nodiscard]] const std::string& account() const { return account_; }
  [[nodiscard]] bool synchronizable() const { return synchronizable_; }
  [[nodiscard]] bool fallbackToNonSynchronizableStorage() const { return fallback_; }

 private:
  [[nodiscard]] std::shared_ptr<platform::keychain::Keychain> keychain() const;
  void write(const platform::foundation::Bytes& data, bool synchronizable) const;

  const std::string service_;
  const std::string account_;
  const bool synchronizable_;
  const bool fallback_;
  const std::shared_ptr<platform::keychain::Keychain> keychain_;
};

}  // namespace quarn
