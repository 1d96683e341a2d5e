// Two small rules of desktop streaming: a stream that drives a secondary
// display carries no audio, and the background heartbeat timeout, 300 s
// unless TAVRIN_BACKGROUND_HEARTBEAT_TIMEOUT_SECONDS sets it within 1...3,600.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "tavrin-media/TavrinAudioConfiguration.hpp"
#include "tavrin-media/TavrinStreamSettings.hpp"

namespace tavrin::kit {

/// `secondary`: the configuration with audio disabled, every other field kept;
/// `unified`: unchanged.
[[nodiscard]] tavrin::media::TavrinAudioConfiguration resolvedForDesktopStreamMode(
    const tavrin::media::TavrinAudioConfiguration& configuration, tavrin::media::TavrinDesktopStreamMode mode);

namespace TavrinBackgroundHeartbeatConfiguration {
inline constexpr std::string_view environmentKey = "TAVRIN_BACKGROUND_HEARTBEAT_TIMEOUT_SECONDS";
inline constexpr double defaultDurationSeconds = 300.0;

/// The trimmed value read in full in the C locale, clamped to 1...3,600; the
/// default when unset, unreadable or not finite. Never fails.
[[nodiscard]] double durationSeconds(const std::map<std::string, std::string>& environment);
}  // namespace TavrinBackgroundHeartbeatConfiguration

}  // namespace tavrin::kit
