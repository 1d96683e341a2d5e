// The colour vocabulary of a stream: the three colour-depth tiers with their
// order and fallback chain, bit depths, colour spaces, capture pixel formats,
// chroma sampling, the client's upscaling mode, and the descriptor that binds
// one tier to its bit depth, colour space and capture formats.
//
//   for (auto d = std::optional(TavrinStreamColorDepth::ultra); d; d = nextLowerFallback(*d)) ...
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavrin-core/TavrinJsonCoding.hpp"
#include "tavrin-media/TavrinMediaPathProfile.hpp"

namespace tavrin::media {

enum class TavrinColorSpace { sRGB, displayP3 };
PLATFORM_RAW_VALUES(TavrinColorSpace, {TavrinColorSpace::sRGB, "sRGB"}, {TavrinColorSpace::displayP3, "P3"})
/// "sRGB", "Display P3".
[[nodiscard]] std::string displayName(TavrinColorSpace value);

enum class TavrinStreamColorDepth { standard, pro, ultra };
PLATFORM_RAW_VALUES(TavrinStreamColorDepth, {TavrinStreamColorDepth::standard, "standard"},
                  {TavrinStreamColorDepth::pro, "pro"}, {TavrinStreamColorDepth::ultra, "ultra"})
/// "Standard", "Pro", "Ultra".
[[nodiscard]] std::string displayName(TavrinStreamColorDepth value);
/// standard, pro, ultra: lowest to highest.
[[nodiscard]] std::vector<TavrinStreamColorDepth> orderedColorDepths();
/// 0, 1, 2: a higher rank is a deeper tier.
[[nodiscard]] constexpr int sortRank(TavrinStreamColorDepth value) { return static_cast<int>(value); }
/// sRGB for standard, Display P3 otherwise.
[[nodiscard]] constexpr TavrinColorSpace colorSpace(TavrinStreamColorDepth value) {
  return value == TavrinStreamColorDepth::standard ? TavrinColorSpace::sRGB : TavrinColorSpace::displayP3;
}
/// The tier below; none for standard.
[[nodiscard]] std::optional<TavrinStreamColorDepth> nextLowerFallback(TavrinStreamColorDepth value);
/// The tier above; none for ultra.
[[nodiscard]] std::optional<TavrinStreamColorDepth> nextHigherRestore(TavrinStreamColorDepth value);

enum class TavrinVideoBitDepth { eightBit, tenBit };
PLATFORM_RAW_VALUES(TavrinVideoBitDepth, {TavrinVideoBitDepth::eightBit, "8bit"}, {TavrinVideoBitDepth::tenBit, "10bit"})
/// "8-bit", "10-bit".
[[nodiscard]] std::string displayName(TavrinVideoBitDepth value);

enum class TavrinPixelFormat { p010, bgr10a2, bgra8, nv12, xf44, ayuv16 };
PLATFORM_RAW_VALUES(TavrinPixelFormat, {TavrinPixelFormat::p010, "p010"}, {TavrinPixelFormat::bgr10a2, "bgr10a2"},
                  {TavrinPixelFormat::bgra8, "bgra8"}, {TavrinPixelFormat::nv12, "nv12"},
                  {TavrinPixelFormat::xf44, "xf44"}, {TavrinPixelFormat::ayuv16, "ayuv16"})
[[nodiscard]] std::string displayName(TavrinPixelFormat value);

enum class TavrinStreamChromaSampling { yuv420, yuv422, yuv444 };
PLATFORM_RAW_VALUES(TavrinStreamChromaSampling, {TavrinStreamChromaSampling::yuv420, "4:2:0"},
                  {TavrinStreamChromaSampling::yuv422, "4:2:2"}, {TavrinStreamChromaSampling::yuv444, "4:4:4"})

enum class TavrinUpscalingMode { off, spatial };
PLATFORM_RAW_VALUES(TavrinUpscalingMode, {TavrinUpscalingMode::off, "off"}, {TavrinUpscalingMode::spatial, "spatial"})
/// "Off", "Spatial".
[[nodiscard]] std::string displayName(TavrinUpscalingMode value);

/// What one tier means for capture and encoding. No JSON form.
struct TavrinColorDepthDescriptor {
  TavrinStreamColorDepth colorDepth = TavrinStreamColorDepth::standard;
  TavrinVideoBitDepth bitDepth = TavrinVideoBitDepth::eightBit;
  TavrinColorSpace colorSpace = TavrinColorSpace::sRGB;
  /// Most preferred first; every descriptor the system builds lists at least one.
  std::vector<TavrinPixelFormat> capturePixelFormats;

  friend bool operator==(const TavrinColorDepthDescriptor&, const TavrinColorDepthDescriptor&) = default;

  /// The first capture format; for an empty list, the tier's 8-bit default (bgra8).
  [[nodiscard]] TavrinPixelFormat primaryPixelFormat() const {
    return capturePixelFormats.empty() ? TavrinPixelFormat::bgra8 : capturePixelFormats.front();
  }
};

}  // namespace tavrin::media
