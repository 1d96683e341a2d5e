#include "platform/foundation/Json.hpp"

#include "platform/foundation/RawValues.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace platform::foundation {

JsonDecodingError::JsonDecodingError(std::string description)
    : Error(std::move(description), "Swift.DecodingError", 0, "Swift.DecodingError") {}

JsonEncodingError::JsonEncodingError(std::string description)
    : Error(std::move(description), "Swift.EncodingError", 0, "Swift.EncodingError") {}

namespace {

JsonDecodingError malformed() {
  return JsonDecodingError("The data couldn\xE2\x80\x99t be read because it isn\xE2\x80\x99t in the correct format.");
}

// One pass over the text before it is parsed: whether arrays and objects
// nest deeper than `limit`, counting only brackets outside strings, and how
// many members each object holds, in the order the objects open (a member is
// a string followed by a colon). A string is skipped a quote at a time
// (memchr): its end is the first quote after an even run of backslashes.
// Every backslash is looked at once at most, so the scan stays linear.
// Malformed text is left to the parser; the counts are only a hint.
struct JsonShape {
  bool tooDeep = false;
  std::vector<std::uint32_t> objectMemberCounts;
};

JsonShape scanJsonShape(std::string_view text, std::size_t limit) {
  constexpr std::uint32_t kArray = std::numeric_limits<std::uint32_t>::max();
  JsonShape shape;
  // The open containers: an object's index in the counts, or kArray.
  std::vector<std::uint32_t> open;
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    switch (*p++) {
      case '"': {
        const char* const contents = p;
        for (;;) {
          const auto* quote = static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(end - p)));
          if (!quote) return shape;
          const char* run = quote;
          while (run > contents && run[-1] == '\\') --run;
          p = quote + 1;
          if ((quote - run) % 2 == 0) break;
        }
        if (!open.empty() && open.back() != kArray) {
          const char* next = p;
          while (next < end && (*next == ' ' || *next == '\t' || *next == '\n' || *next == '\r')) ++next;
          if (next < end && *next == ':') ++shape.objectMemberCounts[open.back()];
        }
        break;
      }
      case '{':
        if (open.size() >= limit) {
          shape.tooDeep = true;
          return shape;
        }
        open.push_back(static_cast<std::uint32_t>(shape.objectMemberCounts.size()));
        shape.objectMemberCounts.push_back(0);
        break;
      case '[':
        if (open.size() >= limit) {
          shape.tooDeep = true;
          return shape;
        }
        open.push_back(kArray);
        break;
      case ']': case '}':
        if (!open.empty()) open.pop_back();
        break;
      default: break;
    }
  }
  return shape;
}

}  // namespace

namespace {

// Builds the parsed value as the library does, with two differences.
//
// Integer text beyond 64 bits, which the library keeps as the nearest double,
// never reads back as a 64-bit integer: text below -2^63 rounds to exactly
// -2^63, which an integer reader would take for the minimum itself. Such a
// value moves one step further from zero (an integer reader refuses it; as a
// double it hardly moves).
//
// An object's members are appended as they come and indexed once, at the
// object's end, at their final count: a peer's object of many keys costs one
// pass over an index of the right size instead of an index that grows and
// is searched at every key. A repeated key keeps its first position and the
// last value, as the library's own builder leaves it. The members' storage
// is reserved at the count the scan found, so that a large object is
// neither copied as it grows nor left with room it never uses.
class DomBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  DomBuilder(Json& result, const std::vector<std::uint32_t>& objectMemberCounts)
      : root_(result), objectMemberCounts_(objectMemberCounts) {}

  bool null() { return add(Json(nullptr)); }
  bool boolean(bool value) { return add(Json(value)); }
  bool number_integer(number_integer_t value) { return add(Json(value)); }
  bool number_unsigned(number_unsigned_t value) { return add(Json(value)); }
  bool number_float(number_float_t value, const string_t& text) {
    constexpr double lowest = -9223372036854775808.0;  // -2^63
    if (value == lowest && text.find_first_of(".eE") == std::string::npos)
      value = std::nextafter(value, -std::numeric_limits<double>::infinity());
    return add(Json(value));
  }
  // The lexer's buffer is cleared before its next token, so its text can be
  // taken rather than copied.
  bool string(string_t& value) { return add(Json(std::move(value))); }
  bool binary(binary_t& value) { return add(Json::binary(std::move(value))); }
  bool key(string_t& value) {
    open_.back().key = std::move(value);
    return true;
  }
  bool start_object(std::size_t) {
    open_.push_back(Open{Json(Json::value_t::object), {}});
    if (nextObject_ < objectMemberCounts_.size()) {
      // A hint from text that may still turn out malformed: capped, so that
      // a broken object cannot reserve far more than a well-formed one
      // builds as it goes.
      constexpr std::uint32_t kMostReserved = 1u << 20;
      open_.back().value.get_ref<Json::object_t&>().reserve(
          std::min(objectMemberCounts_[nextObject_++], kMostReserved));
    }
    return true;
  }
  bool end_object() {
    Json object = std::move(open_.back().value);
    open_.pop_back();
    object.get_ref<Json::object_t&>().finishAppending();
    return add(std::move(object));
  }
  bool start_array(std::size_t) {
    open_.push_back(Open{Json(Json::value_t::array), {}});
    return true;
  }
  bool end_array() {
    Json array = std::move(open_.back().value);
    open_.pop_back();
    return add(std::move(array));
  }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception&) {
    return false;
  }

 private:
  struct Open {
    Json value;
    string_t key;  // the key of the member being read, in an object
  };

  bool add(Json value) {
    if (open_.empty()) {
      root_ = std::move(value);
    } else if (auto& top = open_.back(); top.value.is_object()) {
      top.value.get_ref<Json::object_t&>().appendUnchecked(std::move(top.key), std::move(value));
      top.key = string_t();
    } else {
      top.value.get_ref<Json::array_t&>().push_back(std::move(value));
    }
    return true;
  }

  Json& root_;
  const std::vector<std::uint32_t>& objectMemberCounts_;
  std::size_t nextObject_ = 0;
  std::vector<Open> open_;
};

}  // namespace

Json parseJson(std::string_view text, JsonParseOptions options) {
  const JsonShape shape = scanJsonShape(text, options.maxDepth);
  if (shape.tooDeep) throw malformed();
  try {
    Json result;
    DomBuilder builder(result, shape.objectMemberCounts);
    if (!Json::sax_parse(text, &builder)) throw malformed();
    return result;
  } catch (const nlohmann::json::exception&) {
    throw malformed();
  }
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

// Sixteen bytes at a time; read as signed, every byte from 0x80 up is
// negative, so one comparison finds both control characters and non-ASCII.
using ByteLanes = signed char __attribute__((vector_size(16)));

bool isPlainAsciiText(const std::string& text) {
  const char* p = text.data();
  const std::size_t n = text.size();
  std::size_t i = 0;
  ByteLanes special{};
  for (; i + 16 <= n; i += 16) {
    ByteLanes lanes;
    std::memcpy(&lanes, p + i, sizeof lanes);
    special |= (lanes < ByteLanes{} + 0x20) | (lanes == ByteLanes{} + '"') | (lanes == ByteLanes{} + '\\');
  }
  std::uint64_t halves[2];
  std::memcpy(halves, &special, sizeof halves);
  if ((halves[0] | halves[1]) != 0) return false;
  for (; i < n; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return false;
  }
  return true;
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

Json rawValueJsonString(std::string_view raw) { return Json(std::string(raw)); }

std::string rawValueJsonText(const Json& value, std::string_view what) { return asString(value, what); }

void throwInvalidRawValue(std::string_view typeName, std::string_view raw) {
  throw JsonDecodingError(invalidRawValueDescription(typeName, raw));
}

}  // namespace detail

}  // namespace platform::foundation
