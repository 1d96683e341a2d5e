// JSON steps the session records share: a finite number for writing, and an
// enumeration read through its raw-value parser.
#pragma once

#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Json.hpp"

namespace quarn::detail {

/// A finite number as JSON; NaN and infinities are refused before writing.
inline platform::foundation::Json finiteJsonNumber(double value, std::string_view what) {
  if (!std::isfinite(value))
    throw platform::foundation::JsonDecodingError("Unable to encode a non-finite number for \"" + std::string(what) +
                                                  "\".");
  return value;
}

/// Reads a raw-value string through `parse`; a text that names no case fails.
template <typename E, typename Parse>
E rawValueFromJson(const platform::foundation::Json& value, std::string_view what, std::string_view typeName,
                   Parse parse) {
  auto text = platform::foundation::asString(value, what);
  if (std::optional<E> parsed = parse(text)) return *parsed;
  throw platform::foundation::JsonDecodingError("Cannot initialize " + std::string(typeName) +
                                                " from invalid String value " + text);
}

template <typename E, typename Parse>
E requireRawValue(const platform::foundation::Json& object, std::string_view key, std::string_view typeName,
                  Parse parse) {
  return rawValueFromJson<E>(platform::foundation::requireMember(object, key), key, typeName, parse);
}

}  // namespace quarn::detail
