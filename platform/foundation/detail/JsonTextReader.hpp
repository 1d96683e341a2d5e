// The reader behind parseJson: JSON text straight into `Json`, accepting
// exactly the texts the JSON library's own parser accepts and giving the same
// values, at a fraction of its cost per byte (the library's lexer handles and
// copies every character one at a time; a peer's large object or a
// megabyte of Base64 is mostly plain characters).
//
// Only platform/foundation uses it.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/foundation/JsonFwd.hpp"

namespace platform::foundation::detail {

/// The length of the run at the start of [text, text + length) that a JSON
/// string holds as it stands: ASCII from the space up, other than the quote
/// and the backslash. Sixteen bytes at a time.
[[nodiscard]] std::size_t plainJsonTextRun(const char* text, std::size_t length) noexcept;

/// Reads one JSON document into `result`; false when the text is malformed
/// or arrays and objects nest deeper than `maxDepth`. As the library's
/// parser does, it skips a leading UTF-8 byte-order mark and takes a NUL
/// byte outside a string for the end of the text.
[[nodiscard]] bool readJsonText(std::string_view text, std::size_t maxDepth, Json& result);

}  // namespace platform::foundation::detail
