// JSON coding helpers in the forms the wire formats use: bytes as strict
// Base64, UUIDs written upper case and read in either case, dates as seconds
// since 2001 (or milliseconds since 1970 where a record says so), optional
// fields left out when absent, and no NaN or infinity ever written.
//
// Readers come in two kinds: require* fails (throws JsonDecodingError) when a
// key is missing, null or of the wrong type; optional* gives no value when the
// key is missing or null, and still fails on a wrong type. Numbers are read
// only through these checked readers: the JSON library's own conversions wrap
// silently (70000 read as a 16-bit value gives 4464).
//
//   Json j = Json::object();
//   j["id"] = jsonUUID(id);
//   putOptional(j, "name", name);
//   auto back = requireUUID(j, "id");
//   auto port = requireInteger<std::uint16_t>(j, "port");
#pragma once

#include <cstdint>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/foundation/JsonFwd.hpp"
#include "platform/foundation/JsonObjectMap.hpp"

#include <nlohmann/json.hpp>

#include "platform/foundation/Base64.hpp"
#include "platform/foundation/Bytes.hpp"
#include "platform/foundation/Date.hpp"
#include "platform/foundation/Error.hpp"
#include "platform/foundation/Uuid.hpp"

namespace platform::foundation {

/// A record that does not decode. The description names the key and the problem.
class JsonDecodingError : public Error {
 public:
  explicit JsonDecodingError(std::string description);
};

/// A value that cannot be written (a non-finite number, text that is not UTF-8).
class JsonEncodingError : public Error {
 public:
  explicit JsonEncodingError(std::string description);
};

struct JsonParseOptions {
  /// Arrays and objects nested deeper than this are refused before parsing,
  /// so that no peer document makes a recursive walk of the value overflow.
  std::size_t maxDepth = 256;
};

/// Parses one JSON document; throws JsonDecodingError on malformed text or
/// nesting deeper than the options allow. Linear in the text's length.
[[nodiscard]] Json parseJson(std::string_view text, JsonParseOptions options = {});
[[nodiscard]] Json parseJson(ByteView bytes, JsonParseOptions options = {});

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

/// A finite number as JSON; throws JsonEncodingError for NaN or an infinity
/// (the JSON library would write them as null).
[[nodiscard]] Json finiteNumber(double value, std::string_view what);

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

/// A finite number that fits in a float (so a peer's 1e300 is refused, never
/// turned into an infinity).
[[nodiscard]] float asFloat(const Json& value, std::string_view what);

/// An integer that fits in T, else a decoding error: an integral number such
/// as 3.0 is accepted; a fraction, NaN or a value outside T's range is refused.
template <typename T>
[[nodiscard]] T asInteger(const Json& value, std::string_view what) {
  static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
  auto outOfRange = [&] { return JsonDecodingError("Number out of range for \"" + std::string(what) + "\"."); };
  if (value.is_number_unsigned()) {
    auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) throw outOfRange();
    return static_cast<T>(u);
  }
  if (value.is_number_integer()) {
    auto s = value.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      if (s < 0 || static_cast<std::uint64_t>(s) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        throw outOfRange();
    } else {
      if (s < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
          s > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
        throw outOfRange();
    }
    return static_cast<T>(s);
  }
  if (value.is_number_float()) {
    const double d = value.get<double>();
    if (!std::isfinite(d) || d != std::trunc(d))
      throw JsonDecodingError("Expected an integer for \"" + std::string(what) + "\".");
    // Range first: converting an out-of-range double to an integer is
    // undefined. T's maximum plus one is 2^digits, exact in a double.
    constexpr double upper = static_cast<double>(std::numeric_limits<T>::max()) + 1.0;
    constexpr double lower = std::is_signed_v<T> ? -upper : 0.0;
    if (d < lower || d >= upper) throw outOfRange();
    return static_cast<T>(d);
  }
  throw JsonDecodingError("Expected an integer for \"" + std::string(what) + "\".");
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
[[nodiscard]] float requireFloat(const Json& object, std::string_view key);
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
[[nodiscard]] std::optional<Date> optionalDateMillis1970(const Json& object, std::string_view key);
[[nodiscard]] std::optional<float> optionalFloat(const Json& object, std::string_view key);
template <typename T>
[[nodiscard]] std::optional<T> optionalInteger(const Json& object, std::string_view key) {
  if (auto* m = optionalMember(object, key)) return asInteger<T>(*m, key);
  return std::nullopt;
}

/// Decodes a member with a record's own decoder.
template <typename Decode>
[[nodiscard]] auto requireRecord(const Json& object, std::string_view key, Decode decode) {
  return decode(requireMember(object, key));
}
template <typename Decode>
[[nodiscard]] auto optionalRecord(const Json& object, std::string_view key, Decode decode)
    -> std::optional<decltype(decode(object))> {
  if (auto* member = optionalMember(object, key)) return decode(*member);
  return std::nullopt;
}

}  // namespace platform::foundation
