// Parsed P-256 public keys by their X9.63 bytes, so that a key that signs
// again and again (a trusted device's) is parsed and checked against the
// curve once. Bounded: the least recently used key leaves when it is full.
// Bytes that are no key are not kept. Thread-safe.
//
//   auto key = sharedP256PublicKeyCache().key(publicKeyBytes);
//   if (key && key->isValidSignature(signature, message)) ...
#pragma once

#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "platform/crypto/P256.hpp"
#include "platform/foundation/Bytes.hpp"

namespace platform::crypto {

class P256PublicKeyCache {
 public:
  /// A capacity below 1 becomes 1.
  explicit P256PublicKeyCache(std::size_t capacity = 256);

  /// The key the bytes hold, parsed at most once while it stays in the cache;
  /// none when they are no P-256 key.
  [[nodiscard]] std::optional<P256PublicKey> key(platform::foundation::ByteView x963);
  /// Keys held now.
  [[nodiscard]] std::size_t size() const;

 private:
  using Order = std::list<std::string>;
  const std::size_t capacity_;
  mutable std::mutex lock_;
  Order order_;  // most recently used first
  std::unordered_map<std::string, std::pair<P256PublicKey, Order::iterator>> keys_;
};

/// The process-wide cache.
[[nodiscard]] P256PublicKeyCache& sharedP256PublicKeyCache();

}  // namespace platform::crypto
