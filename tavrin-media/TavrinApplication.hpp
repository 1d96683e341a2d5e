// Two records that name what can be streamed besides the desktop: an
// application on the host (identity: id and bundle identifier only) and the
// description of a custom stream kind the host offers.
//
//   TavrinApplication app{42, "com.example.Editor", "Editor", std::nullopt};
//   TavrinCustomStreamDescriptor d("camera", "Camera", {}, 0, -3, 240, false);  // 1 x 1 at 120 fps
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "platform/foundation/Bytes.hpp"
#include "tavrin-core/TavrinJsonCoding.hpp"

namespace tavrin::media {

struct TavrinApplication {
  std::int32_t id = 0;
  std::optional<std::string> bundleIdentifier;
  std::string name;
  std::optional<platform::foundation::Bytes> iconData;

  /// Equal when id and bundle identifier are equal; name and icon take no part.
  friend bool operator==(const TavrinApplication& a, const TavrinApplication& b) {
    return a.id == b.id && a.bundleIdentifier == b.bundleIdentifier;
  }

  /// "id" and "name" always, "bundleIdentifier" and "iconData" (Base64) when present.
  [[nodiscard]] Json toJson() const;
  /// Throws JsonDecodingError; "id" must fit in 32 signed bits.
  [[nodiscard]] static TavrinApplication fromJson(const Json& json);
};

struct TavrinCustomStreamDescriptor {
  TavrinCustomStreamDescriptor() = default;
  /// Width and height raised to at least 1, the frame rate clamped to 1...120.
  TavrinCustomStreamDescriptor(std::string kind, std::string displayName, std::map<std::string, std::string> metadata,
                               std::int64_t defaultWidth, std::int64_t defaultHeight, std::int64_t defaultFrameRate,
                               bool supportsInput);

  std::string kind;
  std::string displayName;
  std::map<std::string, std::string> metadata;
  std::int64_t defaultWidth = 1;
  std::int64_t defaultHeight = 1;
  std::int64_t defaultFrameRate = 1;
  bool supportsInput = false;

  friend bool operator==(const TavrinCustomStreamDescriptor&, const TavrinCustomStreamDescriptor&) = default;

  [[nodiscard]] Json toJson() const;
  /// Every key required; values stored as read, without the clamps.
  [[nodiscard]] static TavrinCustomStreamDescriptor fromJson(const Json& json);
};

}  // namespace tavrin::media

template <>
struct std::hash<tavrin::media::TavrinApplication> {
  std::size_t operator()(const tavrin::media::TavrinApplication& app) const noexcept;
};

template <>
struct std::hash<tavrin::media::TavrinCustomStreamDescriptor> {
  std::size_t operator()(const tavrin::media::TavrinCustomStreamDescriptor& d) const noexcept;
};
