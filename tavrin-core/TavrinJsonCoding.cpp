#include "tavrin-core/TavrinJsonCoding.hpp"

#include "platform/foundation/Json.hpp"

#include <cmath>

namespace tavrin {

using platform::foundation::JsonDecodingError;

Json singleCaseObject(std::string_view caseName) { return singleCaseObject(caseName, Json::object()); }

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
