// A secret key of 128, 192 or 256 bits for AES-GCM. Its bytes are wiped
// when the key is destroyed.
//
//   SymmetricKey key(HKDFSHA256::deriveKey(secret, salt, info, 32));
//   auto fresh = SymmetricKey::random(256);
#pragma once

#include "platform/foundation/Bytes.hpp"

namespace platform::crypto {

class SymmetricKey {
 public:
  /// Takes any length; AES-GCM refuses lengths other than 16, 24 and 32 bytes.
  explicit SymmetricKey(platform::foundation::ByteView bytes);
  SymmetricKey(const SymmetricKey&) = default;
  SymmetricKey(SymmetricKey&&) noexcept = default;
  SymmetricKey& operator=(const SymmetricKey&) = default;
  SymmetricKey& operator=(SymmetricKey&&) noexcept = default;
  ~SymmetricKey();

  /// A key of 128, 192 or 256 random bits; throws CryptoError(incorrectKeySize) for other sizes.
  [[nodiscard]] static SymmetricKey random(std::size_t bitCount = 256);

  [[nodiscard]] const platform::foundation::Bytes& bytes() const { return bytes_; }
  [[nodiscard]] std::size_t bitCount() const { return bytes_.size() * 8; }

  /// Compares in constant time.
  friend bool operator==(const SymmetricKey& a, const SymmetricKey& b);

 private:
  platform::foundation::Bytes bytes_;
};

}  // namespace platform::crypto
