// A map of texts as a JSON object, and back.
//
//   j["metadata"] = jsonStringMap(metadata);
//   auto back = requireStringMap(j, "metadata");   // every member must be a string
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "platform/foundation/JsonFwd.hpp"

namespace platform::foundation {

[[nodiscard]] Json jsonStringMap(const std::map<std::string, std::string>& map);
/// Throws JsonDecodingError when the key is missing, not an object, or holds a non-string member.
[[nodiscard]] std::map<std::string, std::string> requireStringMap(const Json& object, std::string_view key);

}  // namespace platform::foundation
