// The product layers' JSON coding rules beyond the platform's own.
//
// Text-valued enumerations use the platform's raw-value tables
// (platform/foundation/RawValues.hpp); their JSON form is the raw text, and
// tavrin::toJson(e) writes it.
//
// This header needs only the JSON type's declaration; code that builds or
// reads values includes platform/foundation/Json.hpp.
//
// Enumerations whose cases carry payloads (or have no raw value) travel as an
// object with exactly one key, the case name; see singleCaseObject() and
// decodeSingleCaseKey(). Non-finite numbers are never written (finiteNumber).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/foundation/Error.hpp"
#include "platform/foundation/JsonFwd.hpp"
#include "platform/foundation/RawValues.hpp"

namespace platform::foundation {
// Declared in Json.hpp as well, for the using-declaration below.
[[nodiscard]] Json finiteNumber(double value, std::string_view what);
}  // namespace platform::foundation

namespace tavrin {

using platform::foundation::Json;
using platform::foundation::JsonEncodingError;
using platform::foundation::RawValueEntry;
using platform::foundation::RawValueEnum;
using platform::foundation::allCases;
using platform::foundation::enumFromJson;
using platform::foundation::finiteNumber;
using platform::foundation::fromRawValue;
using platform::foundation::invalidRawValueDescription;
using platform::foundation::optionalEnum;
using platform::foundation::rawValue;
using platform::foundation::requireEnum;

/// The raw text as a JSON string (a Json; see rawValueJson).
template <RawValueEnum E>
[[nodiscard]] auto toJson(E value) {
  return platform::foundation::rawValueJson(value);
}

/// {"caseName": payload}; payload defaults to the empty object.
[[nodiscard]] Json singleCaseObject(std::string_view caseName);
[[nodiscard]] Json singleCaseObject(std::string_view caseName, Json payload);

/// The text of a payload-enum object whose keys do not name exactly one case.
inline constexpr std::string_view invalidNumberOfKeysDescription = "Invalid number of keys found, expected one.";

/// Reads the payload-enum form: among the object's keys, exactly one must be
/// one of `caseNames` (others are ignored). Returns that name and its value.
/// Throws JsonDecodingError("Invalid number of keys found, expected one.")
/// otherwise, or a type mismatch when the value is not an object.
[[nodiscard]] std::pair<std::string, const Json*> decodeSingleCaseKey(const Json& object,
                                                                      std::span<const std::string_view> caseNames);

}  // namespace tavrin
