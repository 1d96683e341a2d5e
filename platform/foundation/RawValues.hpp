// Raw-value tables for enumerations, shared by every layer. An enumeration
// opts in by declaring, in its own namespace, a table of its cases with their
// raw texts:
//
//   enum class ColorSpace { sRGB, displayP3 };
//   PLATFORM_RAW_VALUES(ColorSpace, {ColorSpace::sRGB, "sRGB"}, {ColorSpace::displayP3, "P3"})
//
// and then has rawValue(), fromRawValue<E>() (exact, case-sensitive),
// allCases<E>() (table order) and its JSON form, the raw text as a JSON
// string; a text that is no raw value fails decoding with the platform
// decoder's sentence.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Json.hpp"

namespace platform::foundation {

template <typename E>
struct RawValueEntry {
  E value;
  std::string_view raw;
};

/// Declares the raw-value table of an enumeration in the current namespace.
#define PLATFORM_RAW_VALUES(Type, ...)                                                                    \
  inline constexpr ::platform::foundation::RawValueEntry<Type> k##Type##RawValues[] = {__VA_ARGS__};     \
  constexpr std::span<const ::platform::foundation::RawValueEntry<Type>> rawValueEntries(Type) {          \
    return k##Type##RawValues;                                                                            \
  }                                                                                                       \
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

/// Every case, in table order.
template <RawValueEnum E>
[[nodiscard]] std::vector<E> allCases() {
  std::vector<E> cases;
  for (const auto& entry : rawValueEntries(E{})) cases.push_back(entry.value);
  return cases;
}

/// The raw text as a JSON string.
template <RawValueEnum E>
[[nodiscard]] Json rawValueJson(E value) {
  return Json(std::string(rawValue(value)));
}

/// The sentence of a text that names no case ("data corrupted").
[[nodiscard]] std::string invalidRawValueDescription(std::string_view typeName, std::string_view raw);

/// Decodes a raw-value string; throws JsonDecodingError for a wrong type or an unknown text.
template <RawValueEnum E>
[[nodiscard]] E enumFromJson(const Json& value, std::string_view what) {
  auto text = asString(value, what);
  if (auto parsed = fromRawValue<E>(text)) return *parsed;
  throw JsonDecodingError(invalidRawValueDescription(rawValueTypeName(E{}), text));
}

template <RawValueEnum E>
[[nodiscard]] E requireEnum(const Json& object, std::string_view key) {
  return enumFromJson<E>(requireMember(object, key), key);
}

/// Missing or null gives no value; an unknown text still fails.
template <RawValueEnum E>
[[nodiscard]] std::optional<E> optionalEnum(const Json& object, std::string_view key) {
  if (auto* member = optionalMember(object, key)) return enumFromJson<E>(*member, key);
  return std::nullopt;
}

}  // namespace platform::foundation
