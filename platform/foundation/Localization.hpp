// Localised display texts. The English text is the lookup key in the
// application's main string table for the current locale; with no table, or
// no entry for the key, the key itself is the text shown.
//
//   std::string name = localizedString("Stereo", "Stereo audio option.");
//   setLocalizedStringTable({{"Stereo", "Stéréo"}});   // the current locale's table
//
// Safe to call from any thread; installing a table replaces the old one.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>

namespace platform::foundation {

/// The translation of `key`, or `key` when there is none. The comment is
/// the translator's note that goes with the entry; it never changes the result.
[[nodiscard]] std::string localizedString(std::string_view key, std::string_view comment = {});

/// Installs the current locale's table (English text to translation).
void setLocalizedStringTable(std::unordered_map<std::string, std::string> table);
/// Removes the table; every text then reads as its English key.
void clearLocalizedStringTable();
/// Reads a table from a JSON object of strings ({"Stereo": "Stéréo", ...},
/// at most 4 MiB) and installs it. Returns false, installing nothing, when the
/// file does not exist. Throws JsonDecodingError for any other content, or
/// PosixError when the file cannot be read; the installed table is unchanged then.
bool loadLocalizedStringTable(const std::filesystem::path& file);

}  // namespace platform::foundation
