// The library's payload checksum: the CRC-32 of IEEE 802.3 (reflected
// polynomial 0xEDB88320, initial value and final xor 0xFFFFFFFF).
//
//   std::uint32_t sum = quarn::CRC32::calculate(payload);   // "123456789" -> 0xCBF43926
#pragma once

#include <cstdint>

#include "platform/foundation/Bytes.hpp"

namespace quarn {

struct CRC32 {
  /// The platform's vectorised CRC-32 (bit-identical to the byte-wise table).
  /// Empty input gives 0.
  [[nodiscard]] static std::uint32_t calculate(platform::foundation::ByteView bytes);
  /// The raw-buffer form; a null pointer gives 0.
  [[nodiscard]] static std::uint32_t calculate(const void* data, std::size_t count);
};

}  // namespace quarn
