// Read-only facts about the running application and the machine for support
// screens: the application's version, build and source commit (as the build
// defines them), a one-line version summary, the hardware model (DMI or the
// device tree, else the machine type from uname), a readable device name and
// the processor name. Each value is worked out once, on first use.
//
//   auto line = TavrinSupportInfo::appVersionSummary().value_or("");   // "1.4 (215)"
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tavrin::kit::TavrinSupportInfo {

[[nodiscard]] const std::optional<std::string>& appVersion();
[[nodiscard]] const std::optional<std::string>& buildNumber();
[[nodiscard]] const std::optional<std::string>& gitCommit();
/// The commit trimmed, else "unknown".
[[nodiscard]] std::string gitCommitDisplayValue();
[[nodiscard]] const std::optional<std::string>& appVersionSummary();
[[nodiscard]] const std::string& hardwareModel();
[[nodiscard]] const std::optional<std::string>& chipName();
/// The device name of the hardware model; "Mac" where that would be "Unknown".
[[nodiscard]] const std::string& deviceDisplayName();

/// The text trimmed of white space and line breaks; absent when absent or empty.
[[nodiscard]] std::optional<std::string> trimmedValue(const std::optional<std::string>& text);
/// The trimmed text, or "Unknown".
[[nodiscard]] std::string displayValue(const std::optional<std::string>& text);
/// The characters before the first zero (all when there is none) as UTF-8; absent when not valid UTF-8.
[[nodiscard]] std::optional<std::string> decodedCString(std::span<const std::int8_t> characters);
/// "v (b)", "v", "b" or absent, from the trimmed version and build.
[[nodiscard]] std::optional<std::string> versionSummary(const std::optional<std::string>& version,
                                                        const std::optional<std::string>& build);
/// A device name for a hardware model identifier; "Unknown" when none fits.
[[nodiscard]] std::string marketingName(std::string_view modelIdentifier);

}  // namespace tavrin::kit::TavrinSupportInfo
