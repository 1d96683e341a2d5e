// The small closed sets of stream settings a client chooses and a host
// applies, with their user-facing texts, and the 120 fps interaction cadence.
// Each enumeration travels in JSON as its raw text (the case name); a text
// that is no raw value fails decoding.
//
//   auto pref = fromRawValue<TavrinCodecLowPowerModePreference>("onlyOnBattery");
//   bool lowPower = resolvesToLowPowerMode(*pref, /*isSystemLowPowerModeEnabled=*/false, /*isOnBattery=*/true);
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavrin-core/TavrinGeometry.hpp"
#include "tavrin-core/TavrinJsonCoding.hpp"
#include "tavrin-media/TavrinMediaPathProfile.hpp"

namespace tavrin::media {

enum class TavrinAdaptiveStreamPriority { preserveResolutionAndBitrate, balanced, prioritizeSmoothness };
PLATFORM_RAW_VALUES(TavrinAdaptiveStreamPriority,
                  {TavrinAdaptiveStreamPriority::preserveResolutionAndBitrate, "preserveResolutionAndBitrate"},
                  {TavrinAdaptiveStreamPriority::balanced, "balanced"},
                  {TavrinAdaptiveStreamPriority::prioritizeSmoothness, "prioritizeSmoothness"})

enum class TavrinCodecLowPowerModePreference { automatic, on, onlyOnBattery };
PLATFORM_RAW_VALUES(TavrinCodecLowPowerModePreference, {TavrinCodecLowPowerModePreference::automatic, "auto"},
                  {TavrinCodecLowPowerModePreference::on, "on"},
                  {TavrinCodecLowPowerModePreference::onlyOnBattery, "onlyOnBattery"})

/// "Auto", "Always", "On Battery".
[[nodiscard]] std::string displayName(TavrinCodecLowPowerModePreference value);
/// All three with battery-policy support, else auto and on.
[[nodiscard]] std::vector<TavrinCodecLowPowerModePreference> availableLowPowerModeOptions(bool supportsBatteryPolicy);
/// onlyOnBattery becomes auto on a device without battery-policy support.
[[nodiscard]] TavrinCodecLowPowerModePreference resolvedForBatteryPolicySupport(TavrinCodecLowPowerModePreference value,
                                                                              bool supportsBatteryPolicy);
/// auto: the system's Low Power Mode; on: always; onlyOnBattery: on battery (false when unknown).
[[nodiscard]] bool resolvesToLowPowerMode(TavrinCodecLowPowerModePreference value, bool isSystemLowPowerModeEnabled,
                                          std::optional<bool> isOnBattery);

enum class TavrinDesktopStreamMode { unified, secondary };
PLATFORM_RAW_VALUES(TavrinDesktopStreamMode, {TavrinDesktopStreamMode::unified, "unified"},
                  {TavrinDesktopStreamMode::secondary, "secondary"})
/// "Unified", "Secondary Display".
[[nodiscard]] std::string displayName(TavrinDesktopStreamMode value);

enum class TavrinDisplayP3CoverageStatus { strictCanonical, wideGamutEquivalent, sRGBFallback, unresolved };
PLATFORM_RAW_VALUES(TavrinDisplayP3CoverageStatus, {TavrinDisplayP3CoverageStatus::strictCanonical, "strictCanonical"},
                  {TavrinDisplayP3CoverageStatus::wideGamutEquivalent, "wideGamutEquivalent"},
                  {TavrinDisplayP3CoverageStatus::sRGBFallback, "sRGBFallback"},
                  {TavrinDisplayP3CoverageStatus::unresolved, "unresolved"})
[[nodiscard]] std::string displayName(TavrinDisplayP3CoverageStatus value);
/// True for sRGBFallback and unresolved.
[[nodiscard]] constexpr bool requiresCanonicalCoverageWarning(TavrinDisplayP3CoverageStatus value) {
  return value == TavrinDisplayP3CoverageStatus::sRGBFallback || value == TavrinDisplayP3CoverageStatus::unresolved;
}

enum class TavrinDisplaySizePreset { standard, medium, large };
PLATFORM_RAW_VALUES(TavrinDisplaySizePreset, {TavrinDisplaySizePreset::standard, "standard"},
                  {TavrinDisplaySizePreset::medium, "medium"}, {TavrinDisplaySizePreset::large, "large"})
/// The user-defaults key of the preset setting.
inline constexpr std::string_view displaySizePresetDefaultsKey = "streamSizePreset";
[[nodiscard]] Size pixelResolution(TavrinDisplaySizePreset value);
[[nodiscard]] Size logicalResolution(TavrinDisplaySizePreset value);
/// Pixel width divided by pixel height.
[[nodiscard]] double contentAspectRatio(TavrinDisplaySizePreset value);
[[nodiscard]] std::string displayName(TavrinDisplaySizePreset value);
[[nodiscard]] std::string subtitle(TavrinDisplaySizePreset value);
[[nodiscard]] std::string footerDescription(TavrinDisplaySizePreset value);

enum class TavrinEncoderRateControlStrategy { averageBitRateDataRateLimits, none };
PLATFORM_RAW_VALUES(TavrinEncoderRateControlStrategy,
                  {TavrinEncoderRateControlStrategy::averageBitRateDataRateLimits, "averageBitRateDataRateLimits"},
                  {TavrinEncoderRateControlStrategy::none, "none"})

enum class TavrinHostBufferingPolicy { stability, freshestFrame };
PLATFORM_RAW_VALUES(TavrinHostBufferingPolicy, {TavrinHostBufferingPolicy::stability, "stability"},
                  {TavrinHostBufferingPolicy::freshestFrame, "freshestFrame"})

enum class TavrinHostBufferDepth { minimal, standard, high, maximum };
PLATFORM_RAW_VALUES(TavrinHostBufferDepth, {TavrinHostBufferDepth::minimal, "minimal"},
                  {TavrinHostBufferDepth::standard, "standard"}, {TavrinHostBufferDepth::high, "high"},
                  {TavrinHostBufferDepth::maximum, "maximum"})
[[nodiscard]] std::string displayName(TavrinHostBufferDepth value);
[[nodiscard]] std::string detailDescription(TavrinHostBufferDepth value);
/// None for minimal and standard, 8 for high and maximum.
[[nodiscard]] constexpr std::optional<std::int64_t> captureQueueDepth(TavrinHostBufferDepth value) {
  if (value == TavrinHostBufferDepth::high || value == TavrinHostBufferDepth::maximum) return 8;
  return std::nullopt;
}

/// The 120-frames-per-second interaction cadence.
namespace TavrinInteractionCadence {
inline constexpr std::int64_t targetFPS120 = 120;
inline constexpr std::int64_t frameInterval120Nanoseconds = 8'333'333;
inline constexpr double frameInterval120Seconds = 1.0 / 120.0;
inline constexpr std::chrono::nanoseconds frameInterval120Duration{8'333'333};
}  // namespace TavrinInteractionCadence

}  // namespace tavrin::media
