#include "platform/crypto/SecureRandom.hpp"

#include <openssl/rand.h>

#include <algorithm>

#include "platform/crypto/detail/OpenSSL.hpp"

namespace platform::crypto {

void fillRandom(std::span<std::uint8_t> buffer) {
  constexpr std::size_t chunk = 1u << 20;
  for (std::size_t done = 0; done < buffer.size();) {
    std::size_t n = std::min(chunk, buffer.size() - done);
    detail::check(RAND_bytes(buffer.data() + done, static_cast<int>(n)));
    done += n;
  }
}

platform::foundation::Bytes randomBytes(std::size_t count) {
  platform::foundation::Bytes out(count);
  fillRandom(out);
  return out;
}

}  // namespace platform::crypto
