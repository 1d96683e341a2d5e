// The kind of a device: mac, iPad, iPhone, vision or unknown. Its JSON form
// is the raw value as a bare string; decoding maps a text that names no case
// to unknown and fails only on a value that is not a string.
//
//   deviceTypeFromRawValue("iPad");          // DeviceType::iPad
//   deviceTypeFromJson(Json("watch"));       // DeviceType::unknown
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "platform/foundation/JsonFwd.hpp"

namespace quarn {

enum class DeviceType { mac, iPad, iPhone, vision, unknown };

inline constexpr std::array<DeviceType, 5> allDeviceTypes{DeviceType::mac, DeviceType::iPad, DeviceType::iPhone,
                                                          DeviceType::vision, DeviceType::unknown};

/// "mac", "iPad", "iPhone", "vision", "unknown".
[[nodiscard]] std::string_view rawValue(DeviceType type);
/// Exact, case-sensitive match; any other text gives no value.
[[nodiscard]] std::optional<DeviceType> deviceTypeFromRawValue(std::string_view text);
/// "Mac", "iPad", "iPhone", "Apple Vision Pro", "Unknown".
[[nodiscard]] std::string_view displayName(DeviceType type);
/// "desktopcomputer", "ipad", "iphone", "visionpro", "questionmark.circle".
[[nodiscard]] std::string_view systemImage(DeviceType type);

[[nodiscard]] platform::foundation::Json toJson(DeviceType type);
/// Unknown texts give DeviceType::unknown; throws JsonDecodingError only for a non-string.
[[nodiscard]] DeviceType deviceTypeFromJson(const platform::foundation::Json& json);

}  // namespace quarn
