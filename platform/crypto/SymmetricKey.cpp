#include "platform/crypto/SymmetricKey.hpp"

#include <openssl/crypto.h>

#include "platform/crypto/ConstantTime.hpp"
#include "platform/crypto/CryptoError.hpp"
#include "platform/crypto/SecureRandom.hpp"

namespace platform::crypto {

SymmetricKey::SymmetricKey(platform::foundation::ByteView bytes) : bytes_(bytes.begin(), bytes.end()) {}

SymmetricKey::~SymmetricKey() {
  if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
}

SymmetricKey SymmetricKey::random(std::size_t bitCount) {
  if (bitCount != 128 && bitCount != 192 && bitCount != 256) throw CryptoError(CryptoError::Kind::incorrectKeySize);
  auto bytes = randomBytes(bitCount / 8);
  SymmetricKey key(bytes);
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return key;
}

bool operator==(const SymmetricKey& a, const SymmetricKey& b) { return constantTimeEquals(a.bytes_, b.bytes_); }

}  // namespace platform::crypto
