// Relates a video stream's bitrate to the encoder quality it can reach at a
// frame size and frame rate: forwards (the frame and keyframe quality to ask
// for at a bitrate) and backwards (the lowest bitrate that reaches a target
// frame quality). Qualities are single precision on the encoder's 0-to-1
// scale; results are fixed to the bit (the build never fuses multiply-adds).
// Pure and allocation-free.
//
//   auto bps = TavrinBitrateQualityMapper::targetBitrateBps(0.5f, 1920, 1080, 60, 100'000'000);  // 14'929'920
#pragma once

#include <cstdint>
#include <optional>

namespace tavrin::media {

struct TavrinDerivedQualities {
  float frameQuality = 0;
  float keyframeQuality = 0;
  friend bool operator==(const TavrinDerivedQualities&, const TavrinDerivedQualities&) = default;
};

struct TavrinBitrateQualityMapper {
  /// The bitrate when present and above 0.
  [[nodiscard]] static std::optional<std::int64_t> normalizedTargetBitrate(std::optional<std::int64_t> bitrate);
  /// The frame rate clamped to 1...60.
  [[nodiscard]] static std::int64_t qualityReferenceFrameRate(std::int64_t frameRate);
  /// bitrate / (width x height x frameRate), the frame rate uncapped; no value when any argument is 0 or less.
  [[nodiscard]] static std::optional<double> bitsPerPixelPerFrame(std::int64_t targetBitrateBps, std::int64_t width,
                                                                  std::int64_t height, std::int64_t frameRate);
  /// 1 at 0.03 bits per pixel and below (and for NaN), 0 at 0.16 and above.
  [[nodiscard]] static double compressionPressure(double bitsPerPixel);
  /// 1.0 for every input.
  [[nodiscard]] static double frameRateScale(std::int64_t frameRate, std::optional<double> bitsPerPixel);
  /// The qualities to ask for; (0.8, 0.576) for any argument of 0 or less.
  [[nodiscard]] static TavrinDerivedQualities derivedQualities(std::int64_t targetBitrateBps, std::int64_t width,
                                                               std::int64_t height, std::int64_t frameRate);
  /// The lowest bitrate in 1...maxBitrateBps whose frame quality reaches the
  /// target (clamped to 0.06...0.94; NaN counts as 0.94); no value when the
  /// maximum does not reach it or an argument is below 1.
  [[nodiscard]] static std::optional<std::int64_t> targetBitrateBps(float forFrameQuality, std::int64_t width,
                                                                    std::int64_t height, std::int64_t frameRate,
                                                                    std::int64_t maxBitrateBps);
  /// The interpolated quality table (0.08 at 0.015 bits per pixel up to 0.8 at 0.25).
  [[nodiscard]] static double qualityForBitsPerPixel(double bitsPerPixel);
  /// The frame quality model for positive inputs.
  [[nodiscard]] static float frameQuality(std::int64_t bitrateBps, std::int64_t width, std::int64_t height,
                                          std::int64_t frameRate);
};

}  // namespace tavrin::media
