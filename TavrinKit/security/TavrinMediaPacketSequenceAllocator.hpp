// The source of the 32-bit sequence numbers of a connection's encrypted media
// packets. The sequence number is part of each packet's AES-GCM nonce, so a
// counter never wraps: one counter per (media kind, stream) hands out blocks
// until its last value is gone, and every later reservation fails.
//
//   auto allocator = std::make_shared<TavrinMediaPacketSequenceAllocator>(0);
//   std::uint32_t first = allocator->reserve(fragments, TavrinMediaPacketSequenceDomain::video, streamID);
//   // the packets take first, first + 1, ..., first + fragments - 1
//
// Shared by every copy of a media security context; safe from any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "platform/foundation/Error.hpp"

namespace tavrin::kit {

/// The kind of media a sequence counter belongs to.
enum class TavrinMediaPacketSequenceDomain : std::uint8_t { video = 0, audio = 1, mosaicVideo = 2 };

[[nodiscard]] constexpr std::uint8_t rawValue(TavrinMediaPacketSequenceDomain d) { return static_cast<std::uint8_t>(d); }
/// 0 to 2 only.
[[nodiscard]] constexpr std::optional<TavrinMediaPacketSequenceDomain> mediaPacketSequenceDomainFromRawValue(
    std::uint8_t raw) {
  if (raw <= 2) return static_cast<TavrinMediaPacketSequenceDomain>(raw);
  return std::nullopt;
}

/// Diagnostics identity: domain and type name "TavrinKit.TavrinMediaSequenceError", code 0.
class TavrinMediaSequenceError : public platform::foundation::Error {
 public:
  enum class Case { packetSequenceSpaceExhausted = 0 };

  explicit TavrinMediaSequenceError(Case c = Case::packetSequenceSpaceExhausted);
  [[nodiscard]] Case errorCase() const noexcept { return case_; }
  friend bool operator==(const TavrinMediaSequenceError& a, const TavrinMediaSequenceError& b) {
    return a.case_ == b.case_;
  }

 private:
  Case case_;
};

class TavrinMediaPacketSequenceAllocator final {
 public:
  struct Key {
    TavrinMediaPacketSequenceDomain domain = TavrinMediaPacketSequenceDomain::video;
    std::uint16_t streamID = 0;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct KeyHash {
    /// The domain's raw byte, then the stream identifier.
    std::size_t operator()(const Key& key) const noexcept;
  };
  struct Counter {
    std::uint32_t nextSequenceNumber = 0;
    /// The value 4,294,967,295 has been handed out.
    bool isExhausted = false;
    friend bool operator==(const Counter&, const Counter&) = default;
  };

  explicit TavrinMediaPacketSequenceAllocator(std::uint32_t initialSequenceNumber);

  TavrinMediaPacketSequenceAllocator(const TavrinMediaPacketSequenceAllocator&) = delete;
  TavrinMediaPacketSequenceAllocator& operator=(const TavrinMediaPacketSequenceAllocator&) = delete;

  /// The first number of a block of `count` consecutive numbers of (domain,
  /// stream). A count of 0 reserves nothing and answers the next block's
  /// first number (even when exhausted). Throws TavrinMediaSequenceError when
  /// fewer than `count` numbers are left; the counter then stays as it was.
  /// `count` must not be negative.
  [[nodiscard]] std::uint32_t reserve(std::int64_t count, TavrinMediaPacketSequenceDomain domain,
                                      std::uint16_t streamID);

  [[nodiscard]] std::uint32_t initialSequenceNumber() const noexcept { return initialSequenceNumber_; }
  /// A copy of the counter table, for inspection.
  [[nodiscard]] std::unordered_map<Key, Counter, KeyHash> counters() const;

 private:
  mutable std::mutex lock_;
  const std::uint32_t initialSequenceNumber_;
  std::unordered_map<Key, Counter, KeyHash> counters_;
};

}  // namespace tavrin::kit
