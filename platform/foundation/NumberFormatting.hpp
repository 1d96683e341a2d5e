// Numbers written for people: in the current locale's form (its decimal
// separator and digit grouping), with a fixed number of fraction digits and
// every other choice (rounding, grouping) as ICU's number formatter makes it.
//
//   formattedDecimal(1234.56, 1)           // "1,234.6" in en_US, "1.234,6" in de_DE
//   formattedDecimal(0.5, 0, "en_US")      // "0" (rounding half to even)
//
// The current locale is the one set with setCurrentLocaleIdentifier(), else
// the environment's (LC_ALL, then LC_NUMERIC, then LANG; "C" and "POSIX" read
// as en_US_POSIX). Thread-safe; formatters are built once per locale and
// digit count.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::foundation {

/// The identifier of the current locale ("de_DE", "en_US_POSIX").
[[nodiscard]] std::string currentLocaleIdentifier();
/// Replaces the current locale (none: the environment's again).
void setCurrentLocaleIdentifier(std::optional<std::string> identifier);

/// The value with exactly `fractionDigits` digits after the separator
/// (0 to 15; others are clamped) in the given locale. Infinities and NaN
/// come out as the locale writes them.
[[nodiscard]] std::string formattedDecimal(double value, int fractionDigits, std::string_view localeIdentifier);
/// The same in the current locale.
[[nodiscard]] std::string formattedDecimal(double value, int fractionDigits);

}  // namespace platform::foundation
