// JSON coding helpers over nlohmann::ordered_json, in the forms the wire
// formats use: bytes as strict Base64, UUIDs written upper case and read in
// either case, dates as seconds since 2001 (or milliseconds since 1970 where
// a record says so), optional fields left out when absent.
//
// Readers come in two kinds: require* fails (throws JsonDecodingError) when a
// key is missing, null or of the wrong type; optional* gives no value when the
// key is missing or null, and still fails on a wrong type.
//
//   Json j = Json::object();
//   j["id"] = jsonUUID(id);
//   putOptional(j, "name", name);
//   auto back = requireUUID(j, "id");
#pragma once

#include <cstdint>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "platform/foundation/Base64.hpp"
#include "platform/foundation/Bytes.hpp"
#include "platform/foundation/Date.hpp"
#include "platform/foundation/Error.hpp"
#include "platform/foundation/Uuid.hpp"

namespace platform::foundation {

using Json = nlohmann::ordered_json;

/// A record that does not decode. The description names the key and the problem.
class JsonDecodingError : public Error {
 public:
  explicit JsonDecodingError(std::string description);
};

/// Parses one JSON document; throws JsonDecodingError on malformed text.
[[nodiscard]] Json parseJson(std::string_view text);
[[nodiscard]] Json parseJson(ByteView bytes);

struct JsonWriteOptions {
  bool sortedKeys = false;
  /// Writes "/" as "\/", as the platform's JSON encoder does by default.
  bool escapeSlashes = false;
};
/// Compact JSON text.
[[nodiscard]] std::string encodeJson(const Json& value, JsonWriteOptions options = {});
[[nodiscard]] Bytes encodeJsonBytes(const Json& value, JsonWriteOptions options = {});

// Writers.
[[nodiscard]] Json jsonBytes(ByteView bytes);
[[nodiscard]] Json jsonUUID(const UUID& id);
[[nodiscard]] Json jsonDate2001(const Date& date);
[[nodiscard]] Json jsonDateMillis1970(const Date& date);

template <typename T>
void putOptional(Json& object, const char* key, const std::optional<T>& value) {
  if (value) object[key] = *value;
}

// Readers: whole values.
[[nodiscard]] std::string asString(const Json& value, std::string_view what);
[[nodiscard]] bool asBool(const Json& value, std::string_view what);
[[nodiscard]] double asDouble(const Json& value, std::string_view what);
[[nodiscard]] std::int64_t asInt64(const Json& value, std::string_view what);
[[nodiscard]] Bytes asBytes(const Json& value, std::string_view what);
[[nodiscard]] UUID asUUID(const Json& value, std::string_view what);
[[nodiscard]] Date asDate2001(const Json& value, std::string_view what);
[[nodiscard]] Date asDateMillis1970(const Json& value, std::string_view what);

/// An integer that fits in T, else a decoding error.
template <typename T>
[[nodiscard]] T asInteger(const Json& value, std::string_view what) {
  static_assert(std::is_integral_v<T>);
  if (!value.is_number_integer()) {
    // Accept integral doubles ("3.0") as the platform decoder does.
    if (value.is_number_float()) {
      double d = value.get<double>();
      // Range first: converting an out-of-range double to an integer is undefined.
      if (d >= static_cast<double>(std::numeric_limits<T>::min()) &&
          d < static_cast<double>(std::numeric_limits<T>::max()) && d == std::trunc(d))
        return static_cast<T>(d);
    }
    throw JsonDecodingError("Expected an integer for \"" + std::string(what) + "\".");
  }
  if (value.is_number_unsigned()) {
    auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
      throw JsonDecodingError("Number out of range for \"" + std::string(what) + "\".");
    return static_cast<T>(u);
  }
  auto s = value.get<std::int64_t>();
  if constexpr (std::is_unsigned_v<T>) {
    if (s < 0) throw JsonDecodingError("Number out of range for \"" + std::string(what) + "\".");
    if (static_cast<std::uint64_t>(s) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
      throw JsonDecodingError("Number out of range for \"" + std::string(what) + "\".");
  } else {
    if (s < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        s > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
      throw JsonDecodingError("Number out of range for \"" + std::string(what) + "\".");
  }
  return static_cast<T>(s);
}

/// The member under key; throws when the value is not an object or the key is missing or null.
[[nodiscard]] const Json& requireMember(const Json& object, std::string_view key);
/// The member under key, or nullptr when missing or null; throws when not an object.
[[nodiscard]] const Json* optionalMember(const Json& object, std::string_view key);

[[nodiscard]] std::string requireString(const Json& object, std::string_view key);
[[nodiscard]] bool requireBool(const Json& object, std::string_view key);
[[nodiscard]] double requireDouble(const Json& object, std::string_view key);
[[nodiscard]] Bytes requireBytes(const Json& object, std::string_view key);
[[nodiscard]] UUID requireUUID(const Json& object, std::string_view key);
[[nodiscard]] Date requireDate2001(const Json& object, std::string_view key);
[[nodiscard]] Date requireDateMillis1970(const Json& object, std::string_view key);
template <typename T>
[[nodiscard]] T requireInteger(const Json& object, std::string_view key) {
  return asInteger<T>(requireMember(object, key), key);
}

[[nodiscard]] std::optional<std::string> optionalString(const Json& object, std::string_view key);
[[nodiscard]] std::optional<bool> optionalBool(const Json& object, std::string_view key);
[[nodiscard]] std::optional<double> optionalDouble(const Json& object, std::string_view key);
[[nodiscard]] std::optional<Bytes> optionalBytes(const Json& object, std::string_view key);
[[nodiscard]] std::optional<UUID> optionalUUID(const Json& object, std::string_view key);
[[nodiscard]] std::optional<Date> optionalDate2001(const Json& object, std::string_view key);
template <typename T>
[[nodiscard]] std::optional<T> optionalInteger(const Json& object, std::string_view key) {
  if (auto* m = optionalMember(object, key)) return asInteger<T>(*m, key);
  return std::nullopt;
}

}  // namespace platform::foundation
