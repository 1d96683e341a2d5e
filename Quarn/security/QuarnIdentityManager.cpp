#include "Quarn/security/QuarnIdentityManager.hpp"

#include "Quarn/security/QuarnIdentityError.hpp"
#include "Quarn/security/QuarnIdentitySigning.hpp"
#include "Quarn/security/QuarnKeychainIdentityKeyStorage.hpp"
#include "platform/crypto/CryptoError.hpp"
#include "platform/crypto/HKDF.hpp"
#include "platform/crypto/P256PublicKeyCache.hpp"

namespace quarn {

namespace fd = platform::foundation;
namespace crypto = platform::crypto;

namespace {

std::shared_ptr<QuarnIdentityKeyStorage> makeStorage(std::string service, std::string account, bool synchronizable,
                                                     bool fallback, QuarnIdentityStorage storage) {
  if (storage == QuarnIdentityStorage::memory) return std::make_shared<QuarnMemoryIdentityKeyStorage>();
  return std::make_shared<QuarnKeychainIdentityKeyStorage>(std::move(service), std::move(account), synchronizable,
                                                           fallback);
}

}  // namespace

const std::shared_ptr<QuarnIdentityManager>& QuarnIdentityManager::shared() {
  static const std::shared_ptr<QuarnIdentityManager> manager = std::make_shared<QuarnIdentityManager>(
      defaultService, defaultAccount, true, false, QuarnIdentityStorage::keychain);
  return manager;
}

QuarnIdentityManager::QuarnIdentityManager(std::string service, std::string account, bool synchronizable,
                                           bool fallbackToNonSynchronizableStorage, QuarnIdentityStorage storage)
    : keyStorage_(makeStorage(std::move(service), std::move(account), synchronizable,
                              fallbackToNonSynchronizableStorage, storage)) {}

QuarnIdentityManager::QuarnIdentityManager(std::string, std::string, bool, bool, QuarnIdentityStorage,
                                           std::shared_ptr<QuarnIdentityKeyStorage> identityKeyStorage)
    : QuarnIdentityManager(std::move(identityKeyStorage)) {}

QuarnIdentityManager::QuarnIdentityManager(std::shared_ptr<QuarnIdentityKeyStorage> identityKeyStorage)
    : keyStorage_(identityKeyStorage ? std::move(identityKeyStorage)
                                     : std::make_shared<QuarnMemoryIdentityKeyStorage>()) {}

std::shared_ptr<QuarnIdentityManager> QuarnIdentityManager::inMemory() {
  return std::make_shared<QuarnIdentityManager>(std::make_shared<QuarnMemoryIdentityKeyStorage>());
}

crypto::P256PrivateKey QuarnIdentityManager::loadOrCreateLocked() {
  if (cachedPrivateKey_) return *cachedPrivateKey_;
  if (auto stored = keyStorage_->loadPrivateKey()) {
    try {
      cachedPrivateKey_ = crypto::P256PrivateKey::fromRawRepresentation(*stored);
    } catch (const crypto::CryptoError&) {
      throw QuarnIdentityError::invalidKeyData();
    }
    return *cachedPrivateKey_;
  }
  auto created = crypto::P256PrivateKey::generate(/*compactRepresentable=*/true);
  keyStorage_->storePrivateKey(created.rawRepresentation());
  cachedPrivateKey_ = created;
  return created;
}

QuarnAccountIdentity QuarnIdentityManager::currentIdentityLocked() {
  if (cachedIdentity_) return *cachedIdentity_;
  auto key = loadOrCreateLocked();
  auto publicKey = key.publicKey().x963Representation();
  cachedIdentity_ = QuarnAccountIdentity{QuarnIdentitySigning::keyID(publicKey), std::move(publicKey)};
  return *cachedIdentity_;
}

crypto::P256PrivateKey QuarnIdentityManager::loadOrCreatePrivateKey() {
  std::lock_guard guard(lock_);
  return loadOrCreateLocked();
}

QuarnAccountIdentity QuarnIdentityManager::currentIdentity() {
  std::lock_guard guard(lock_);
  return currentIdentityLocked();
}

fd::Bytes QuarnIdentityManager::sign(fd::ByteView data) {
  auto key = loadOrCreatePrivateKey();
  return key.signature(data);
}

fd::Bytes QuarnIdentityManager::deriveSharedKey(fd::ByteView peerPublicKey, fd::ByteView salt, fd::ByteView sharedInfo,
                                                std::size_t outputByteCount) {
  auto key = loadOrCreatePrivateKey();
  auto peer = crypto::P256PublicKey::fromX963(peerPublicKey);
  auto secret = key.sharedSecretFromKeyAgreement(peer);
  return crypto::HKDFSHA256::deriveKey(secret, salt, sharedInfo, outputByteCount);
}

QuarnAccountIdentity QuarnIdentityManager::rotateIdentity() {
  std::lock_guard guard(lock_);
  keyStorage_->deletePrivateKey();
  cachedPrivateKey_.reset();
  cachedIdentity_.reset();
  return currentIdentityLocked();
}

std::string QuarnIdentityManager::keyID(fd::ByteView publicKey) { return QuarnIdentitySigning::keyID(publicKey); }

bool QuarnIdentityManager::verify(fd::ByteView signature, fd::ByteView payload, fd::ByteView publicKey) noexcept {
  // A key is parsed once while the process-wide key cache holds it, so a
  // trusted device's signatures skip the parse.
  try {
    auto key = platform::crypto::sharedP256PublicKeyCache().key(publicKey);
    if (!key) return false;
    return key->isValidSignature(signature, payload);
  } catch (...) {
    return false;
  }
}

}  // namespace quarn
