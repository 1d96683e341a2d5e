#include "TavrinKit/security/TavrinMediaPacketSequenceAllocator.hpp"

#include "platform/foundation/Hashing.hpp"

namespace tavrin::kit {

namespace {
constexpr const char* kSequenceErrorTypeName = "TavrinKit.TavrinMediaSequenceError";
constexpr std::int64_t kSequenceSpace = std::int64_t{1} << 32;
}  // namespace

TavrinMediaSequenceError::TavrinMediaSequenceError(Case c)
    : Error("The encrypted media packet sequence space is exhausted.", kSequenceErrorTypeName,
            static_cast<std::int64_t>(c), kSequenceErrorTypeName),
      case_(c) {}

std::size_t TavrinMediaPacketSequenceAllocator::KeyHash::operator()(const Key& key) const noexcept {
  return platform::foundation::hashFields(rawValue(key.domain), key.streamID);
}

TavrinMediaPacketSequenceAllocator::TavrinMediaPacketSequenceAllocator(std::uint32_t initialSequenceNumber)
    : initialSequenceNumber_(initialSequenceNumber) {}

std::uint32_t TavrinMediaPacketSequenceAllocator::reserve(std::int64_t count, TavrinMediaPacketSequenceDomain domain,
                                                          std::uint16_t streamID) {
  const Key key{domain, streamID};
  {
    std::lock_guard guard(lock_);
    auto it = counters_.find(key);
    std::uint32_t next = initialSequenceNumber_;
    if (it == counters_.end()) {
      if (count == 0) return initialSequenceNumber_;
    } else {
      if (count == 0) return it->second.nextSequenceNumber;
      next = it->second.nextSequenceNumber;
    }
    const bool exhausted = it != counters_.end() && it->second.isExhausted;
    const std::int64_t remaining = kSequenceSpace - next;
    if (!exhausted && count > 0 && count <= remaining) {
      Counter updated = count == remaining ? Counter{next, true}
                                           : Counter{static_cast<std::uint32_t>(next + count), false};
      if (it == counters_.end())
        counters_.emplace(key, updated);
      else
        it->second = updated;
      return next;
    }
  }
  throw TavrinMediaSequenceError();
}

std::unordered_map<TavrinMediaPacketSequenceAllocator::Key, TavrinMediaPacketSequenceAllocator::Counter,
                   TavrinMediaPacketSequenceAllocator::KeyHash>
TavrinMediaPacketSequenceAllocator::counters() const {
  std::lock_guard guard(lock_);
  return counters_;
}

}  // namespace tavrin::kit
