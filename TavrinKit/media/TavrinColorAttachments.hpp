// Colour tags of video pixel buffers and format descriptions, so that both
// ends treat a frame as sRGB or Display P3 alike, and two small helpers: a
// bitrate text ("12.3 Mbps") and the mapping between two enumerations that
// share their raw texts.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/RawValues.hpp"
#include "platform/video/PixelBuffer.hpp"
#include "tavrin-media/TavrinStreamColorDepth.hpp"

namespace tavrin::kit {

namespace TavrinCVBufferAttachments {
/// The attachment under the key when it is a text; nothing otherwise.
[[nodiscard]] std::optional<std::string> string(const platform::video::PixelBuffer& buffer, std::string_view key);
/// Sets the value unless an equal one is already attached.
void setIfNeeded(platform::video::PixelBuffer& buffer, std::string_view key,
                 const platform::video::AttachmentValue& value, platform::video::AttachmentMode mode);
}  // namespace TavrinCVBufferAttachments

namespace TavrinColorAttachments {
inline constexpr std::string_view colorPrimariesKey = "ColorPrimaries";
inline constexpr std::string_view transferFunctionKey = "TransferFunction";
inline constexpr std::string_view yCbCrMatrixKey = "YCbCrMatrix";
inline constexpr std::string_view colorSpaceKey = "ColorSpace";

inline constexpr std::string_view primariesBT709 = "ITU_R_709_2";
inline constexpr std::string_view primariesP3D65 = "P3_D65";
inline constexpr std::string_view transferSRGB = "IEC_sRGB";
inline constexpr std::string_view matrixBT709 = "ITU_R_709_2";
inline constexpr std::string_view colorSpaceSRGB = "sRGB";
inline constexpr std::string_view colorSpaceDisplayP3 = "DisplayP3";

/// Primaries, transfer function, matrix and colour space object, in that
/// order, each set only when it differs, all propagating.
void enforceOnPixelBuffer(platform::video::PixelBuffer& buffer, tavrin::media::TavrinColorSpace colorSpace);
/// Primaries, transfer function and matrix; no colour space object.
[[nodiscard]] std::map<std::string, std::string> formatDescriptionExtensions(tavrin::media::TavrinColorSpace colorSpace);
}  // namespace TavrinColorAttachments

/// bits / 1,000,000 with one fraction digit and grouping in the current locale, then " Mbps".
[[nodiscard]] std::string tavrinFormattedMegabitRate(std::int64_t bitsPerSecond);

/// The target case whose raw text equals the source's; none when the target lacks it.
template <platform::foundation::RawValueEnum Target, platform::foundation::RawValueEnum Source>
[[nodiscard]] std::optional<Target> tavrinMappedEnum(Source value) {
  return platform::foundation::fromRawValue<Target>(platform::foundation::rawValue(value));
}

}  // namespace tavrin::kit
