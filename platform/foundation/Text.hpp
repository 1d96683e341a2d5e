// Text helpers shared by every layer: the Unicode white-space-and-newline
// trim, ASCII case folding, splitting, the environment-switch parser and
// reading one environment variable.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::foundation {

/// Removes Unicode white space and line breaks (categories Zs, Zl, Zp,
/// U+0009 to U+000D and U+0085) from both ends; nothing else changes.
[[nodiscard]] std::string trimmingWhitespaceAndNewlines(std::string_view text);
/// The length in bytes of the line break that starts at `index`: LF, VT, FF
/// and CR (1), NEL (2) or LINE and PARAGRAPH SEPARATOR (3) in UTF-8; 0 for none.
[[nodiscard]] std::size_t lineBreakLengthAt(std::string_view text, std::size_t index);
/// Removes line breaks (as lineBreakLengthAt counts them) from both ends.
[[nodiscard]] std::string trimmingLineBreaks(std::string_view text);
/// Removes spaces and tabs only from both ends.
[[nodiscard]] std::string trimmingSpacesAndTabs(std::string_view text);
/// ASCII lower case; other bytes unchanged.
[[nodiscard]] std::string lowercased(std::string_view text);
[[nodiscard]] bool caseInsensitiveEquals(std::string_view a, std::string_view b);
/// Splits on any of the separator characters, keeping empty pieces.
[[nodiscard]] std::vector<std::string> split(std::string_view text, std::string_view separators);
[[nodiscard]] std::string join(const std::vector<std::string>& parts, std::string_view separator);

/// The environment switch rule: the value, trimmed and lower-cased, reads
/// true for "1", "true", "yes", "on" and false for "0", "false", "no", "off";
/// anything else (or no value) gives no answer, so the caller's default holds.
[[nodiscard]] std::optional<bool> parseEnvironmentSwitch(std::optional<std::string_view> value);
/// The switch named `name` in the process environment, or `fallback`.
[[nodiscard]] bool environmentSwitch(const char* name, bool fallback);
/// One environment variable, or no value when unset.
[[nodiscard]] std::optional<std::string> environmentValue(const char* name);

}  // namespace platform::foundation
