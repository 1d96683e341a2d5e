// Readers of image container headers: the pixel size and the number of
// images (frames or pages) of PNG (and APNG), JPEG, GIF, WebP, TIFF and
// HEIF/AVIF, without decoding a pixel. Every offset and length is checked
// against the bytes; a reader answers no value for anything it cannot read.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/foundation/Bytes.hpp"

namespace tavrin::kit::detail {

enum class ImageContainer { png, jpeg, gif, webp, tiff, heif };

struct ImageHeader {
  ImageContainer container = ImageContainer::png;
  std::int64_t width = 0;
  std::int64_t height = 0;
  /// Frames of an animation, pages of a TIFF, top-level images of a HEIF file.
  std::int64_t imageCount = 0;
  friend bool operator==(const ImageHeader&, const ImageHeader&) = default;
};

[[nodiscard]] std::optional<ImageHeader> readPNGHeader(platform::foundation::ByteView bytes);
[[nodiscard]] std::optional<ImageHeader> readJPEGHeader(platform::foundation::ByteView bytes);
[[nodiscard]] std::optional<ImageHeader> readGIFHeader(platform::foundation::ByteView bytes);
[[nodiscard]] std::optional<ImageHeader> readWebPHeader(platform::foundation::ByteView bytes);
[[nodiscard]] std::optional<ImageHeader> readTIFFHeader(platform::foundation::ByteView bytes);
[[nodiscard]] std::optional<ImageHeader> readHEIFHeader(platform::foundation::ByteView bytes);

/// The container the leading bytes name, read by its reader; no value for other bytes.
[[nodiscard]] std::optional<ImageHeader> readImageHeader(platform::foundation::ByteView bytes);

}  // namespace tavrin::kit::detail
