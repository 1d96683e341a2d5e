#include "Quarn/wire-format/CRC32.hpp"

#include "platform/foundation/Crc32.hpp"

namespace quarn {

std::uint32_t CRC32::calculate(const void* data, std::size_t count) {
  if (data == nullptr || count == 0) return 0;
  return platform::foundation::crc32(platform::foundation::ByteView(static_cast<const std::uint8_t*>(data), count));
}

std::uint32_t CRC32::calculate(platform::foundation::ByteView bytes) { return calculate(bytes.data(), bytes.size()); }

}  // namespace quarn
