#include "TavrinKit/model/TavrinRemoteImageValidator.hpp"

#include <algorithm>

#include "TavrinKit/model/detail/ImageHeaders.hpp"

namespace tavrin::kit::TavrinRemoteImageValidator {

const Limits& Limits::clipboardImage() {
  static const Limits limits{65'536, 4'096, 16'777'216};
  return limits;
}
const Limits& Limits::appIcon() {
  static const Limits limits{2'097'152, 512, 262'144};
  return limits;
}
const Limits& Limits::hostHardwareIcon() {
  static const Limits limits{4'194'304, 1'024, 1'048'576};
  return limits;
}
const Limits& Limits::hostWallpaper() {
  static const Limits limits{524'288'000, 5'120, 26'214'400};
  return limits;
}

std::optional<PixelDimensions> pixelDimensions(platform::foundation::ByteView bytes, const Limits& limits) {
  if (limits.maximumEncodedBytes < 0 || limits.maximumPixelDimension < 1 || limits.maximumPixelCount < 1)
    return std::nullopt;
  if (bytes.empty() || bytes.size() > static_cast<std::uint64_t>(limits.maximumEncodedBytes)) return std::nullopt;
  const auto header = detail::readImageHeader(bytes);
  if (!header || header->imageCount != 1) return std::nullopt;
  const auto width = header->width;
  const auto height = header->height;
  if (width < 1 || height < 1 || width > limits.maximumPixelDimension || height > limits.maximumPixelDimension)
    return std::nullopt;
  std::int64_t count = 0;
  if (__builtin_mul_overflow(width, height, &count) || count > limits.maximumPixelCount) return std::nullopt;
  return PixelDimensions{width, height};
}

bool isValid(platform::foundation::ByteView bytes, const Limits& limits) {
  return pixelDimensions(bytes, limits).has_value();
}

std::int64_t thumbnailMaximumPixelSize(const Limits& limits, std::int64_t maximumPixelSize) {
  return std::max<std::int64_t>(1, std::min(maximumPixelSize, limits.maximumPixelDimension));
}

}  // namespace tavrin::kit::TavrinRemoteImageValidator
