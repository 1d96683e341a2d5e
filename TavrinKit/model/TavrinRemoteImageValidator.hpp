// Checks encoded images that arrive from a peer (clipboard images, app
// icons, the host's hardware icon and wallpaper) against limits that suit
// their kind: the encoded size, that the bytes are one image of an image
// type, and the pixel size its header gives. Nothing is decoded: only the
// container's header is read. Refusal is an absent result, without a reason.
//
//   if (auto size = TavrinRemoteImageValidator::pixelDimensions(bytes, Limits::clipboardImage())) ...
#pragma once

#include <cstdint>
#include <optional>

#include "platform/foundation/Bytes.hpp"

namespace tavrin::kit::TavrinRemoteImageValidator {

struct Limits {
  std::int64_t maximumEncodedBytes = 0;
  std::int64_t maximumPixelDimension = 0;
  std::int64_t maximumPixelCount = 0;

  /// 64 KiB, 4,096 px, 4,096 × 4,096.
  [[nodiscard]] static const Limits& clipboardImage();
  /// 2 MiB, 512 px, 512 × 512.
  [[nodiscard]] static const Limits& appIcon();
  /// 4 MiB, 1,024 px, 1,024 × 1,024.
  [[nodiscard]] static const Limits& hostHardwareIcon();
  /// 500 MiB, 5,120 px, 5,120 × 5,120.
  [[nodiscard]] static const Limits& hostWallpaper();
  friend bool operator==(const Limits&, const Limits&) = default;
};

struct PixelDimensions {
  std::int64_t width = 0;
  std::int64_t height = 0;
  friend bool operator==(const PixelDimensions&, const PixelDimensions&) = default;
};

/// The image's size when the bytes are one PNG, JPEG, GIF, WebP, TIFF or
/// HEIF/AVIF image within the limits; no value otherwise.
[[nodiscard]] std::optional<PixelDimensions> pixelDimensions(platform::foundation::ByteView bytes, const Limits& limits);
[[nodiscard]] bool isValid(platform::foundation::ByteView bytes, const Limits& limits);
/// The longest side a thumbnail of these limits may have: the request capped
/// by the limits' largest dimension, and at least 1.
[[nodiscard]] std::int64_t thumbnailMaximumPixelSize(const Limits& limits, std::int64_t maximumPixelSize);

}  // namespace tavrin::kit::TavrinRemoteImageValidator
