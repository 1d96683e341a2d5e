// SHA-256 (FIPS 180-4), in one call or incrementally.
//
//   auto digest = SHA256::hash(bytes);                 // 32 bytes
//   SHA256 h; h.update(part1); h.update(part2); auto d = h.finalize();
#pragma once

#include <memory>
#include <string>

#include "platform/foundation/Bytes.hpp"

struct evp_md_ctx_st;

namespace platform::crypto {

class SHA256 {
 public:
  static constexpr std::size_t byteCount = 32;

  /// The 32-byte digest of the data.
  [[nodiscard]] static platform::foundation::Bytes hash(platform::foundation::ByteView data);
  /// The digest as 64 lower-case hexadecimal digits.
  [[nodiscard]] static std::string hexDigest(platform::foundation::ByteView data);

  /// A fresh incremental hasher; throws CryptoError(underlyingFailure) if the library fails.
  SHA256();
  ~SHA256();
  SHA256(SHA256&&) noexcept;
  SHA256& operator=(SHA256&&) noexcept;
  SHA256(const SHA256&) = delete;
  SHA256& operator=(const SHA256&) = delete;

  void update(platform::foundation::ByteView data);
  /// The digest of everything given so far; the hasher then starts over empty.
  [[nodiscard]] platform::foundation::Bytes finalize();

 private:
  evp_md_ctx_st* ctx_ = nullptr;
};

}  // namespace platform::crypto
