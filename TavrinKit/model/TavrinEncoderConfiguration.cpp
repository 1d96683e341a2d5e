#include "TavrinKit/model/TavrinEncoderConfiguration.hpp"

#include <algorithm>

#include "platform/foundation/Json.hpp"
#include "platform/foundation/RawValues.hpp"

namespace tavrin::kit {

namespace pf = platform::foundation;
using Config = TavrinEncoderConfiguration;
using PF = tavrin::media::TavrinPixelFormat;
using CD = tavrin::media::TavrinStreamColorDepth;
using BD = tavrin::media::TavrinVideoBitDepth;
using CS = tavrin::media::TavrinColorSpace;

Config::Descriptor Config::descriptor(ColorDepth colorDepth) {
  switch (colorDepth) {
    case CD::standard: return {CD::standard, BD::eightBit, CS::sRGB, {PF::nv12, PF::bgra8}};
    case CD::pro: return {CD::pro, BD::tenBit, CS::displayP3, {PF::p010, PF::bgr10a2}};
    case CD::ultra: return {CD::ultra, BD::tenBit, CS::displayP3, {PF::xf44, PF::p010, PF::bgr10a2}};
  }
  return descriptor(CD::standard);
}

Config::Descriptor Config::descriptor(PixelFormat pixelFormat) {
  switch (pixelFormat) {
    case PF::p010:
    case PF::bgr10a2: return descriptor(CD::pro);
    case PF::bgra8:
    case PF::nv12: return descriptor(CD::standard);
    case PF::xf44:
    case PF::ayuv16: return descriptor(CD::ultra);
  }
  return descriptor(CD::standard);
}

Config::BitDepth Config::bitDepthFor(PixelFormat pixelFormat) {
  return pixelFormat == PF::bgra8 || pixelFormat == PF::nv12 ? BD::eightBit : BD::tenBit;
}
Config::PixelFormat Config::pixelFormatFor(BitDepth bitDepth) { return bitDepth == BD::tenBit ? PF::p010 : PF::nv12; }
Config::ColorDepth Config::defaultColorDepth(BitDepth bitDepth) {
  return bitDepth == BD::tenBit ? CD::pro : CD::standard;
}

Config::TavrinEncoderConfiguration(Codec codec, std::int64_t targetFrameRate, std::int64_t keyFrameInterval,
                                   ColorDepth colorDepth, double scaleFactor,
                                   std::optional<std::int64_t> captureQueueDepth, std::optional<std::int64_t> bitrate)
    : codec(codec),
      targetFrameRate(targetFrameRate),
      keyFrameInterval(keyFrameInterval),
      colorDepth(colorDepth),
      bitDepth(BD::eightBit),
      colorSpace(CS::sRGB),
      scaleFactor(scaleFactor),
      pixelFormat(PF::nv12),
      captureQueueDepth(captureQueueDepth),
      bitrate(bitrate) {
  setTier(colorDepth);
}

Config::TavrinEncoderConfiguration(Codec codec, std::int64_t targetFrameRate, std::int64_t keyFrameInterval,
                                   ColorDepth colorDepth, ColorSpace colorSpace, double scaleFactor,
                                   PixelFormat pixelFormat, std::optional<std::int64_t> captureQueueDepth,
                                   std::optional<std::int64_t> bitrate)
    : codec(codec),
      targetFrameRate(targetFrameRate),
      keyFrameInterval(keyFrameInterval),
      colorDepth(colorDepth),
      bitDepth(bitDepthFor(pixelFormat)),
      colorSpace(colorSpace),
      scaleFactor(scaleFactor),
      pixelFormat(pixelFormat),
      captureQueueDepth(captureQueueDepth),
      bitrate(bitrate) {}

const Config& Config::highQuality() {
  static const Config preset(Codec::hevc, 120, 3600, CD::standard, 2.0, std::nullopt, 130'000'000);
  return preset;
}

const Config& Config::balanced() {
  static const Config preset(Codec::hevc, 120, 3600, CD::standard, 2.0, std::nullopt, 100'000'000);
  return preset;
}

void Config::setFamily(const Descriptor& row) {
  colorDepth = row.colorDepth;
  bitDepth = row.bitDepth;
  colorSpace = row.colorSpace;
}

void Config::setTier(ColorDepth tier) {
  const auto row = descriptor(tier);
  setFamily(row);
  pixelFormat = row.primaryPixelFormat();
}

void Config::apply(ColorDepth tier) { setTier(tier); }

Config Config::withOverrides(std::optional<std::int64_t> keyFrameIntervalOverride,
                             std::optional<ColorDepth> colorDepthOverride,
                             std::optional<std::int64_t> captureQueueDepthOverride,
                             std::optional<std::int64_t> bitrateOverride) const {
  Config copy = *this;
  if (keyFrameIntervalOverride) copy.keyFrameInterval = *keyFrameIntervalOverride;
  if (colorDepthOverride) copy.setTier(*colorDepthOverride);
  if (captureQueueDepthOverride) copy.captureQueueDepth = captureQueueDepthOverride;
  if (bitrateOverride) copy.bitrate = bitrateOverride;
  return copy;
}

Config Config::withInternalOverrides(std::optional<std::int64_t> keyFrameIntervalOverride,
                                     std::optional<PixelFormat> pixelFormatOverride,
                                     std::optional<ColorSpace> colorSpaceOverride,
                                     std::optional<BitDepth> bitDepthOverride,
                                     std::optional<ColorDepth> colorDepthOverride,
                                     std::optional<std::int64_t> captureQueueDepthOverride,
                                     std::optional<std::int64_t> bitrateOverride) const {
  Config copy = withOverrides(keyFrameIntervalOverride, colorDepthOverride, captureQueueDepthOverride, bitrateOverride);
  if (bitDepthOverride) copy.setTier(defaultColorDepth(*bitDepthOverride));
  if (pixelFormatOverride) {
    copy.setFamily(descriptor(*pixelFormatOverride));
    copy.pixelFormat = *pixelFormatOverride;
  }
  if (colorSpaceOverride) copy.colorSpace = *colorSpaceOverride;
  return copy;
}

void Config::applyUpscalingPixelFormat() {
  for (auto format : descriptor(colorDepth).capturePixelFormats) {
    if (format == PF::bgra8 || format == PF::bgr10a2) {
      pixelFormat = format;
      return;
    }
  }
}

Config Config::withTargetFrameRate(std::int64_t frameRate) const {
  Config copy = *this;
  copy.targetFrameRate = frameRate;
  return copy;
}

namespace {

template <typename T>
void put(pf::Json& j, const char* key, const std::optional<T>& value) {
  if (!value) return;
  if constexpr (pf::RawValueEnum<T>)
    j[key] = pf::rawValueJson(*value);
  else
    j[key] = *value;
}

}  // namespace

pf::Json TavrinEncoderOverrides::toJson() const {
  pf::Json j = pf::Json::object();
  put(j, "codec", codec);
  put(j, "keyFrameInterval", keyFrameInterval);
  put(j, "colorDepth", colorDepth);
  put(j, "captureQueueDepth", captureQueueDepth);
  put(j, "enteredBitrate", enteredBitrate);
  put(j, "bitrate", bitrate);
  put(j, "latencyMode", latencyMode);
  put(j, "hostBufferingPolicy", hostBufferingPolicy);
  put(j, "hostBufferDepth", hostBufferDepth);
  put(j, "allowRuntimeQualityAdjustment", allowRuntimeQualityAdjustment);
  put(j, "allowEncoderCatchUpQualityAdjustment", allowEncoderCatchUpQualityAdjustment);
  put(j, "adaptiveStreamPriority", adaptiveStreamPriority);
  put(j, "lowLatencyHighResolutionCompressionBoost", lowLatencyHighResolutionCompressionBoost);
  j["disableResolutionCap"] = disableResolutionCap;
  put(j, "bitrateAdaptationCeiling", bitrateAdaptationCeiling);
  put(j, "encoderMaxWidth", encoderMaxWidth);
  put(j, "encoderMaxHeight", encoderMaxHeight);
  put(j, "upscalingMode", upscalingMode);
  if (compressionQualityCeiling)
    j["compressionQualityCeiling"] = pf::finiteNumber(*compressionQualityCeiling, "compressionQualityCeiling");
  return j;
}

TavrinEncoderOverrides TavrinEncoderOverrides::fromJson(const pf::Json& json) {
  if (!json.is_object()) throw pf::JsonDecodingError("Expected an object for \"TavrinEncoderOverrides\".");
  TavrinEncoderOverrides o;
  o.codec = pf::optionalEnum<tavrin::media::TavrinVideoCodec>(json, "codec");
  o.keyFrameInterval = pf::optionalInteger<std::int64_t>(json, "keyFrameInterval");
  o.colorDepth = pf::optionalEnum<tavrin::media::TavrinStreamColorDepth>(json, "colorDepth");
  o.captureQueueDepth = pf::optionalInteger<std::int64_t>(json, "captureQueueDepth");
  o.enteredBitrate = pf::optionalInteger<std::int64_t>(json, "enteredBitrate");
  o.bitrate = pf::optionalInteger<std::int64_t>(json, "bitrate");
  o.latencyMode = pf::optionalEnum<tavrin::media::TavrinStreamLatencyMode>(json, "latencyMode");
  o.hostBufferingPolicy = pf::optionalEnum<tavrin::media::TavrinHostBufferingPolicy>(json, "hostBufferingPolicy");
  o.hostBufferDepth = pf::optionalEnum<tavrin::media::TavrinHostBufferDepth>(json, "hostBufferDepth");
  o.allowRuntimeQualityAdjustment = pf::optionalBool(json, "allowRuntimeQualityAdjustment");
  o.allowEncoderCatchUpQualityAdjustment = pf::optionalBool(json, "allowEncoderCatchUpQualityAdjustment");
  o.adaptiveStreamPriority = pf::optionalEnum<tavrin::media::TavrinAdaptiveStreamPriority>(json, "adaptiveStreamPriority");
  o.lowLatencyHighResolutionCompressionBoost = pf::optionalBool(json, "lowLatencyHighResolutionCompressionBoost");
  o.disableResolutionCap = pf::requireBool(json, "disableResolutionCap");
  o.bitrateAdaptationCeiling = pf::optionalInteger<std::int64_t>(json, "bitrateAdaptationCeiling");
  o.encoderMaxWidth = pf::optionalInteger<std::int64_t>(json, "encoderMaxWidth");
  o.encoderMaxHeight = pf::optionalInteger<std::int64_t>(json, "encoderMaxHeight");
  o.upscalingMode = pf::optionalEnum<tavrin::media::TavrinUpscalingMode>(json, "upscalingMode");
  o.compressionQualityCeiling = pf::optionalFloat(json, "compressionQualityCeiling");
  return o;
}

}  // namespace tavrin::kit
