#include "tavrin-wire/detail/WireCoding.hpp"

#include "platform/foundation/JsonStringMap.hpp"

#include <charconv>
#include <cmath>

namespace tavrin::wire::detail {

namespace pf = platform::foundation;

namespace {

pf::JsonDecodingError notAnArray(std::string_view key) {
  return pf::JsonDecodingError("Expected an array for \"" + std::string(key) + "\".");
}

}  // namespace

const Json& requireArrayMember(const Json& object, std::string_view key) {
  const Json& member = pf::requireMember(object, key);
  if (!member.is_array()) throw notAnArray(key);
  return member;
}

const Json* optionalArrayMember(const Json& object, std::string_view key) {
  const Json* member = pf::optionalMember(object, key);
  if (member && !member->is_array()) throw notAnArray(key);
  return member;
}

Json stringArray(const std::vector<std::string>& texts) {
  return jsonArray(texts, [](const std::string& text) { return Json(text); });
}

std::vector<std::string> requireStringArray(const Json& object, std::string_view key) {
  return requireArray(object, key, [key](const Json& item) { return pf::asString(item, key); });
}

std::optional<std::vector<std::string>> optionalStringArray(const Json& object, std::string_view key) {
  return optionalArray(object, key, [key](const Json& item) { return pf::asString(item, key); });
}

Json stringMap(const std::map<std::string, std::string>& map) { return pf::jsonStringMap(map); }

std::map<std::string, std::string> requireStringMap(const Json& object, std::string_view key) {
  return pf::requireStringMap(object, key);
}

Json finiteFloat(float value, std::string_view what) {
  if (!std::isfinite(value)) return pf::finiteNumber(value, what);  // throws
  char text[32];
  auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  double shortest = value;
  if (ec == std::errc()) std::from_chars(text, end, shortest);
  return Json(shortest);
}

}  // namespace tavrin::wire::detail
