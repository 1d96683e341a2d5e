#include "platform/crypto/HKDF.hpp"

#include <openssl/crypto.h>

#include "platform/crypto/CryptoError.hpp"
#include "platform/crypto/HMAC.hpp"

namespace platform::crypto {

using platform::foundation::ByteView;
using platform::foundation::Bytes;

namespace {

struct Wiped {
  Bytes bytes;
  ~Wiped() {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  }
};

}  // namespace

Bytes HKDFSHA256::deriveKey(ByteView inputKeyMaterial, ByteView salt, ByteView info, std::size_t outputByteCount) {
  if (outputByteCount == 0 || outputByteCount > maximumOutputByteCount)
    throw CryptoError(CryptoError::Kind::incorrectParameterSize);
  // Extract: an absent salt is HashLen zero bytes, which HMAC treats as the empty key.
  Wiped prk{HMACSHA256::authenticationCode(salt, inputKeyMaterial)};
  // Expand: T(i) = HMAC(PRK, T(i-1) | info | i).
  Bytes out;
  out.reserve(outputByteCount);
  Wiped previous;
  Wiped block;
  for (std::size_t counter = 1; out.size() < outputByteCount; ++counter) {
    block.bytes.assign(previous.bytes.begin(), previous.bytes.end());
    block.bytes.insert(block.bytes.end(), info.begin(), info.end());
    block.bytes.push_back(static_cast<std::uint8_t>(counter));
    previous.bytes = HMACSHA256::authenticationCode(prk.bytes, block.bytes);
    std::size_t take = std::min(previous.bytes.size(), outputByteCount - out.size());
    out.insert(out.end(), previous.bytes.begin(), previous.bytes.begin() + static_cast<std::ptrdiff_t>(take));
  }
  return out;
}

}  // namespace platform::crypto
