// The order a file browser shows names in: ASCII case ignored, runs of
// digits compared by their value, so "stream-9.log" comes before
// "stream-10.log".
//
//   std::sort(names.begin(), names.end(),
//             [](const auto& a, const auto& b) { return localizedStandardCompare(a, b) < 0; });
#pragma once

#include <string_view>

namespace platform::foundation {

/// Negative, zero or positive.
[[nodiscard]] int localizedStandardCompare(std::string_view a, std::string_view b);

}  // namespace platform::foundation
