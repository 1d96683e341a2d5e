// The kind of local network path a direct transport is meant for: wired,
// wifi, awdl or other; the portable module's twin of the main library's type
// of the same name (no conversion between the two is offered). Its JSON form
// is the raw value; other texts fail.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "platform/foundation/JsonFwd.hpp"

namespace quarn::networking {

enum class QuarnDirectPathKind { wired, wifi, awdl, other };

inline constexpr std::array<QuarnDirectPathKind, 4> allDirectPathKinds{
    QuarnDirectPathKind::wired, QuarnDirectPathKind::wifi, QuarnDirectPathKind::awdl, QuarnDirectPathKind::other};

/// "wired", "wifi", "awdl" or "other".
[[nodiscard]] std::string_view rawValue(QuarnDirectPathKind kind);
/// Exact, case-sensitive match; any other text gives no value.
[[nodiscard]] std::optional<QuarnDirectPathKind> directPathKindFromRawValue(std::string_view text);

[[nodiscard]] platform::foundation::Json toJson(QuarnDirectPathKind kind);
/// Throws JsonDecodingError for a non-string or a text that names no case.
[[nodiscard]] QuarnDirectPathKind directPathKindFromJson(const platform::foundation::Json& json);

}  // namespace quarn::networking
