#include "platform/crypto/P256PublicKeyCache.hpp"

#include <algorithm>

namespace platform::crypto {

P256PublicKeyCache::P256PublicKeyCache(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {}

std::optional<P256PublicKey> P256PublicKeyCache::key(platform::foundation::ByteView x963) {
  std::string bytes(reinterpret_cast<const char*>(x963.data()), x963.size());
  {
    std::lock_guard guard(lock_);
    if (auto found = keys_.find(bytes); found != keys_.end()) {
      order_.splice(order_.begin(), order_, found->second.second);
      return found->second.first;
    }
  }
  // Parsed outside the lock; two threads that miss at once both parse, one keeps its result.
  auto parsed = P256PublicKey::parseX963(x963);
  if (!parsed) return std::nullopt;
  std::lock_guard guard(lock_);
  if (keys_.find(bytes) == keys_.end()) {
    if (keys_.size() >= capacity_) {
      keys_.erase(order_.back());
      order_.pop_back();
    }
    order_.push_front(bytes);
    keys_.emplace(std::move(bytes), std::make_pair(*parsed, order_.begin()));
  }
  return parsed;
}

std::size_t P256PublicKeyCache::size() const {
  std::lock_guard guard(lock_);
  return keys_.size();
}

P256PublicKeyCache& sharedP256PublicKeyCache() {
  static auto* cache = new P256PublicKeyCache();  // never destroyed: used from pool threads up to exit
  return *cache;
}

}  // namespace platform::crypto
