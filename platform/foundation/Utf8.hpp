// UTF-8 decoding and encoding, strict: no overlong forms, no surrogates,
// nothing above U+10FFFF. The one decoder every layer uses.
//
//   for (std::size_t i = 0; i < text.size();) {
//     auto unit = decodeUtf8At(text, i);   // unit.valid, unit.codePoint
//     i += unit.length;
//   }
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform::foundation {

struct Utf8Unit {
  /// The code point, or U+FFFD where the bytes start no valid sequence.
  char32_t codePoint = 0xFFFD;
  /// Bytes consumed: the sequence's length, or 1 for a byte that starts no
  /// valid sequence (so that a scan always advances). 0 only at the end.
  std::size_t length = 0;
  bool valid = false;
};

/// Decodes the code point that starts at `index` (which must be below text.size()).
[[nodiscard]] Utf8Unit decodeUtf8At(std::string_view text, std::size_t index);

/// Whether a text is well-formed UTF-8.
[[nodiscard]] bool isValidUtf8(std::string_view text);

/// The code points of a well-formed text, or no value.
[[nodiscard]] std::optional<std::u32string> decodeUtf8(std::string_view text);

/// Appends the UTF-8 form of a code point; a surrogate or a value above
/// U+10FFFF appends U+FFFD.
void appendUtf8(std::string& out, char32_t codePoint);

/// The UTF-8 text of code points (invalid ones as U+FFFD).
[[nodiscard]] std::string encodeUtf8(std::u32string_view codePoints);

}  // namespace platform::foundation
