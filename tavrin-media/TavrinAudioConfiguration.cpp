#include "tavrin-media/TavrinAudioConfiguration.hpp"

#include <algorithm>

#include "platform/foundation/Json.hpp"
#include "platform/foundation/Localization.hpp"

namespace tavrin::media {

namespace pf = platform::foundation;

int channelCount(TavrinAudioChannelLayout layout) {
  switch (layout) {
    case TavrinAudioChannelLayout::mono:
      return 1;
    case TavrinAudioChannelLayout::stereo:
      return 2;
    case TavrinAudioChannelLayout::surround51:
      return 6;
  }
  return 2;
}

std::string displayName(TavrinAudioChannelLayout layout) {
  switch (layout) {
    case TavrinAudioChannelLayout::mono:
      return pf::localizedString("Mono", "Single-channel audio option.");
    case TavrinAudioChannelLayout::stereo:
      return pf::localizedString("Stereo", "Stereo audio option.");
    case TavrinAudioChannelLayout::surround51:
      return pf::localizedString("Surround (5.1)", "5.1 surround audio option.");
  }
  return {};
}

std::int64_t minimumCompressedBitrateBps(TavrinAudioChannelLayout layout) {
  switch (layout) {
    case TavrinAudioChannelLayout::mono:
      return 40'000;
    case TavrinAudioChannelLayout::stereo:
      return 64'000;
    case TavrinAudioChannelLayout::surround51:
      return 160'000;
  }
  return 64'000;
}

std::string displayName(TavrinAudioQuality quality) {
  switch (quality) {
    case TavrinAudioQuality::low:
      return pf::localizedString("Low", "Low audio quality option.");
    case TavrinAudioQuality::high:
      return pf::localizedString("High", "High audio quality option.");
    case TavrinAudioQuality::lossless:
      return pf::localizedString("Lossless", "Lossless audio quality option.");
  }
  return {};
}

std::optional<std::int64_t> defaultCompressedBitrateBps(TavrinAudioQuality quality, TavrinAudioChannelLayout layout) {
  static constexpr std::int64_t low[] = {64'000, 96'000, 256'000};
  static constexpr std::int64_t high[] = {128'000, 192'000, 448'000};
  auto index = static_cast<std::size_t>(layout);
  switch (quality) {
    case TavrinAudioQuality::low:
      return low[index];
    case TavrinAudioQuality::high:
      return high[index];
    case TavrinAudioQuality::lossless:
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<TavrinAudioCodec> audioCodecFromRawValue(std::uint8_t raw) {
  if (raw == 1) return TavrinAudioCodec::aacLC;
  if (raw == 2) return TavrinAudioCodec::pcm16LE;
  return std::nullopt;
}

Json toJson(TavrinAudioCodec codec) { return Json(static_cast<unsigned>(codec)); }

TavrinAudioCodec audioCodecFromJson(const Json& value, std::string_view what) {
  auto raw = pf::asInteger<std::uint8_t>(value, what);
  if (auto codec = audioCodecFromRawValue(raw)) return *codec;
  throw pf::JsonDecodingError("Cannot initialize TavrinAudioCodec from invalid UInt8 value " + std::to_string(raw));
}

TavrinAudioConfiguration::TavrinAudioConfiguration(bool enabled, TavrinAudioChannelLayout channelLayout,
                                                   TavrinAudioQuality quality)
    : enabled(enabled), channelLayout(channelLayout), quality(quality) {}

TavrinAudioConfiguration::TavrinAudioConfiguration(bool enabled, TavrinAudioChannelLayout channelLayout,
                                                   TavrinAudioQuality quality,
                                                   std::optional<std::int64_t> compressedBitrateBps,
                                                   bool adaptiveCompressionEnabled)
    : TavrinAudioConfiguration(enabled, channelLayout, quality, compressedBitrateBps, std::nullopt,
                               adaptiveCompressionEnabled) {}

TavrinAudioConfiguration::TavrinAudioConfiguration(bool enabled, TavrinAudioChannelLayout channelLayout,
                                                   TavrinAudioQuality quality,
                                                   std::optional<std::int64_t> bitrate,
                                                   std::optional<std::int64_t> ceiling, bool adaptive)
    : enabled(enabled), channelLayout(channelLayout), quality(quality) {
  if (quality == TavrinAudioQuality::lossless) return;
  const auto minimum = minimumCompressedBitrateBps(channelLayout);
  auto clamp = [&](std::int64_t v) { return std::min(std::max(v, minimum), maximumCompressedBitrateBps); };
  if (bitrate) compressedBitrateBps = clamp(*bitrate);
  if (ceiling) {
    auto c = clamp(*ceiling);
    if (compressedBitrateBps) c = std::max(c, *compressedBitrateBps);
    compressedBitrateCeilingBps = c;
  }
  adaptiveCompressionEnabled = adaptive;
}

const TavrinAudioConfiguration& TavrinAudioConfiguration::defaultConfiguration() {
  static const TavrinAudioConfiguration value(true, TavrinAudioChannelLayout::stereo, TavrinAudioQuality::high);
  return value;
}

Json TavrinAudioConfiguration::toJson() const {
  Json j = Json::object();
  j["enabled"] = enabled;
  j["channelLayout"] = tavrin::toJson(channelLayout);
  j["quality"] = tavrin::toJson(quality);
  pf::putOptional(j, "compressedBitrateBps", compressedBitrateBps);
  pf::putOptional(j, "compressedBitrateCeilingBps", compressedBitrateCeilingBps);
  if (adaptiveCompressionEnabled) j["adaptiveCompressionEnabled"] = true;
  return j;
}

TavrinAudioConfiguration TavrinAudioConfiguration::fromJson(const Json& json) {
  auto enabled = pf::requireBool(json, "enabled");
  auto layout = requireEnum<TavrinAudioChannelLayout>(json, "channelLayout");
  auto quality = requireEnum<TavrinAudioQuality>(json, "quality");
  auto bitrate = pf::optionalInteger<std::int64_t>(json, "compressedBitrateBps");
  auto ceiling = pf::optionalInteger<std::int64_t>(json, "compressedBitrateCeilingBps");
  auto adaptive = pf::optionalBool(json, "adaptiveCompressionEnabled").value_or(false);
  return TavrinAudioConfiguration(enabled, layout, quality, bitrate, ceiling, adaptive);
}

}  // namespace tavrin::media
