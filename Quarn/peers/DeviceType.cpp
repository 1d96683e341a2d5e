#include "Quarn/peers/DeviceType.hpp"

#include "platform/foundation/Json.hpp"

#include <string>

namespace quarn {

std::string_view rawValue(DeviceType type) {
  switch (type) {
    case DeviceType::mac: return "mac";
    case DeviceType::iPad: return "iPad";
    case DeviceType::iPhone: return "iPhone";
    case DeviceType::vision: return "vision";
    case DeviceType::unknown: return "unknown";
  }
  return "unknown";
}

std::optional<DeviceType> deviceTypeFromRawValue(std::string_view text) {
  for (auto type : allDeviceTypes)
    if (rawValue(type) == text) return type;
  return std::nullopt;
}

std::string_view displayName(DeviceType type) {
  switch (type) {
    case DeviceType::mac: return "Mac";
    case DeviceType::iPad: return "iPad";
    case DeviceType::iPhone: return "iPhone";
    case DeviceType::vision: return "Apple Vision Pro";
    case DeviceType::unknown: return "Unknown";
  }
  return "Unknown";
}

std::string_view systemImage(DeviceType type) {
  switch (type) {
    case DeviceType::mac: return "desktopcomputer";
    case DeviceType::iPad: return "ipad";
    case DeviceType::iPhone: return "iphone";
    case DeviceType::vision: return "visionpro";
    case DeviceType::unknown: return "questionmark.circle";
  }
  return "questionmark.circle";
}

platform::foundation::Json toJson(DeviceType type) { return std::string(rawValue(type)); }

DeviceType deviceTypeFromJson(const platform::foundation::Json& json) {
  auto text = platform::foundation::asString(json, "deviceType");
  return deviceTypeFromRawValue(text).value_or(DeviceType::unknown);
}

}  // namespace quarn
