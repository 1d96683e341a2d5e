#include "tavrin-core/TavrinJsonCoding.hpp"

#include <cmath>

namespace tavrin {

using platform::foundation::JsonDecodingError;

std::string invalidRawValueDescription(std::string_view typeName, std::string_view raw) {
  return "Cannot initialize " + std::string(typeName) + " from invalid String value " + std::string(raw);
}

JsonEncodingError::JsonEncodingError(std::string description)
    : Error(std::move(description), "Swift.EncodingError", 0, "Swift.EncodingError") {}

Json finiteNumber(double value, std::string_view what) {
  if (!std::isfinite(value))
    throw JsonEncodingError("Unable to encode " + std::string(std::isnan(value) ? "Double.nan" : "an infinite Double") +
                            " directly in JSON for \"" + std::string(what) + "\".");
  return Json(value);
}

Json singleCaseObject(std::string_view caseName, Json payload) {
  Json object = Json::object();
  object[std::string(caseName)] = std::move(payload);
  return object;
}

std::pair<std::string, const Json*> decodeSingleCaseKey(const Json& object, std::span<const std::string_view> caseNames) {
  if (!object.is_object()) throw JsonDecodingError("Expected to decode a keyed container but found another value.");
  const Json* found = nullptr;
  std::string name;
  std::size_t matches = 0;
  for (auto it = object.begin(); it != object.end(); ++it) {
    for (auto candidate : caseNames) {
      if (it.key() == candidate) {
        ++matches;
        found = &it.value();
        name = it.key();
        break;
      }
    }
  }
  if (matches != 1) throw JsonDecodingError(std::string(invalidNumberOfKeysDescription));
  if (!found->is_object()) throw JsonDecodingError("Expected an object for \"" + name + "\".");
  return {name, found};
}

}  // namespace tavrin
