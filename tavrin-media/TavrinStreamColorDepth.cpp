#include "tavrin-media/TavrinStreamColorDepth.hpp"

#include "platform/foundation/Localization.hpp"

namespace tavrin::media {

using platform::foundation::localizedString;

std::string displayName(TavrinColorSpace value) {
  return localizedString(value == TavrinColorSpace::sRGB ? "sRGB" : "Display P3");
}

std::string displayName(TavrinStreamColorDepth value) {
  switch (value) {
    case TavrinStreamColorDepth::standard:
      return localizedString("Standard");
    case TavrinStreamColorDepth::pro:
      return localizedString("Pro");
    case TavrinStreamColorDepth::ultra:
      return localizedString("Ultra");
  }
  return {};
}

std::vector<TavrinStreamColorDepth> orderedColorDepths() { return allCases<TavrinStreamColorDepth>(); }

std::optional<TavrinStreamColorDepth> nextLowerFallback(TavrinStreamColorDepth value) {
  switch (value) {
    case TavrinStreamColorDepth::standard:
      return std::nullopt;
    case TavrinStreamColorDepth::pro:
      return TavrinStreamColorDepth::standard;
    case TavrinStreamColorDepth::ultra:
      return TavrinStreamColorDepth::pro;
  }
  return std::nullopt;
}

std::optional<TavrinStreamColorDepth> nextHigherRestore(TavrinStreamColorDepth value) {
  switch (value) {
    case TavrinStreamColorDepth::standard:
      return TavrinStreamColorDepth::pro;
    case TavrinStreamColorDepth::pro:
      return TavrinStreamColorDepth::ultra;
    case TavrinStreamColorDepth::ultra:
      return std::nullopt;
  }
  return std::nullopt;
}

std::string displayName(TavrinVideoBitDepth value) {
  return localizedString(value == TavrinVideoBitDepth::eightBit ? "8-bit" : "10-bit");
}

std::string displayName(TavrinPixelFormat value) {
  switch (value) {
    case TavrinPixelFormat::p010:
      return localizedString("10-bit (P010)");
    case TavrinPixelFormat::bgr10a2:
      return localizedString("10-bit (ARGB2101010)");
    case TavrinPixelFormat::bgra8:
      return localizedString("8-bit (BGRA)");
    case TavrinPixelFormat::nv12:
      return localizedString("8-bit (NV12)");
    case TavrinPixelFormat::xf44:
      return localizedString("10-bit (xf44)");
    case TavrinPixelFormat::ayuv16:
      return localizedString("16-bit (4444 YpCbCrA)");
  }
  return {};
}

std::string displayName(TavrinUpscalingMode value) {
  return localizedString(value == TavrinUpscalingMode::off ? "Off" : "Spatial");
}

}  // namespace tavrin::media
