#include "tavrin-wire/CRC32.hpp"

#include "platform/foundation/Crc32.hpp"

namespace tavrin::wire {

std::uint32_t CRC32::calculate(platform::foundation::ByteView bytes) noexcept {
  return platform::foundation::crc32(bytes);
}

std::uint32_t CRC32::calculate(const void* start, const void* end) noexcept {
  if (start == nullptr || end == nullptr) return 0;
  auto* first = static_cast<const std::uint8_t*>(start);
  auto* last = static_cast<const std::uint8_t*>(end);
  if (last <= first) return 0;
  return platform::foundation::crc32(platform::foundation::ByteView(first, static_cast<std::size_t>(last - first)));
}

}  // namespace tavrin::wire
