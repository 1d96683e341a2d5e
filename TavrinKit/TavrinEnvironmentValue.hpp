// The kit's one reading of switch values from the environment or the user
// defaults. The value is trimmed of white space and line breaks and
// lower-cased; only its first word counts, the text before the first white
// space or ";".
//
//   TavrinEnvironmentValue::isTruthy(" YES ")        // true
//   TavrinEnvironmentValue::boolean("on; verbose")   // true
//   TavrinEnvironmentValue::boolean("2")             // no value: the caller's default holds
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavrin::kit::TavrinEnvironmentValue {

/// The value's first word, lower-cased; no value for an absent or blank
/// value. A value of semicolons only is its own token.
[[nodiscard]] std::optional<std::string> normalizedToken(std::optional<std::string_view> value);
/// True for "1", "true", "yes", "on"; false otherwise, also without a value.
[[nodiscard]] bool isTruthy(std::optional<std::string_view> value);
/// True for "1", "true", "yes", "on", false for "0", "false", "no", "off", else no value.
[[nodiscard]] std::optional<bool> boolean(std::optional<std::string_view> value);

}  // namespace tavrin::kit::TavrinEnvironmentValue
