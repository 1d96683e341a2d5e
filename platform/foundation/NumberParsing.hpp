// Numbers read from texts the way configuration values are read: the whole
// text must be the number, and the reading never depends on the process's
// locale (a decimal comma in the user's locale does not change it).
//
//   parseDecimalInteger("+42")   -> 42         parseDecimalInteger("4 2") -> none
//   parseCLocaleDouble("2.5")    -> 2.5        parseCLocaleDouble(" 2.5") -> none
//   parseCLocaleDouble("inf")    -> infinity   parseCLocaleDouble("2.5s") -> none
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform::foundation {

/// A base-10 integer with an optional leading "+" or "-" and nothing else
/// (no blanks, no fraction), within the signed 64-bit range; else no value.
[[nodiscard]] std::optional<std::int64_t> parseDecimalInteger(std::string_view text);

/// A floating-point number as the C library reads one in the C locale
/// (strtod: decimal or hexadecimal forms, "inf", "nan"), the whole text
/// consumed. Empty text, and text beginning with a space, tab, line feed,
/// vertical tab, form feed or carriage return, give no value.
[[nodiscard]] std::optional<double> parseCLocaleDouble(std::string_view text);

}  // namespace platform::foundation
