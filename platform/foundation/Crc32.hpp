// The standard CRC-32 of IEEE 802.3 (the checksum of zlib, gzip and ZIP):
// reflected polynomial 0xEDB88320, initial value and final XOR 0xFFFFFFFF.
// Backed by libdeflate's vectorised routine; pure and thread-safe, it
// allocates nothing.
//
//   std::uint32_t sum = crc32(payload);            // crc32("123456789") == 0xCBF43926
//   std::uint32_t run = crc32(crc32(head), tail);  // the same as crc32(head + tail)
#pragma once

#include <cstdint>

#include "platform/foundation/Bytes.hpp"

namespace platform::foundation {

/// The CRC-32 of the bytes; 0 for no bytes.
[[nodiscard]] std::uint32_t crc32(ByteView bytes) noexcept;

/// Continues a CRC-32: `crc` is the CRC-32 of the bytes before these ones.
[[nodiscard]] std::uint32_t crc32(std::uint32_t crc, ByteView bytes) noexcept;

}  // namespace platform::foundation
