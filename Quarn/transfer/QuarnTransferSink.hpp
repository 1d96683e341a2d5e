// Where an incoming transfer's bytes go. The engine drives a sink in this order:
//   1. truncate(to: resumeOffset) once, at acceptance (0 for a fresh transfer);
//   2. write(payload, at) for each payload, contiguous from the resume offset,
//      each of at least one byte and none past the offer's byteLength;
//   3. finalize(offer, bytesWritten) once, after every check passed;
//      bytesWritten counts from offset 0;
//   4. close() after finalize and on every failure, decline, timeout or
//      cancel; it may come a second time after a failed one, so a sink
//      accepts repeated closes.
// truncate never follows a write, and calls on one sink never overlap.
//
// A sink that can read back what it holds (supportsReadBack) lets the engine
// verify a resumed transfer's digest: the receive path reads the kept prefix
// back into the digest, in order, between its writes (never during one),
// and goes on over the new bytes until it has caught up.
#pragma once

#include <cstddef>
#include <cstdint>

#include <boost/asio/awaitable.hpp>

#include "Quarn/transfer/QuarnTransferOffer.hpp"
#include "platform/foundation/Bytes.hpp"

namespace quarn {

class QuarnTransferSink {
 public:
  virtual ~QuarnTransferSink() = default;
  /// Drops everything at and beyond `offset`.
  virtual boost::asio::awaitable<void> truncate(std::uint64_t offset) = 0;
  /// Stores exactly these bytes at this absolute offset.
  virtual boost::asio::awaitable<void> write(platform::foundation::ByteView bytes, std::uint64_t offset) = 0;
  /// Every byte is in place and the engine's checks passed: make the object final.
  virtual boost::asio::awaitable<void> finalize(const QuarnTransferOffer& offer, std::uint64_t bytesWritten) = 0;
  /// Releases what the sink holds; the default does nothing.
  virtual boost::asio::awaitable<void> close() { co_return; }

  /// Whether readBack() returns the stored bytes; the default cannot.
  [[nodiscard]] virtual bool supportsReadBack() const { return false; }
  /// Up to `maxLength` stored bytes from `offset` (only when supportsReadBack()).
  virtual boost::asio::awaitable<platform::foundation::Bytes> readBack(std::uint64_t offset, std::size_t maxLength) {
    (void)offset;
    (void)maxLength;
    co_return platform::foundation::Bytes{};
  }
};

}  // namespace quarn
