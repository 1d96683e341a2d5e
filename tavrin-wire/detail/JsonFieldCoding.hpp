// Typed JSON coding of one record field, shared by the message bodies whose
// fields are listed in a table (one X-macro per record drives members, keys,
// equality and normalisation, so that no key is ever typed twice):
//
//   j[key] = encodeField(value, key);            // NaN and infinities refused
//   value = decodeField<T>(member, key);         // checked: range, type, raw values
//
// Integers go through the checked readers; a float32 field refuses numbers
// beyond the float range and is written as the shortest decimal of the float.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/foundation/Json.hpp"
#include "tavrin-core/TavrinJsonCoding.hpp"
#include "tavrin-media/TavrinAudioConfiguration.hpp"

namespace tavrin::wire::detail {

using platform::foundation::Json;

template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};

template <typename T>
concept JsonRecord = requires(const T& t, const Json& j) {
  { t.toJson() } -> std::convertible_to<Json>;
  T::fromJson(j);
};

/// A float as the JSON number of its shortest decimal (0.1f is written 0.1).
[[nodiscard]] inline Json float32Json(float value, std::string_view what) {
  if (!std::isfinite(value)) return platform::foundation::finiteNumber(value, what);  // throws
  char text[32];
  auto end = std::to_chars(text, text + sizeof text, value).ptr;
  double widened = 0;
  std::from_chars(text, end, widened);
  return Json(widened);
}

template <typename T>
[[nodiscard]] Json encodeField(const T& value, std::string_view key) {
  if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::string>) {
    return Json(value);
  } else if constexpr (std::is_same_v<T, platform::foundation::UUID>) {
    return platform::foundation::jsonUUID(value);
  } else if constexpr (std::is_same_v<T, platform::foundation::Bytes>) {
    return platform::foundation::jsonBytes(value);
  } else if constexpr (std::is_integral_v<T>) {
    return Json(value);
  } else if constexpr (std::is_same_v<T, double>) {
    return platform::foundation::finiteNumber(value, key);
  } else if constexpr (std::is_same_v<T, float>) {
    return float32Json(value, key);
  } else if constexpr (std::is_same_v<T, media::TavrinAudioCodec>) {
    return media::toJson(value);
  } else if constexpr (tavrin::RawValueEnum<T>) {
    return tavrin::toJson(value);
  } else if constexpr (IsVector<T>::value) {
    Json array = Json::array();
    for (const auto& element : value) array.push_back(encodeField(element, key));
    return array;
  } else {
    static_assert(JsonRecord<T>);
    return value.toJson();
  }
}

template <typename T>
[[nodiscard]] T decodeField(const Json& value, std::string_view key) {
  namespace pf = platform::foundation;
  if constexpr (std::is_same_v<T, bool>) {
    return pf::asBool(value, key);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return pf::asString(value, key);
  } else if constexpr (std::is_same_v<T, pf::UUID>) {
    return pf::asUUID(value, key);
  } else if constexpr (std::is_same_v<T, pf::Bytes>) {
    return pf::asBytes(value, key);
  } else if constexpr (std::is_integral_v<T>) {
    return pf::asInteger<T>(value, key);
  } else if constexpr (std::is_same_v<T, double>) {
    return pf::asDouble(value, key);
  } else if constexpr (std::is_same_v<T, float>) {
    return pf::asFloat(value, key);
  } else if constexpr (std::is_same_v<T, media::TavrinAudioCodec>) {
    return media::audioCodecFromJson(value, key);
  } else if constexpr (tavrin::RawValueEnum<T>) {
    return tavrin::enumFromJson<T>(value, key);
  } else if constexpr (IsVector<T>::value) {
    if (!value.is_array()) throw pf::JsonDecodingError("Expected an array for \"" + std::string(key) + "\".");
    T result;
    result.reserve(value.size());
    for (const auto& element : value) result.push_back(decodeField<typename T::value_type>(element, key));
    return result;
  } else {
    static_assert(JsonRecord<T>);
    return T::fromJson(value);
  }
}

/// Refuses a body that is not a JSON object.
inline void requireObject(const Json& json, std::string_view record) {
  if (!json.is_object())
    throw platform::foundation::JsonDecodingError("Expected an object for \"" + std::string(record) + "\".");
}

}  // namespace tavrin::wire::detail

// Helpers for the field tables. A table is a macro taking X and calling
// X(kind, name, Type, missingValue, normalisation) once per field, where kind
// is REQ (required), DEF (a missing or null key gives missingValue) or OPT
// (optional: a missing or null key gives no value). DFX is DEF whose value is
// left out on encoding when it equals missingValue. RQD is REQ whose member
// starts out as missingValue when a record is built in code (a builder's
// default); decoding still requires the key.
#define TAVRIN_WIRE_FIELD_MEMBER_REQ(name, Type, missing) Type name{};
#define TAVRIN_WIRE_FIELD_MEMBER_DEF(name, Type, missing) Type name = missing;
#define TAVRIN_WIRE_FIELD_MEMBER_OPT(name, Type, missing) std::optional<Type> name{};
#define TAVRIN_WIRE_FIELD_MEMBER_DFX(name, Type, missing) Type name = missing;
#define TAVRIN_WIRE_FIELD_MEMBER_RQD(name, Type, missing) Type name = missing;
#define TAVRIN_WIRE_FIELD_MEMBER(kind, name, Type, missing, norm) TAVRIN_WIRE_FIELD_MEMBER_##kind(name, Type, missing)

#define TAVRIN_WIRE_FIELD_ENCODE_REQ(source, name) json[#name] = ::tavrin::wire::detail::encodeField(source.name, #name);
#define TAVRIN_WIRE_FIELD_ENCODE_DEF(source, name) TAVRIN_WIRE_FIELD_ENCODE_REQ(source, name)
#define TAVRIN_WIRE_FIELD_ENCODE_RQD(source, name) TAVRIN_WIRE_FIELD_ENCODE_REQ(source, name)
#define TAVRIN_WIRE_FIELD_ENCODE_DFX(source, name, missing) \
  if (!(source.name == missing)) json[#name] = ::tavrin::wire::detail::encodeField(source.name, #name);
#define TAVRIN_WIRE_FIELD_ENCODE_OPT(source, name) \
  if (source.name) json[#name] = ::tavrin::wire::detail::encodeField(*source.name, #name);

#define TAVRIN_WIRE_FIELD_DECODE_REQ(target, name, Type, missing) \
  target.name = ::tavrin::wire::detail::decodeField<Type>(::platform::foundation::requireMember(json, #name), #name);
#define TAVRIN_WIRE_FIELD_DECODE_DEF(target, name, Type, missing)                       \
  if (auto* member = ::platform::foundation::optionalMember(json, #name))               \
    target.name = ::tavrin::wire::detail::decodeField<Type>(*member, #name);            \
  else                                                                                  \
    target.name = missing;
#define TAVRIN_WIRE_FIELD_DECODE_DFX(target, name, Type, missing) TAVRIN_WIRE_FIELD_DECODE_DEF(target, name, Type, missing)
#define TAVRIN_WIRE_FIELD_DECODE_RQD(target, name, Type, missing) TAVRIN_WIRE_FIELD_DECODE_REQ(target, name, Type, missing)
#define TAVRIN_WIRE_FIELD_DECODE_OPT(target, name, Type, missing)         \
  if (auto* member = ::platform::foundation::optionalMember(json, #name)) \
    target.name = ::tavrin::wire::detail::decodeField<Type>(*member, #name);

#define TAVRIN_WIRE_FIELD_KEY(kind, name, Type, missing, norm) #name,

// Whole-table coding: with `json` the object being written and `source` the
// record (or its fields), TABLE(TAVRIN_WIRE_FIELD_ENCODE) writes every field;
// with `json` the object being read and `target` the fields,
// TABLE(TAVRIN_WIRE_FIELD_DECODE) reads them in table order.
#define TAVRIN_WIRE_FIELD_ENCODE_BY_REQ(name, missing) TAVRIN_WIRE_FIELD_ENCODE_REQ(source, name)
#define TAVRIN_WIRE_FIELD_ENCODE_BY_DEF(name, missing) TAVRIN_WIRE_FIELD_ENCODE_DEF(source, name)
#define TAVRIN_WIRE_FIELD_ENCODE_BY_DFX(name, missing) TAVRIN_WIRE_FIELD_ENCODE_DFX(source, name, missing)
#define TAVRIN_WIRE_FIELD_ENCODE_BY_OPT(name, missing) TAVRIN_WIRE_FIELD_ENCODE_OPT(source, name)
#define TAVRIN_WIRE_FIELD_ENCODE_BY_RQD(name, missing) TAVRIN_WIRE_FIELD_ENCODE_RQD(source, name)
#define TAVRIN_WIRE_FIELD_ENCODE(kind, name, Type, missing, norm) TAVRIN_WIRE_FIELD_ENCODE_BY_##kind(name, missing)
#define TAVRIN_WIRE_FIELD_DECODE(kind, name, Type, missing, norm) TAVRIN_WIRE_FIELD_DECODE_##kind(target, name, Type, missing)

// Defines Type::toJson() (every field of TABLE in order) and Type::fromJson()
// (an object required, every field read in table order) for a record whose
// members TABLE declares. Type needs a default constructor that fromJson can
// reach; nothing of the record's own initialisers runs on decoding.
#define TAVRIN_WIRE_DEFINE_TABLE_CODING(Type, TABLE)                        \
  ::platform::foundation::Json Type::toJson() const {                       \
    ::platform::foundation::Json json = ::platform::foundation::Json::object(); \
    const auto& source = *this;                                             \
    TABLE(TAVRIN_WIRE_FIELD_ENCODE)                                         \
    return json;                                                            \
  }                                                                         \
  Type Type::fromJson(const ::platform::foundation::Json& json) {           \
    ::tavrin::wire::detail::requireObject(json, #Type);                     \
    Type target;                                                            \
    TABLE(TAVRIN_WIRE_FIELD_DECODE)                                         \
    return target;                                                          \
  }
