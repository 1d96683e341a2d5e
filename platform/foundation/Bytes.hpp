// Byte strings and the small conversions every layer needs: UTF-8 text to
// bytes and back, lower-case hexadecimal, and concatenation.
//
//   Bytes key = utf8Bytes("secret");
//   std::string hex = hexLower(key);
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::foundation {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

/// The UTF-8 bytes of a text, unchanged.
[[nodiscard]] Bytes utf8Bytes(std::string_view text);

/// The bytes read as text, unchanged (no validation).
[[nodiscard]] std::string bytesToString(ByteView bytes);

/// Lower-case hexadecimal, two digits per byte.
[[nodiscard]] std::string hexLower(ByteView bytes);

/// Parses hexadecimal of either case; no value for an odd length or a non-hex digit.
[[nodiscard]] std::optional<Bytes> parseHex(std::string_view text);

/// Appends `tail` to `head`.
void append(Bytes& head, ByteView tail);

}  // namespace platform::foundation
