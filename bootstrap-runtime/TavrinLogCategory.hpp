// The two log categories of the daemon runtime's own logger. Not the kit's
// categories: the two types live in different modules and are not merged.
#pragma once

#include <optional>
#include <string_view>

namespace tavrin::bootstrap_runtime {

enum class TavrinLogCategory { host, bootstrapHandoff };

/// "host" or "bootstrapHandoff".
[[nodiscard]] std::string_view rawValue(TavrinLogCategory category);
/// Exact match of a raw value; no category for any other text.
[[nodiscard]] std::optional<TavrinLogCategory> logCategoryFromRawValue(std::string_view text);

}  // namespace tavrin::bootstrap_runtime
