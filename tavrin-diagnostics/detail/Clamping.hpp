// The clamp the diagnostics records share: a value that is not greater than
// or equal to 0 (negative, or not a number) becomes 0.
#pragma once

#include <optional>

namespace tavrin::diagnostics::detail {

[[nodiscard]] constexpr double clampedAtZero(double value) { return value >= 0 ? value : 0; }

/// An absent value counts as 0, then clamps.
[[nodiscard]] constexpr double clampedAtZero(const std::optional<double>& value) {
  return value ? clampedAtZero(*value) : 0;
}

}  // namespace tavrin::diagnostics::detail
