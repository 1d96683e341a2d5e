// JSON list and map helpers of the wire records: arrays whose every element
// must decode (one bad element fails the record), and maps of texts.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Json.hpp"

namespace tavrin::wire::detail {

using platform::foundation::Json;

/// The array under key; throws JsonDecodingError when missing, null or not an array.
[[nodiscard]] const Json& requireArrayMember(const Json& object, std::string_view key);
/// The array under key, or nullptr when missing or null; throws when not an array.
[[nodiscard]] const Json* optionalArrayMember(const Json& object, std::string_view key);

template <typename Decode>
[[nodiscard]] auto decodeArray(const Json& array, Decode decode) {
  std::vector<decltype(decode(array))> out;
  out.reserve(array.size());
  for (const auto& item : array) out.push_back(decode(item));
  return out;
}

/// Every element decoded by `decode` (taking one JSON value).
template <typename Decode>
[[nodiscard]] auto requireArray(const Json& object, std::string_view key, Decode decode) {
  return decodeArray(requireArrayMember(object, key), decode);
}

template <typename Decode>
[[nodiscard]] auto optionalArray(const Json& object, std::string_view key, Decode decode)
    -> std::optional<decltype(decodeArray(object, decode))> {
  if (const Json* array = optionalArrayMember(object, key)) return decodeArray(*array, decode);
  return std::nullopt;
}

template <typename Range, typename Encode>
[[nodiscard]] Json jsonArray(const Range& range, Encode encode) {
  Json array = Json::array();
  for (const auto& item : range) array.push_back(encode(item));
  return array;
}

[[nodiscard]] Json stringArray(const std::vector<std::string>& texts);
[[nodiscard]] std::vector<std::string> requireStringArray(const Json& object, std::string_view key);
[[nodiscard]] std::optional<std::vector<std::string>> optionalStringArray(const Json& object, std::string_view key);

/// A map of texts as a JSON object (in the map's key order).
[[nodiscard]] Json stringMap(const std::map<std::string, std::string>& map);
/// An object whose every value is a string; throws JsonDecodingError otherwise.
[[nodiscard]] std::map<std::string, std::string> requireStringMap(const Json& object, std::string_view key);

}  // namespace tavrin::wire::detail

namespace tavrin::wire::detail {

/// A finite single-precision number as JSON, written in its shortest float form
/// (0.1f as 0.1, not 0.10000000149011612); throws JsonEncodingError for NaN or an infinity.
[[nodiscard]] Json finiteFloat(float value, std::string_view what);

}  // namespace tavrin::wire::detail

#include "platform/foundation/RawValues.hpp"

namespace tavrin::wire::detail {

/// Writes an enumeration's raw text when present.
template <platform::foundation::RawValueEnum E>
void putOptionalEnum(Json& object, const char* key, const std::optional<E>& value) {
  if (value) object[key] = platform::foundation::rawValueJson(*value);
}

}  // namespace tavrin::wire::detail
