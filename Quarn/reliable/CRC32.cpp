#include "Quarn/reliable/CRC32.hpp"

#include <array>

namespace quarn {

namespace {

const std::array<std::uint32_t, 256>& crcTable() {
  // A function-local static is initialised exactly once, even when threads race.
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
      t[i] = c;
    }
    return t;
  }();
  return table;
}

}  // namespace

std::uint32_t CRC32::calculate(const void* data, std::size_t count) {
  if (data == nullptr || count == 0) return 0;
  const auto& table = crcTable();
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < count; ++i) crc = table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

std::uint32_t CRC32::calculate(platform::foundation::ByteView bytes) {
  return calculate(bytes.data(), bytes.size());
}

}  // namespace quarn
