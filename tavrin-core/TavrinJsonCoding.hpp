// Shared JSON coding rules of the product layers.
//
// Text-valued enumerations: an enumeration opts in by declaring, in its own
// namespace, a table of its cases with their raw texts and its type name:
//
//   enum class TavrinColorSpace { sRGB, displayP3 };
//   inline constexpr tavrin::RawValueEntry<TavrinColorSpace> kColorSpaceRawValues[] = {
//       {TavrinColorSpace::sRGB, "sRGB"}, {TavrinColorSpace::displayP3, "P3"}};
//   constexpr std::span<const tavrin::RawValueEntry<TavrinColorSpace>> rawValueEntries(TavrinColorSpace) {
//     return kColorSpaceRawValues;
//   }
//   constexpr std::string_view rawValueTypeName(TavrinColorSpace) { return "TavrinColorSpace"; }
//
// and then has rawValue(), fromRawValue<E>() (exact, case-sensitive),
// allCases<E>() (table order) and its JSON form, the raw text as a JSON
// string; a text that is no raw value fails decoding.
//
// Enumerations whose cases carry payloads (or have no raw value) travel as an
// object with exactly one key, the case name; see singleCaseObject() and
// decodeSingleCaseKey(). Non-finite numbers are never written.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/foundation/Error.hpp"
#include "platform/foundation/Json.hpp"

namespace tavrin {

using platform::foundation::Json;

template <typename E>
struct RawValueEntry {
  E value;
  std::string_view raw;
};

/// Declares the raw-value table of an enumeration in the current namespace:
///   TAVRIN_RAW_VALUES(TavrinColorSpace, {TavrinColorSpace::sRGB, "sRGB"}, {TavrinColorSpace::displayP3, "P3"})
#define TAVRIN_RAW_VALUES(Type, ...)                                                                  \
  inline constexpr ::tavrin::RawValueEntry<Type> k##Type##RawValues[] = {__VA_ARGS__};                \
  constexpr std::span<const ::tavrin::RawValueEntry<Type>> rawValueEntries(Type) { return k##Type##RawValues; } \
  constexpr std::string_view rawValueTypeName(Type) { return #Type; }

template <typename E>
concept RawValueEnum = requires(E e) {
  rawValueEntries(e);
  rawValueTypeName(e);
};

/// The raw text of a case.
template <RawValueEnum E>
[[nodiscard]] constexpr std::string_view rawValue(E value) {
  for (const auto& entry : rawValueEntries(E{}))
    if (entry.value == value) return entry.raw;
  return {};
}

/// The case whose raw text equals `raw` exactly, or no value.
template <RawValueEnum E>
[[nodiscard]] constexpr std::optional<E> fromRawValue(std::string_view raw) {
  for (const auto& entry : rawValueEntries(E{}))
    if (entry.raw == raw) return entry.value;
  return std::nullopt;
}

/// Every case, in declaration order.
template <RawValueEnum E>
[[nodiscard]] std::vector<E> allCases() {
  std::vector<E> cases;
  for (const auto& entry : rawValueEntries(E{})) cases.push_back(entry.value);
  return cases;
}

template <RawValueEnum E>
[[nodiscard]] Json toJson(E value) {
  return Json(std::string(rawValue(value)));
}

/// The sentence of a text that names no case ("data corrupted").
[[nodiscard]] std::string invalidRawValueDescription(std::string_view typeName, std::string_view raw);

/// Decodes a raw-value string; throws JsonDecodingError for a wrong type or an unknown text.
template <RawValueEnum E>
[[nodiscard]] E enumFromJson(const Json& value, std::string_view what) {
  auto text = platform::foundation::asString(value, what);
  if (auto parsed = fromRawValue<E>(text)) return *parsed;
  throw platform::foundation::JsonDecodingError(invalidRawValueDescription(rawValueTypeName(E{}), text));
}

template <RawValueEnum E>
[[nodiscard]] E requireEnum(const Json& object, std::string_view key) {
  return enumFromJson<E>(platform::foundation::requireMember(object, key), key);
}

/// Missing or null gives no value; an unknown text still fails.
template <RawValueEnum E>
[[nodiscard]] std::optional<E> optionalEnum(const Json& object, std::string_view key) {
  if (auto* member = platform::foundation::optionalMember(object, key)) return enumFromJson<E>(*member, key);
  return std::nullopt;
}

/// A value that cannot be written (a non-finite number).
class JsonEncodingError : public platform::foundation::Error {
 public:
  explicit JsonEncodingError(std::string description);
};

/// A finite number as JSON; throws JsonEncodingError for NaN or an infinity.
[[nodiscard]] Json finiteNumber(double value, std::string_view what);

/// {"caseName": payload}; payload defaults to the empty object.
[[nodiscard]] Json singleCaseObject(std::string_view caseName, Json payload = Json::object());

/// The text of a payload-enum object whose keys do not name exactly one case.
inline constexpr std::string_view invalidNumberOfKeysDescription = "Invalid number of keys found, expected one.";

/// Reads the payload-enum form: among the object's keys, exactly one must be
/// one of `caseNames` (others are ignored). Returns that name and its value.
/// Throws JsonDecodingError("Invalid number of keys found, expected one.")
/// otherwise, or a type mismatch when the value is not an object.
[[nodiscard]] std::pair<std::string, const Json*> decodeSingleCaseKey(const Json& object,
                                                                      std::span<const std::string_view> caseNames);

}  // namespace tavrin
