// Where an outgoing transfer's bytes come from. The engine reads the offer's
// byteLength bytes in order from the resume offset; a read returns at most
// maxLength bytes, fewer near the end and none at or past it. The engine
// reads through readInto(), into buffers it reuses for every chunk; a
// source that can fill a caller's buffer overrides it, others are read
// with read() and copied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include <boost/asio/awaitable.hpp>

#include "platform/foundation/Bytes.hpp"

namespace quarn {

class QuarnTransferSource {
 public:
  virtual ~QuarnTransferSource() = default;
  /// The number of bytes the source can deliver; compared with the offer when offering.
  [[nodiscard]] virtual std::uint64_t byteLength() const = 0;
  /// Up to `maxLength` bytes from the absolute `offset`; may throw.
  virtual boost::asio::awaitable<platform::foundation::Bytes> read(std::uint64_t offset, std::size_t maxLength) = 0;
  /// As read(offset, buffer.size()), into `buffer`: the number of bytes the
  /// read returned, of which no more than the buffer holds are stored (a
  /// larger count is the source's fault, for the caller to refuse); may throw.
  virtual boost::asio::awaitable<std::size_t> readInto(std::uint64_t offset, std::span<std::uint8_t> buffer);
};

}  // namespace quarn
