// The checksum of the media path: the standard CRC-32 of IEEE 802.3 (the CRC
// of zlib and ZIP). The mosaic packetizer fills each packet's checksum with
// it; frame-integrity diagnostics run it over encoded and reassembled frames.
//
//   std::uint32_t sum = tavrin::wire::CRC32::calculate(fragment);
//   CRC32::calculate(begin, end) == CRC32::calculate(ByteView(begin, end))
#pragma once

#include <cstdint>

#include "platform/foundation/Bytes.hpp"

namespace tavrin::wire {

struct CRC32 {
  CRC32() = delete;

  /// The CRC-32 of the bytes; 0 for none. Allocates nothing; any thread.
  [[nodiscard]] static std::uint32_t calculate(platform::foundation::ByteView bytes) noexcept;
  /// The CRC-32 of the region [start, end); 0 when start is null or end is not past start.
  [[nodiscard]] static std::uint32_t calculate(const void* start, const void* end) noexcept;
};

}  // namespace tavrin::wire
