#include "platform/foundation/JsonObjectMap.hpp"

#include <bit>
#include <cstring>
#include <random>

namespace platform::foundation {

namespace {

struct JsonKeyHashSecret {
  std::uint64_t k0;
  std::uint64_t k1;
};

JsonKeyHashSecret jsonKeyHashSecret() {
  std::random_device device;
  const auto word = [&] { return (static_cast<std::uint64_t>(device()) << 32) | device(); };
  return {word(), word()};
}

struct SipState {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
  void absorb(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

template <typename Word>
Word littleEndian(const unsigned char* p) {
  Word m;
  std::memcpy(&m, p, sizeof m);
  if constexpr (std::endian::native == std::endian::big) {
    if constexpr (sizeof m == 8)
      m = __builtin_bswap64(m);
    else
      m = __builtin_bswap32(m);
  }
  return m;
}

// The `n` (below 8) bytes at p as a little-endian word, read in at most two
// loads: from the 8 bytes that end with them where the key is that long,
// else from pieces that overlap.
std::uint64_t littleEndianTail(const unsigned char* p, std::size_t n, std::size_t keyLength) {
  if (n == 0) return 0;
  if (keyLength >= 8) return littleEndian<std::uint64_t>(p + n - 8) >> (64 - 8 * n);
  if (n >= 4)
    return littleEndian<std::uint32_t>(p) | static_cast<std::uint64_t>(littleEndian<std::uint32_t>(p + n - 4))
                                                << (8 * (n - 4));
  return p[0] | static_cast<std::uint64_t>(p[n / 2]) << (8 * (n / 2)) |
         static_cast<std::uint64_t>(p[n - 1]) << (8 * (n - 1));
}

}  // namespace

std::uint32_t jsonKeyHash(std::string_view key) noexcept {
  static const JsonKeyHashSecret secret = jsonKeyHashSecret();
  SipState s{secret.k0 ^ 0x736f6d6570736575ULL, secret.k1 ^ 0x646f72616e646f6dULL, secret.k0 ^ 0x6c7967656e657261ULL,
             secret.k1 ^ 0x7465646279746573ULL};
  const auto* p = reinterpret_cast<const unsigned char*>(key.data());
  const std::size_t length = key.size();
  std::size_t i = 0;
  for (; i + 8 <= length; i += 8) s.absorb(littleEndian<std::uint64_t>(p + i));
  s.absorb(littleEndianTail(p + i, length - i, length) | (static_cast<std::uint64_t>(length) << 56));
  s.v2 ^= 0xff;
  s.round();
  s.round();
  s.round();
  const std::uint64_t hash = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
  return static_cast<std::uint32_t>(hash ^ (hash >> 32));
}

}  // namespace platform::foundation
