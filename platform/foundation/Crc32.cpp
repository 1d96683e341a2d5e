#include "platform/foundation/Crc32.hpp"

#include <libdeflate.h>

namespace platform::foundation {

std::uint32_t crc32(ByteView bytes) noexcept { return crc32(0, bytes); }

std::uint32_t crc32(std::uint32_t crc, ByteView bytes) noexcept {
  if (bytes.empty()) return crc;
  return libdeflate_crc32(crc, bytes.data(), bytes.size());
}

}  // namespace platform::foundation
