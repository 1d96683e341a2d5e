// How a stream's audio is carried: on or off, channel layout, quality tier
// and, for the compressed tiers, a bitrate, a ceiling and adaptive
// compression. Built and decoded values are normalised: lossless carries no
// bitrates and no adaptive compression, and every bitrate lies between the
// layout's minimum and 10,000,000 bps with the ceiling never below the bitrate.
//
//   TavrinAudioConfiguration audio(true, TavrinAudioChannelLayout::mono, TavrinAudioQuality::high, 10'000, 20'000'000, false);
//   // audio.compressedBitrateBps == 40'000, audio.compressedBitrateCeilingBps == 10'000'000
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tavrin-core/TavrinJsonCoding.hpp"
#include "tavrin-media/TavrinMediaPathProfile.hpp"

namespace tavrin::media {

enum class TavrinAudioChannelLayout { mono, stereo, surround51 };
PLATFORM_RAW_VALUES(TavrinAudioChannelLayout, {TavrinAudioChannelLayout::mono, "mono"},
                  {TavrinAudioChannelLayout::stereo, "stereo"}, {TavrinAudioChannelLayout::surround51, "surround51"})
[[nodiscard]] int channelCount(TavrinAudioChannelLayout layout);
/// "Mono", "Stereo", "Surround (5.1)".
[[nodiscard]] std::string displayName(TavrinAudioChannelLayout layout);
/// 40,000, 64,000 or 160,000 bps.
[[nodiscard]] std::int64_t minimumCompressedBitrateBps(TavrinAudioChannelLayout layout);

enum class TavrinAudioQuality { low, high, lossless };
PLATFORM_RAW_VALUES(TavrinAudioQuality, {TavrinAudioQuality::low, "low"}, {TavrinAudioQuality::high, "high"},
                  {TavrinAudioQuality::lossless, "lossless"})
/// "Low", "High", "Lossless".
[[nodiscard]] std::string displayName(TavrinAudioQuality quality);
/// The tier's default bitrate for the layout; none for lossless.
[[nodiscard]] std::optional<std::int64_t> defaultCompressedBitrateBps(TavrinAudioQuality quality,
                                                                     TavrinAudioChannelLayout layout);

/// The codec byte of the audio packet header.
enum class TavrinAudioCodec : std::uint8_t { aacLC = 1, pcm16LE = 2 };
/// 1 and 2 give a codec; any other byte none.
[[nodiscard]] std::optional<TavrinAudioCodec> audioCodecFromRawValue(std::uint8_t raw);
/// The raw value as a JSON number.
[[nodiscard]] Json toJson(TavrinAudioCodec codec);
[[nodiscard]] TavrinAudioCodec audioCodecFromJson(const Json& value, std::string_view what);

struct TavrinAudioConfiguration {
  static constexpr std::int64_t maximumCompressedBitrateBps = 10'000'000;

  TavrinAudioConfiguration() = default;
  /// No bitrate, no ceiling, adaptive compression off.
  TavrinAudioConfiguration(bool enabled, TavrinAudioChannelLayout channelLayout, TavrinAudioQuality quality);
  /// Normalises the bitrate; no ceiling.
  TavrinAudioConfiguration(bool enabled, TavrinAudioChannelLayout channelLayout, TavrinAudioQuality quality,
                           std::optional<std::int64_t> compressedBitrateBps, bool adaptiveCompressionEnabled);
  /// The full normalisation.
  TavrinAudioConfiguration(bool enabled, TavrinAudioChannelLayout channelLayout, TavrinAudioQuality quality,
                           std::optional<std::int64_t> compressedBitrateBps,
                           std::optional<std::int64_t> compressedBitrateCeilingBps, bool adaptiveCompressionEnabled);

  /// Enabled, stereo, high, no bitrates, adaptive compression off.
  [[nodiscard]] static const TavrinAudioConfiguration& defaultConfiguration();

  // Assigning a field stores it unchanged; only the initializers and decoding normalise.
  bool enabled = true;
  TavrinAudioChannelLayout channelLayout = TavrinAudioChannelLayout::stereo;
  TavrinAudioQuality quality = TavrinAudioQuality::high;
  std::optional<std::int64_t> compressedBitrateBps;
  std::optional<std::int64_t> compressedBitrateCeilingBps;
  bool adaptiveCompressionEnabled = false;

  friend bool operator==(const TavrinAudioConfiguration&, const TavrinAudioConfiguration&) = default;

  [[nodiscard]] Json toJson() const;
  /// Normalises what it reads; throws JsonDecodingError.
  [[nodiscard]] static TavrinAudioConfiguration fromJson(const Json& json);
};

}  // namespace tavrin::media
