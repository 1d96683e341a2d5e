// The largest media packet a stream may use, the size from which the
// packetiser budgets header, tag and payload. The preferred forms give the
// size for a path; the negotiated forms turn an optional request into the
// size used. Pure functions.
//
//   auto size = tavrinNegotiatedMediaMaxPacketSize(requested, profile, authoritative, pathKind,
//                                                  transport, largePacketsNegotiated,
//                                                  tavrinWiredTCPMaxPacketSize(codec));
#pragma once

#include <cstdint>
#include <optional>

#include "Quarn/foundation/QuarnTransportKind.hpp"
#include "tavrin-core/TavrinNetworkPathKind.hpp"
#include "tavrin-media/TavrinMediaPathProfile.hpp"
#include "tavrin-media/TavrinVideoCodec.hpp"

namespace tavrin::kit {

inline constexpr std::int64_t tavrinDirectLocalMaxPacketSize = 1400;
inline constexpr std::int64_t tavrinDirectWiFiMaxPacketSize = 1320;
inline constexpr std::int64_t tavrinDirectProximityMaxPacketSize = 1120;
inline constexpr std::int64_t tavrinWiredTCPLargeMaxPacketSize = 16384;
inline constexpr std::int64_t tavrinWiredTCPPyrowaveMaxPacketSize = 131072;

/// 131072 for pyrowave, else (also without a codec) 16384.
[[nodiscard]] std::int64_t tavrinWiredTCPMaxPacketSize(std::optional<tavrin::media::TavrinVideoCodec> desktopCodec);

/// TCP, negotiated, and both profiles present and wired or proximityWiredLike.
[[nodiscard]] bool tavrinSupportsWiredTCPLargeMediaPackets(
    std::optional<quarn::QuarnTransportKind> transportKind,
    std::optional<tavrin::media::TavrinMediaPathProfile> authoritativeMediaPathProfile,
    std::optional<tavrin::media::TavrinMediaPathProfile> effectiveMediaPathProfile, bool capabilityNegotiated);

/// awdl 1120, wifi 1320, wired 1400, anything else (or none) 1200.
[[nodiscard]] std::int64_t tavrinPreferredMediaMaxPacketSize(std::optional<tavrin::TavrinNetworkPathKind> pathKind);
/// awdlRadio 1120, localWiFi 1320, wired and proximityWiredLike 1400, else the path kind's size.
[[nodiscard]] std::int64_t tavrinPreferredMediaMaxPacketSize(
    std::optional<tavrin::media::TavrinMediaPathProfile> mediaPathProfile,
    std::optional<tavrin::TavrinNetworkPathKind> pathKind);

/// min(max(min(requested, 1400), 1200), preferred); preferred when nothing is requested.
[[nodiscard]] std::int64_t tavrinNegotiatedMediaMaxPacketSize(std::optional<std::int64_t> requested,
                                                              std::optional<tavrin::TavrinNetworkPathKind> pathKind);
[[nodiscard]] std::int64_t tavrinNegotiatedMediaMaxPacketSize(
    std::optional<std::int64_t> requested, std::optional<tavrin::media::TavrinMediaPathProfile> mediaPathProfile,
    std::optional<tavrin::TavrinNetworkPathKind> pathKind);
/// With large wired-TCP packets: max(min(requested, C), 1200), C the maximum
/// clamped to [16384, 131072]; otherwise the profile form.
[[nodiscard]] std::int64_t tavrinNegotiatedMediaMaxPacketSize(
    std::optional<std::int64_t> requested, std::optional<tavrin::media::TavrinMediaPathProfile> mediaPathProfile,
    std::optional<tavrin::media::TavrinMediaPathProfile> authoritativeMediaPathProfile,
    std::optional<tavrin::TavrinNetworkPathKind> pathKind, std::optional<quarn::QuarnTransportKind> transportKind,
    bool wiredTCPLargeMediaPacketsNegotiated, std::int64_t wiredTCPMaximumPacketSize = tavrinWiredTCPLargeMaxPacketSize);

}  // namespace tavrin::kit
