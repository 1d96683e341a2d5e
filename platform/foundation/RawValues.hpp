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
// decoder's sentence. Test failures print a case as its raw text ("P3"; one
// outside the table as "ColorSpace(7)"). The header needs only the JSON
// type's declaration, so that an enumeration's header does not make its
// includers parse the JSON library; code that builds or reads the JSON forms
// includes Json.hpp.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/JsonFwd.hpp"

namespace platform::foundation {

template <typename E>
struct RawValueEntry {
  E value;
  std::string_view raw;
};

/// Declares the raw-value table of an enumeration in the current namespace.
#define PLATFORM_RAW_VALUES(Type, ...)                                                               \
  inline constexpr ::platform::foundation::RawValueEntry<Type> k##Type##RawValues[] = {__VA_ARGS__}; \
  constexpr std::span<const ::platform::foundation::RawValueEntry<Type>> rawValueEntries(Type) {     \
    return k##Type##RawValues;                                                                       \
  }                                                                                                  \
  constexpr std::string_view rawValueTypeName(Type) { return #Type; }                                \
  /* Found by GoogleTest's printers. */                                                              \
  inline void PrintTo(Type value, std::ostream* out) { ::platform::foundation::detail::printRawValue(value, out); }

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

/// The sentence of a text that names no case ("data corrupted").
[[nodiscard]] std::string invalidRawValueDescription(std::string_view typeName, std::string_view raw);

namespace detail {
/// Writes `raw`, or `typeName(number)` when the case has no raw text.
void printRawValue(std::string_view raw, std::string_view typeName, std::int64_t number, std::ostream* out);

template <RawValueEnum E>
void printRawValue(E value, std::ostream* out) {
  printRawValue(rawValue(value), rawValueTypeName(value), static_cast<std::int64_t>(value), out);
}

// The JSON work of the templates below, out of line (Json.cpp).
[[nodiscard]] Json rawValueJsonString(std::string_view raw);
/// The text of a JSON string; throws JsonDecodingError for another type.
[[nodiscard]] std::string rawValueJsonText(const Json& value, std::string_view what);
/// Throws JsonDecodingError with invalidRawValueDescription().
[[noreturn]] void throwInvalidRawValue(std::string_view typeName, std::string_view raw);
}  // namespace detail

// Declared in Json.hpp as well.
[[nodiscard]] const Json& requireMember(const Json& object, std::string_view key);
[[nodiscard]] const Json* optionalMember(const Json& object, std::string_view key);

/// The raw text as a JSON string. (The deduced return type lets this header
/// name Json without its definition; the result is a Json.)
template <RawValueEnum E>
[[nodiscard]] auto rawValueJson(E value) {
  return detail::rawValueJsonString(rawValue(value));
}

/// Decodes a raw-value string; throws JsonDecodingError for a wrong type or an unknown text.
template <RawValueEnum E>
[[nodiscard]] E enumFromJson(const Json& value, std::string_view what) {
  auto text = detail::rawValueJsonText(value, what);
  if (auto parsed = fromRawValue<E>(text)) return *parsed;
  detail::throwInvalidRawValue(rawValueTypeName(E{}), text);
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
