#include "platform/crypto/HMAC.hpp"

#include <openssl/hmac.h>

#include "platform/crypto/ConstantTime.hpp"
#include "platform/crypto/detail/OpenSSL.hpp"

namespace platform::crypto {

using platform::foundation::Bytes;
using platform::foundation::ByteView;

Bytes HMACSHA256::authenticationCode(ByteView key, ByteView message) {
  static const unsigned char empty = 0;
  if (key.size() > static_cast<std::size_t>(INT32_MAX)) detail::fail(CryptoError::Kind::incorrectKeySize);
  Bytes out(byteCount);
  unsigned int length = 0;
  const unsigned char* k = key.empty() ? &empty : key.data();
  const unsigned char* m = message.empty() ? &empty : message.data();
  if (::HMAC(detail::sha256Digest(), k, static_cast<int>(key.size()), m, message.size(), out.data(), &length) ==
      nullptr)
    detail::fail();
  out.resize(length);
  return out;
}

bool HMACSHA256::isValidAuthenticationCode(ByteView code, ByteView key, ByteView message) {
  return constantTimeEquals(code, authenticationCode(key, message));
}

}  // namespace platform::crypto
