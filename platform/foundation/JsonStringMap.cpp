#include "platform/foundation/JsonStringMap.hpp"

#include "platform/foundation/Json.hpp"

namespace platform::foundation {

Json jsonStringMap(const std::map<std::string, std::string>& map) {
  Json j = Json::object();
  for (const auto& [key, value] : map) j[key] = value;
  return j;
}

std::map<std::string, std::string> requireStringMap(const Json& object, std::string_view key) {
  const Json& member = requireMember(object, key);
  if (!member.is_object())
    throw JsonDecodingError("Expected an object of strings for \"" + std::string(key) + "\".");
  std::map<std::string, std::string> out;
  for (auto it = member.begin(); it != member.end(); ++it) out.emplace(it.key(), asString(it.value(), it.key()));
  return out;
}

}  // namespace platform::foundation
