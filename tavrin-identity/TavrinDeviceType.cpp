#include "tavrin-identity/TavrinDeviceType.hpp"

#include "platform/foundation/Json.hpp"

namespace tavrin::identity {

namespace fd = platform::foundation;

namespace {
struct Texts {
  std::string_view raw, display, image;
};
constexpr Texts kTexts[] = {
    {"mac", "Mac", "desktopcomputer"},
    {"iPad", "iPad", "ipad"},
    {"iPhone", "iPhone", "iphone"},
    {"vision", "Apple Vision Pro", "visionpro"},
    {"unknown", "Unknown", "questionmark.circle"},
};
const Texts& textsOf(TavrinDeviceType type) { return kTexts[static_cast<std::size_t>(type)]; }
}  // namespace

std::string_view rawValue(TavrinDeviceType type) { return textsOf(type).raw; }
std::string_view displayName(TavrinDeviceType type) { return textsOf(type).display; }
std::string_view systemImage(TavrinDeviceType type) { return textsOf(type).image; }

std::optional<TavrinDeviceType> tavrinDeviceTypeFromRawValue(std::string_view text) {
  for (auto type : allTavrinDeviceTypes)
    if (rawValue(type) == text) return type;
  return std::nullopt;
}

fd::Json toJson(TavrinDeviceType type) { return fd::Json(std::string(rawValue(type))); }

TavrinDeviceType tavrinDeviceTypeFromJson(const fd::Json& json) {
  auto text = fd::asString(json, "deviceType");
  if (auto type = tavrinDeviceTypeFromRawValue(text)) return *type;
  throw fd::JsonDecodingError("Cannot initialize TavrinDeviceType from invalid String value " + text);
}

}  // namespace tavrin::identity
