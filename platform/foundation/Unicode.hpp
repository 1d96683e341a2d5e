// Full Unicode text operations, backed by ICU: canonical composition (NFC),
// under which canonically equivalent texts have the same bytes, and full
// lower-casing (for example "Straße" keeps its ß, "İ" becomes "i̇").
// Bytes that are not UTF-8 read as U+FFFD.
//
//   bool same = normalizedNFC(a) == normalizedNFC(b);
#pragma once

#include <string>
#include <string_view>

namespace platform::foundation {

/// The text in Normalization Form C.
[[nodiscard]] std::string normalizedNFC(std::string_view text);

/// The text lower-cased by the full Unicode case mapping, locale-independent.
[[nodiscard]] std::string lowercasedUnicode(std::string_view text);
/// Full Unicode upper-casing, independent of the locale ("ß" becomes "SS").
[[nodiscard]] std::string uppercasedUnicode(std::string_view text);

/// Whether two texts are canonically equivalent (equal after NFC).
[[nodiscard]] bool canonicallyEquivalent(std::string_view a, std::string_view b);

}  // namespace platform::foundation
