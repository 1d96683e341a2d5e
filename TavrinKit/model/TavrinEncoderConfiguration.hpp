// What a host's video encoder is set up from, with its presets and
// copy-and-replace operations (a colour depth tier always brings its bit
// depth, colour space and capture format along), and a client's optional
// encoding requests, which travel as JSON inside the streaming recipe.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/foundation/JsonFwd.hpp"
#include "tavrin-media/TavrinStreamColorDepth.hpp"
#include "tavrin-media/TavrinStreamKind.hpp"
#include "tavrin-media/TavrinStreamSettings.hpp"
#include "tavrin-media/TavrinVideoCodec.hpp"

namespace tavrin::kit {

struct TavrinEncoderConfiguration {
  using Codec = tavrin::media::TavrinVideoCodec;
  using ColorDepth = tavrin::media::TavrinStreamColorDepth;
  using BitDepth = tavrin::media::TavrinVideoBitDepth;
  using ColorSpace = tavrin::media::TavrinColorSpace;
  using PixelFormat = tavrin::media::TavrinPixelFormat;
  using Descriptor = tavrin::media::TavrinColorDepthDescriptor;

  /// The tier's bit depth, colour space and first capture format.
  TavrinEncoderConfiguration(Codec codec, std::int64_t targetFrameRate, std::int64_t keyFrameInterval,
                             ColorDepth colorDepth, double scaleFactor, std::optional<std::int64_t> captureQueueDepth,
                             std::optional<std::int64_t> bitrate);
  /// Tier, colour space and format as given, unchecked; the bit depth from the format.
  TavrinEncoderConfiguration(Codec codec, std::int64_t targetFrameRate, std::int64_t keyFrameInterval,
                             ColorDepth colorDepth, ColorSpace colorSpace, double scaleFactor, PixelFormat pixelFormat,
                             std::optional<std::int64_t> captureQueueDepth, std::optional<std::int64_t> bitrate);

  [[nodiscard]] static const TavrinEncoderConfiguration& highQuality();
  [[nodiscard]] static const TavrinEncoderConfiguration& balanced();

  [[nodiscard]] static Descriptor descriptor(ColorDepth colorDepth);
  /// The row of the format's family.
  [[nodiscard]] static Descriptor descriptor(PixelFormat pixelFormat);
  [[nodiscard]] static BitDepth bitDepthFor(PixelFormat pixelFormat);
  [[nodiscard]] static PixelFormat pixelFormatFor(BitDepth bitDepth);
  [[nodiscard]] static ColorDepth defaultColorDepth(BitDepth bitDepth);

  /// Given values replace; absent ones keep what is there.
  [[nodiscard]] TavrinEncoderConfiguration withOverrides(std::optional<std::int64_t> keyFrameInterval,
                                                         std::optional<ColorDepth> colorDepth,
                                                         std::optional<std::int64_t> captureQueueDepth,
                                                         std::optional<std::int64_t> bitrate) const;
  void apply(ColorDepth colorDepth);
  /// Colour fields in layers: tier, then bit depth, then pixel format family, then colour space.
  [[nodiscard]] TavrinEncoderConfiguration withInternalOverrides(
      std::optional<std::int64_t> keyFrameInterval, std::optional<PixelFormat> pixelFormat,
      std::optional<ColorSpace> colorSpace, std::optional<BitDepth> bitDepth, std::optional<ColorDepth> colorDepth,
      std::optional<std::int64_t> captureQueueDepth, std::optional<std::int64_t> bitrate) const;
  /// The first bgra8 or bgr10a2 of the tier's capture formats, if any.
  void applyUpscalingPixelFormat();
  [[nodiscard]] TavrinEncoderConfiguration withTargetFrameRate(std::int64_t frameRate) const;

  Codec codec;
  std::int64_t targetFrameRate;
  std::int64_t keyFrameInterval;
  ColorDepth colorDepth;
  BitDepth bitDepth;
  ColorSpace colorSpace;
  double scaleFactor;
  PixelFormat pixelFormat;
  std::optional<std::int64_t> captureQueueDepth;
  std::optional<std::int64_t> bitrate;
  float frameQuality = 0.8f;
  float keyframeQuality = 0.65f;

 private:
  void setTier(ColorDepth tier);
  void setFamily(const Descriptor& row);
};

struct TavrinEncoderOverrides {
  std::optional<tavrin::media::TavrinVideoCodec> codec;
  std::optional<std::int64_t> keyFrameInterval;
  std::optional<tavrin::media::TavrinStreamColorDepth> colorDepth;
  std::optional<std::int64_t> captureQueueDepth;
  std::optional<std::int64_t> enteredBitrate;
  std::optional<std::int64_t> bitrate;
  std::optional<tavrin::media::TavrinStreamLatencyMode> latencyMode;
  std::optional<tavrin::media::TavrinHostBufferingPolicy> hostBufferingPolicy;
  std::optional<tavrin::media::TavrinHostBufferDepth> hostBufferDepth;
  std::optional<bool> allowRuntimeQualityAdjustment;
  std::optional<bool> allowEncoderCatchUpQualityAdjustment;
  std::optional<tavrin::media::TavrinAdaptiveStreamPriority> adaptiveStreamPriority;
  std::optional<bool> lowLatencyHighResolutionCompressionBoost;
  bool disableResolutionCap = false;
  std::optional<std::int64_t> bitrateAdaptationCeiling;
  std::optional<std::int64_t> encoderMaxWidth;
  std::optional<std::int64_t> encoderMaxHeight;
  std::optional<tavrin::media::TavrinUpscalingMode> upscalingMode;
  std::optional<float> compressionQualityCeiling;

  friend bool operator==(const TavrinEncoderOverrides&, const TavrinEncoderOverrides&) = default;

  /// Present fields in declaration order; disableResolutionCap always. Throws
  /// JsonEncodingError for a non-finite quality ceiling.
  [[nodiscard]] platform::foundation::Json toJson() const;
  /// disableResolutionCap required; missing or null optionals absent. Throws JsonDecodingError.
  [[nodiscard]] static TavrinEncoderOverrides fromJson(const platform::foundation::Json& json);
};

}  // namespace tavrin::kit
