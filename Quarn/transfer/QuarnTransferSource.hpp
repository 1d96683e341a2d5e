// Where an outgoing transfer's bytes come from. The engine reads the offer's
// byteLength bytes in order from the resume offset; a read returns at most
// maxLength bytes, fewer near the end and none at or past it.
#pragma once

#include <cstddef>
#include <cstdint>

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
};

}  // namespace quarn
