#include "Quarn/security/QuarnKeychainIdentityKeyStorage.hpp"

#include "Quarn/foundation/QuarnLogger.hpp"
#include "Quarn/security/QuarnIdentityError.hpp"

namespace quarn {

namespace kc = platform::keychain;
using platform::foundation::Bytes;


QuarnKeychainIdentityKeyStorage::QuarnKeychainIdentityKeyStorage(std::string service, std::string account,
                                                                 bool synchronizable,
                                                                 bool fallbackToNonSynchronizableStorage,
                                                                 std::shared_ptr<kc::Keychain> keychain)
    : service_(std::move(service)),
      account_(std::move(account)),
      synchronizable_(synchronizable),
      fallback_(fallbackToNonSynchronizableStorage),
      keychain_(std::move(keychain)) {}

std::shared_ptr<kc::Keychain> QuarnKeychainIdentityKeyStorage::keychain() const {
  return keychain_ ? keychain_ : kc::Keychain::defaultKeychain();
}

std::optional<Bytes> QuarnKeychainIdentityKeyStorage::loadPrivateKey() {
  auto found = keychain()->copyMatching({service_, account_, kc::Synchronizable::any});
  if (found.status == kc::errSecItemNotFound) return std::nullopt;
  if (found.status != kc::errSecSuccess) throw QuarnIdentityError::keychainReadFailed(found.status);
  if (!found.item) throw QuarnIdentityError::invalidKeyData();
  return std::move(found.item->data);
}

void QuarnKeychainIdentityKeyStorage::write(const Bytes& data, bool synchronizable) const {
  auto chain = keychain();
  kc::GenericPasswordItem item{.service = service_,
                               .account = account_,
                               .synchronizable = synchronizable,
                               .accessible = kc::Accessibility::afterFirstUnlock,
                               .data = data};
  auto status = chain->add(item);
  if (status == kc::errSecSuccess) return;
  if (status != kc::errSecDuplicateItem) throw QuarnIdentityError::keychainWriteFailed(status);
  status = chain->update({service_, account_, synchronizable ? kc::Synchronizable::yes : kc::Synchronizable::no},
                         {.data = data, .accessible = kc::Accessibility::afterFirstUnlock, .synchronizable = synchronizable});
  if (status != kc::errSecSuccess) throw QuarnIdentityError::keychainWriteFailed(status);
}

void QuarnKeychainIdentityKeyStorage::storePrivateKey(const Bytes& privateKey) {
  try {
    write(privateKey, synchronizable_);
  } catch (const QuarnIdentityError& error) {
    if (error.errorCase() != QuarnIdentityError::Case::keychainWriteFailed || !synchronizable_ || !fallback_) throw;
    QuarnLogger::identity([&] {
      return "Synchronizable identity key write failed status=" + std::to_string(error.status()) +
             "; using local Keychain storage";
    });
    write(privateKey, false);
  }
}

void QuarnKeychainIdentityKeyStorage::deletePrivateKey() {
  auto status = keychain()->deleteItems({service_, account_, kc::Synchronizable::any});
  if (status == kc::errSecSuccess || status == kc::errSecItemNotFound) return;
  throw QuarnIdentityError::keychainDeleteFailed(status);
}

}  // namespace quarn
