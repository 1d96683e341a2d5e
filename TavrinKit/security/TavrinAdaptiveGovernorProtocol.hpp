// Constants of the adaptive governor protocol, and the kit's public request
// made from a start-custom-stream message.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "TavrinKit/model/TavrinCustomStreamRequest.hpp"

namespace tavrin::wire {
struct StartCustomStreamMessage;
}

namespace tavrin::kit {

namespace TavrinAdaptiveGovernorProtocol {
inline constexpr std::int64_t revision = 2;
inline constexpr std::string_view capabilityHostOwnedRuntime = "host-owned-runtime";
inline constexpr std::string_view capabilityPassiveFeedback = "passive-feedback";
inline constexpr std::string_view legacyFallbackMode = "legacy-passive-fallback";
inline constexpr std::array<std::string_view, 3> feedbackClasses = {"hard", "soft", "diagnostic"};
}  // namespace TavrinAdaptiveGovernorProtocol

/// 32-bit BGRA, 8 bits per channel: the four-character code "BGRA".
inline constexpr std::uint32_t tavrinCustomStreamPixelFormatBGRA = 0x42475241;

/// The message's request ID, kind, metadata, size and frame rate under the
/// request's creation rules, with the BGRA pixel format; nothing else of the
/// message reaches the request.
[[nodiscard]] TavrinCustomStreamRequest publicRequest(const tavrin::wire::StartCustomStreamMessage& message);

}  // namespace tavrin::kit
