// Full Unicode lower-casing of UTF-8 text (not only ASCII), as the error
// classification compares messages.
#pragma once

#include <string>
#include <string_view>

namespace tavrin::diagnostics::detail {

/// The text lower-cased by the Unicode rules; bytes that are not UTF-8 become U+FFFD.
[[nodiscard]] std::string unicodeLowercased(std::string_view text);

}  // namespace tavrin::diagnostics::detail
