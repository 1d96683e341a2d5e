// The reader discipline that the video, mosaic and audio headers share: a
// buffer read from its own first byte, at least the header's size, the
// header's magic, then exactly the current media packet version.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/foundation/ByteCoding.hpp"
#include "tavrin-wire/TavrinWireProtocol.hpp"

namespace tavrin::wire::detail {

/// A reader placed after magic and version, or no value when the buffer is shorter than
/// `headerSize` or either of the two differs. The header's fields lie within its bytes.
[[nodiscard]] inline std::optional<platform::foundation::ByteReader> openHeader(platform::foundation::ByteView from,
                                                                                int headerSize, std::uint32_t magic) {
  if (from.size() < static_cast<std::size_t>(headerSize)) return std::nullopt;
  platform::foundation::ByteReader r(from.first(static_cast<std::size_t>(headerSize)));
  if (r.u32le() != magic) return std::nullopt;
  if (r.u32le() != TavrinWireProtocol::currentMediaPacketVersion) return std::nullopt;
  return r;
}

/// A new buffer of exactly the header's size, filled by its serialize(into:).
template <int headerSize, typename Header>
[[nodiscard]] platform::foundation::Bytes serializeHeader(const Header& header) {
  platform::foundation::Bytes bytes(static_cast<std::size_t>(headerSize));
  header.serialize(std::span<std::uint8_t>(bytes));
  return bytes;
}

}  // namespace tavrin::wire::detail
