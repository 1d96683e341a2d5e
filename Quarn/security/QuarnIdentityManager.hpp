// The device's long-lived P-256 identity. The manager loads the private key
// from its key store, or creates and stores one on first use, publishes the
// public half as a QuarnAccountIdentity, signs with the key, derives shared
// keys from it, and replaces it on request.
//
//   auto manager = QuarnIdentityManager::inMemory();
//   QuarnAccountIdentity me = manager->currentIdentity();
//   Bytes signature = manager->sign(payload);
//   bool ok = QuarnIdentityManager::verify(signature, payload, me.publicKey);
//
// Thread safety: every operation may be called from any thread. Loading or
// creating the key, and rotation, run under one lock, so two first calls at
// once never create two identities.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Quarn/peers/QuarnIdentityKeyStorage.hpp"
#include "platform/crypto/P256.hpp"
#include "platform/foundation/Bytes.hpp"

namespace quarn {

/// The local identity as peers see it.
struct QuarnAccountIdentity {
  /// Key identifier of `publicKey`: 64 lower-case hex digits.
  std::string keyID;
  /// X9.63 uncompressed public key, 65 bytes beginning 0x04.
  platform::foundation::Bytes publicKey;

  friend bool operator==(const QuarnAccountIdentity&, const QuarnAccountIdentity&) = default;
};

/// Where the first initialiser keeps the key.
enum class QuarnIdentityStorage { keychain, memory };

class QuarnIdentityManager {
 public:
  /// The library's keychain service of the shared manager.
  static constexpr const char* defaultService = "com.quarn.identity.account.v2";
  /// The keychain account of every identity key.
  static constexpr const char* defaultAccount = "p256-signing";

  /// The process-wide manager, created once on first use, over the keychain
  /// store (defaultService, defaultAccount, synchronizable, no fallback).
  [[nodiscard]] static const std::shared_ptr<QuarnIdentityManager>& shared();

  /// keychain: the keychain store built from the four arguments; memory: a
  /// new, empty in-memory store (the four arguments are ignored).
  QuarnIdentityManager(std::string service, std::string account, bool synchronizable,
                       bool fallbackToNonSynchronizableStorage, QuarnIdentityStorage storage);
  /// Over the given store; the five other arguments are ignored.
  QuarnIdentityManager(std::string service, std::string account, bool synchronizable,
                       bool fallbackToNonSynchronizableStorage, QuarnIdentityStorage storage,
                       std::shared_ptr<QuarnIdentityKeyStorage> identityKeyStorage);
  /// Over the given store.
  explicit QuarnIdentityManager(std::shared_ptr<QuarnIdentityKeyStorage> identityKeyStorage);

  /// A manager over a new, empty in-memory store.
  [[nodiscard]] static std::shared_ptr<QuarnIdentityManager> inMemory();

  QuarnIdentityManager(const QuarnIdentityManager&) = delete;
  QuarnIdentityManager& operator=(const QuarnIdentityManager&) = delete;

  /// The cached identity, or the key's identity computed once. Throws the
  /// store's errors, or QuarnIdentityError::invalidKeyData.
  [[nodiscard]] QuarnAccountIdentity currentIdentity();
  /// DER ECDSA P-256 signature over SHA-256 of the data.
  [[nodiscard]] platform::foundation::Bytes sign(platform::foundation::ByteView data);
  /// HKDF-SHA256 over the ECDH secret of the identity key and the peer's X9.63
  /// key, with the caller's salt, info and length. A peer key that is no
  /// P-256 point throws platform::crypto::CryptoError; nothing changes.
  [[nodiscard]] platform::foundation::Bytes deriveSharedKey(platform::foundation::ByteView peerPublicKey,
                                                            platform::foundation::ByteView salt,
                                                            platform::foundation::ByteView sharedInfo,
                                                            std::size_t outputByteCount);
  /// Deletes the stored key and creates, stores and caches a new one. A failed
  /// delete leaves everything as it was.
  [[nodiscard]] QuarnAccountIdentity rotateIdentity();
  /// The signing key: cached, loaded (stored bytes that are no 32-byte scalar
  /// throw QuarnIdentityError::invalidKeyData) or newly created and stored.
  /// A failed store drops the new key and caches nothing.
  [[nodiscard]] platform::crypto::P256PrivateKey loadOrCreatePrivateKey();

  /// The key identifier of public key bytes, as every party computes it.
  [[nodiscard]] static std::string keyID(platform::foundation::ByteView publicKey);
  /// Whether a DER signature over the payload verifies under an X9.63 key; never throws.
  [[nodiscard]] static bool verify(platform::foundation::ByteView signature, platform::foundation::ByteView payload,
                                   platform::foundation::ByteView publicKey) noexcept;

  [[nodiscard]] const std::shared_ptr<QuarnIdentityKeyStorage>& keyStorage() const noexcept { return keyStorage_; }

 private:
  platform::crypto::P256PrivateKey loadOrCreateLocked();
  QuarnAccountIdentity currentIdentityLocked();

  const std::shared_ptr<QuarnIdentityKeyStorage> keyStorage_;
  std::mutex lock_;
  std::optional<platform::crypto::P256PrivateKey> cachedPrivateKey_;
  std::optional<QuarnAccountIdentity> cachedIdentity_;
};

}  // namespace quarn
