#include "platform/foundation/Json.hpp"

#include "platform/foundation/RawValues.hpp"
#include "platform/foundation/detail/JsonTextReader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <ostream>

namespace platform::foundation {

JsonDecodingError::JsonDecodingError(std::string description)
    : Error(std::move(description), "Swift.DecodingError", 0, "Swift.DecodingError") {}

JsonEncodingError::JsonEncodingError(std::string description)
    : Error(std::move(description), "Swift.EncodingError", 0, "Swift.EncodingError") {}

namespace {

JsonDecodingError malformed() {
  return JsonDecodingError("The data couldn\xE2\x80\x99t be read because it isn\xE2\x80\x99t in the correct format.");
}

}  // namespace

Json parseJson(std::string_view text, JsonParseOptions options) {
  Json result;
  if (!detail::readJsonText(text, options.maxDepth, result)) throw malformed();
  return result;
}

Json parseJson(ByteView bytes, JsonParseOptions options) {
  return parseJson(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), options);
}

Json finiteNumber(double value, std::string_view what) {
  if (!std::isfinite(value))
    throw JsonEncodingError("Unable to encode " + std::string(std::isnan(value) ? "Double.nan" : "an infinite Double") +
                            " directly in JSON for \"" + std::string(what) + "\".");
  return Json(value);
}

namespace {

// Compact text exactly as the library writes it (invalid UTF-8 replaced),
// with the common cases written directly: the library's writer decodes every
// byte of every string as UTF-8, which dominates large Base64 fields.

// Whether the library writes a string as it stands: ASCII with nothing to escape.
bool isPlainAsciiText(const std::string& text) {
  return detail::plainJsonTextRun(text.data(), text.size()) == text.size();
}

// Where compact text goes: a string, or the bytes of a message straight away.
// A part that does not fit grows the storage to hold it and a little more,
// doubling at the least, so a large string near the end (a Base64 payload)
// leaves the result about its own size instead of twice it.
constexpr std::size_t kGrowthSlack = 256;

template <typename Storage>
void reserveFor(Storage& storage, std::size_t extra) {
  const std::size_t needed = storage.size() + extra;
  if (needed > storage.capacity()) storage.reserve(std::max(2 * storage.capacity(), needed + kGrowthSlack));
}

struct TextSink {
  std::string& text;
  void put(char c) { text.push_back(c); }
  void put(std::string_view part) {
    reserveFor(text, part.size());
    text.append(part);
  }
};

struct BytesSink {
  Bytes& bytes;
  void put(char c) { bytes.push_back(static_cast<std::uint8_t>(c)); }
  void put(std::string_view part) {
    reserveFor(bytes, part.size());
    const auto* first = reinterpret_cast<const std::uint8_t*>(part.data());
    bytes.insert(bytes.end(), first, first + part.size());
  }
};

template <typename Sink>
void writeCompact(const Json& value, Sink& out);

template <typename Sink>
void writeCompactString(const std::string& text, Sink& out) {
  if (!isPlainAsciiText(text)) {
    out.put(Json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    return;
  }
  out.put('"');
  out.put(text);
  out.put('"');
}

template <typename Integer, typename Sink>
void writeInteger(Integer number, Sink& out) {
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, number).ptr;
  out.put(std::string_view(buffer, static_cast<std::size_t>(end - buffer)));
}

template <typename Sink>
void writeCompact(const Json& value, Sink& out) {
  switch (value.type()) {
    case Json::value_t::object: {
      out.put('{');
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out.put(',');
        first = false;
        writeCompactString(it.key(), out);
        out.put(':');
        writeCompact(it.value(), out);
      }
      out.put('}');
      return;
    }
    case Json::value_t::array: {
      out.put('[');
      bool first = true;
      for (const auto& element : value) {
        if (!first) out.put(',');
        first = false;
        writeCompact(element, out);
      }
      out.put(']');
      return;
    }
    case Json::value_t::string:
      writeCompactString(value.get_ref<const std::string&>(), out);
      return;
    case Json::value_t::number_integer:
      writeInteger(value.get_ref<const Json::number_integer_t&>(), out);
      return;
    case Json::value_t::number_unsigned:
      writeInteger(value.get_ref<const Json::number_unsigned_t&>(), out);
      return;
    case Json::value_t::boolean:
      out.put(value.get_ref<const Json::boolean_t&>() ? std::string_view("true") : std::string_view("false"));
      return;
    case Json::value_t::null:
      out.put(std::string_view("null"));
      return;
    default:  // floating-point numbers, binary values
      out.put(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
      return;
  }
}

}  // namespace

std::string encodeJson(const Json& value, JsonWriteOptions options) {
  std::string text;
  if (options.sortedKeys) {
    // nlohmann::json keeps object keys in a std::map, so its dump is sorted.
    nlohmann::json sorted = nlohmann::json::parse(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    text = sorted.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } else {
    TextSink sink{text};
    writeCompact(value, sink);
  }
  if (options.escapeSlashes) {
    // A slash can only occur inside a string, so every one is escaped.
    std::string escaped;
    escaped.reserve(text.size() + 8);
    for (char c : text) {
      if (c == '/') escaped += "\\/";
      else escaped.push_back(c);
    }
    return escaped;
  }
  return text;
}

Bytes encodeJsonBytes(const Json& value, JsonWriteOptions options) {
  if (options.sortedKeys || options.escapeSlashes) return utf8Bytes(encodeJson(value, options));
  Bytes bytes;
  BytesSink sink{bytes};
  writeCompact(value, sink);
  return bytes;
}

Json jsonBytes(ByteView bytes) { return base64Encode(bytes); }
Json jsonUUID(const UUID& id) { return id.uuidString(); }
Json jsonDate2001(const Date& date) { return date.timeIntervalSinceReferenceDate(); }
Json jsonDateMillis1970(const Date& date) { return date.millisecondsSince1970(); }

static JsonDecodingError typeMismatch(std::string_view what, const char* expected) {
  return JsonDecodingError("Expected " + std::string(expected) + " for \"" + std::string(what) + "\".");
}

// The string held by v, without copying it (an icon's or wallpaper's Base64 runs to megabytes).
static const std::string& stringRef(const Json& v, std::string_view what) {
  if (!v.is_string()) throw typeMismatch(what, "a string");
  return v.get_ref<const std::string&>();
}

std::string asString(const Json& v, std::string_view what) { return stringRef(v, what); }

bool asBool(const Json& v, std::string_view what) {
  if (!v.is_boolean()) throw typeMismatch(what, "a Boolean");
  return v.get<bool>();
}

double asDouble(const Json& v, std::string_view what) {
  if (!v.is_number()) throw typeMismatch(what, "a number");
  double d = v.get<double>();
  if (!std::isfinite(d)) throw typeMismatch(what, "a finite number");
  return d;
}

std::int64_t asInt64(const Json& v, std::string_view what) { return asInteger<std::int64_t>(v, what); }

float asFloat(const Json& v, std::string_view what) {
  const double d = asDouble(v, what);
  if (std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max()))
    throw JsonDecodingError("Number out of range for \"" + std::string(what) + "\".");
  return static_cast<float>(d);
}

Bytes asBytes(const Json& v, std::string_view what) {
  auto decoded = base64Decode(stringRef(v, what));
  if (!decoded) throw JsonDecodingError("Encountered Data is not valid Base64 for \"" + std::string(what) + "\".");
  return std::move(*decoded);
}

UUID asUUID(const Json& v, std::string_view what) {
  auto id = UUID::parse(stringRef(v, what));
  if (!id) throw JsonDecodingError("Attempted to decode UUID from invalid UUID string for \"" + std::string(what) + "\".");
  return *id;
}

Date asDate2001(const Json& v, std::string_view what) {
  return Date::fromTimeIntervalSinceReferenceDate(asDouble(v, what));
}

Date asDateMillis1970(const Json& v, std::string_view what) {
  return Date::fromTimeIntervalSince1970(asDouble(v, what) / 1000.0);
}

const Json& requireMember(const Json& object, std::string_view key) {
  if (!object.is_object()) throw JsonDecodingError("Expected an object containing \"" + std::string(key) + "\".");
  auto it = object.find(key);
  if (it == object.end()) throw JsonDecodingError("No value associated with key \"" + std::string(key) + "\".");
  if (it->is_null()) throw JsonDecodingError("Expected a value for key \"" + std::string(key) + "\" but found null.");
  return *it;
}

const Json* optionalMember(const Json& object, std::string_view key) {
  if (!object.is_object()) throw JsonDecodingError("Expected an object containing \"" + std::string(key) + "\".");
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

std::string requireString(const Json& o, std::string_view k) { return asString(requireMember(o, k), k); }
bool requireBool(const Json& o, std::string_view k) { return asBool(requireMember(o, k), k); }
double requireDouble(const Json& o, std::string_view k) { return asDouble(requireMember(o, k), k); }
Bytes requireBytes(const Json& o, std::string_view k) { return asBytes(requireMember(o, k), k); }
UUID requireUUID(const Json& o, std::string_view k) { return asUUID(requireMember(o, k), k); }
Date requireDate2001(const Json& o, std::string_view k) { return asDate2001(requireMember(o, k), k); }
Date requireDateMillis1970(const Json& o, std::string_view k) { return asDateMillis1970(requireMember(o, k), k); }
float requireFloat(const Json& o, std::string_view k) { return asFloat(requireMember(o, k), k); }

std::optional<std::string> optionalString(const Json& o, std::string_view k) {
  if (auto* m = optionalMember(o, k)) return asString(*m, k);
  return std::nullopt;
}
std::optional<bool> optionalBool(const Json& o, std::string_view k) {
  if (auto* m = optionalMember(o, k)) return asBool(*m, k);
  return std::nullopt;
}
std::optional<double> optionalDouble(const Json& o, std::string_view k) {
  if (auto* m = optionalMember(o, k)) return asDouble(*m, k);
  return std::nullopt;
}
std::optional<Bytes> optionalBytes(const Json& o, std::string_view k) {
  if (auto* m = optionalMember(o, k)) return asBytes(*m, k);
  return std::nullopt;
}
std::optional<UUID> optionalUUID(const Json& o, std::string_view k) {
  if (auto* m = optionalMember(o, k)) return asUUID(*m, k);
  return std::nullopt;
}
std::optional<Date> optionalDate2001(const Json& o, std::string_view k) {
  if (auto* m = optionalMember(o, k)) return asDate2001(*m, k);
  return std::nullopt;
}
std::optional<Date> optionalDateMillis1970(const Json& o, std::string_view k) {
  if (auto* m = optionalMember(o, k)) return asDateMillis1970(*m, k);
  return std::nullopt;
}
std::optional<float> optionalFloat(const Json& o, std::string_view k) {
  if (auto* m = optionalMember(o, k)) return asFloat(*m, k);
  return std::nullopt;
}

std::string invalidRawValueDescription(std::string_view typeName, std::string_view raw) {
  return "Cannot initialize " + std::string(typeName) + " from invalid String value " + std::string(raw);
}

namespace detail {

void printRawValue(std::string_view raw, std::string_view typeName, std::int64_t number, std::ostream* out) {
  if (raw.empty())
    *out << typeName << '(' << number << ')';
  else
    *out << raw;
}

Json rawValueJsonString(std::string_view raw) { return Json(std::string(raw)); }

std::string rawValueJsonText(const Json& value, std::string_view what) { return asString(value, what); }

void throwInvalidRawValue(std::string_view typeName, std::string_view raw) {
  throw JsonDecodingError(invalidRawValueDescription(typeName, raw));
}

}  // namespace detail

}  // namespace platform::foundation
