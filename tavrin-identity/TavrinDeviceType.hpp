// The kind of device a peer runs on, with its wire text, English display
// name and the symbol image the interface shows. Unlike the library's
// DeviceType, a wire text that names no case fails to decode.
//
//   auto type = tavrinDeviceTypeFromRawValue("vision");   // TavrinDeviceType::vision
//   displayName(*type);                                    // "Apple Vision Pro"
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "platform/foundation/JsonFwd.hpp"

namespace tavrin::identity {

enum class TavrinDeviceType { mac, iPad, iPhone, vision, unknown };

/// The five cases in declaration order.
inline constexpr std::array<TavrinDeviceType, 5> allTavrinDeviceTypes{
    TavrinDeviceType::mac, TavrinDeviceType::iPad, TavrinDeviceType::iPhone, TavrinDeviceType::vision,
    TavrinDeviceType::unknown};

/// "mac", "iPad", "iPhone", "vision", "unknown".
[[nodiscard]] std::string_view rawValue(TavrinDeviceType type);
/// Exact, case-sensitive match; any other text gives no value.
[[nodiscard]] std::optional<TavrinDeviceType> tavrinDeviceTypeFromRawValue(std::string_view text);
/// "Mac", "iPad", "iPhone", "Apple Vision Pro", "Unknown".
[[nodiscard]] std::string_view displayName(TavrinDeviceType type);
/// "desktopcomputer", "ipad", "iphone", "visionpro", "questionmark.circle".
[[nodiscard]] std::string_view systemImage(TavrinDeviceType type);

/// The raw value as a bare JSON string.
[[nodiscard]] platform::foundation::Json toJson(TavrinDeviceType type);
/// Throws JsonDecodingError for a non-string or a text that names no case.
[[nodiscard]] TavrinDeviceType tavrinDeviceTypeFromJson(const platform::foundation::Json& json);

}  // namespace tavrin::identity
