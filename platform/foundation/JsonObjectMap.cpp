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

std::uint64_t littleEndianWord(const unsigned char* p, std::size_t n) {
  std::uint64_t m = 0;
  for (std::size_t i = 0; i < n; ++i) m |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return m;
}

}  // namespace

std::uint32_t jsonKeyHash(std::string_view key) noexcept {
  static const JsonKeyHashSecret secret = jsonKeyHashSecret();
  SipState s{secret.k0 ^ 0x736f6d6570736575ULL, secret.k1 ^ 0x646f72616e646f6dULL, secret.k0 ^ 0x6c7967656e657261ULL,
             secret.k1 ^ 0x7465646279746573ULL};
  const auto* p = reinterpret_cast<const unsigned char*>(key.data());
  const std::size_t length = key.size();
  std::size_t i = 0;
  for (; i + 8 <= length; i += 8) s.absorb(littleEndianWord(p + i, 8));
  s.absorb(littleEndianWord(p + i, length - i) | (static_cast<std::uint64_t>(length) << 56));
  s.v2 ^= 0xff;
  s.round();
  s.round();
  s.round();
  const std::uint64_t hash = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
  return static_cast<std::uint32_t>(hash ^ (hash >> 32));
}

}  // namespace platform::foundation
