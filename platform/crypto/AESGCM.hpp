// AES-GCM with 12-byte nonces and 16-byte tags. The combined form of a box,
// the one that travels, is nonce ‖ ciphertext ‖ tag.
//
//   auto box = AESGCM::seal(plain, key);                      // random nonce
//   Bytes wire = box.combined();
//   auto back = AESGCM::open(AESGCM::SealedBox::fromCombined(wire), key);
//
//   // A caller that builds its own nonce and carries it apart:
//   auto box2 = AESGCM::seal(plain, key, nonce, aad);
//   auto back2 = AESGCM::open(AESGCM::SealedBox(nonce, box2.ciphertext(), box2.tag()), key, aad);
#pragma once

#include <optional>

#include "platform/crypto/SymmetricKey.hpp"
#include "platform/foundation/Bytes.hpp"

namespace platform::crypto {

struct AESGCM {
  static constexpr std::size_t nonceByteCount = 12;
  static constexpr std::size_t tagByteCount = 16;

  class SealedBox {
   public:
    /// Throws CryptoError(incorrectParameterSize) when the nonce is not 12 bytes or the tag not 16.
    SealedBox(platform::foundation::ByteView nonce, platform::foundation::ByteView ciphertext,
              platform::foundation::ByteView tag);
    /// Splits nonce ‖ ciphertext ‖ tag; throws CryptoError(incorrectParameterSize) when shorter than 28 bytes.
    [[nodiscard]] static SealedBox fromCombined(platform::foundation::ByteView combined);

    [[nodiscard]] const platform::foundation::Bytes& nonce() const { return nonce_; }
    [[nodiscard]] const platform::foundation::Bytes& ciphertext() const { return ciphertext_; }
    [[nodiscard]] const platform::foundation::Bytes& tag() const { return tag_; }
    /// nonce ‖ ciphertext ‖ tag.
    [[nodiscard]] platform::foundation::Bytes combined() const;

    friend bool operator==(const SealedBox&, const SealedBox&) = default;

   private:
    platform::foundation::Bytes nonce_;
    platform::foundation::Bytes ciphertext_;
    platform::foundation::Bytes tag_;
  };

  /// Encrypts and authenticates. No nonce means 12 fresh random bytes. Throws
  /// CryptoError(incorrectKeySize) for a key not of 16, 24 or 32 bytes and
  /// CryptoError(incorrectParameterSize) for a nonce not of 12 bytes.
  [[nodiscard]] static SealedBox seal(platform::foundation::ByteView plaintext, const SymmetricKey& key,
                                      std::optional<platform::foundation::ByteView> nonce = std::nullopt,
                                      platform::foundation::ByteView authenticatedData = {});

  /// Authenticates and decrypts. Throws CryptoError(authenticationFailure) when the box,
  /// the key or the authenticated data do not match; CryptoError(incorrectKeySize) for a bad key.
  [[nodiscard]] static platform::foundation::Bytes open(const SealedBox& box, const SymmetricKey& key,
                                                        platform::foundation::ByteView authenticatedData = {});
};

}  // namespace platform::crypto
