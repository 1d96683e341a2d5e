#include "platform/crypto/ConstantTime.hpp"

#include <openssl/crypto.h>

namespace platform::crypto {

bool constantTimeEquals(platform::foundation::ByteView a, platform::foundation::ByteView b) noexcept {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace platform::crypto
