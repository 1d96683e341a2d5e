#include "TavrinKit/media/TavrinMediaPacketSize.hpp"

#include <algorithm>

namespace tavrin::kit {

namespace {

using tavrin::TavrinNetworkPathKind;
using tavrin::media::TavrinMediaPathProfile;

constexpr std::int64_t kFloor = 1200;
constexpr std::int64_t kRequestCeiling = 1400;

bool isWiredLike(std::optional<TavrinMediaPathProfile> profile) {
  return profile == TavrinMediaPathProfile::wired || profile == TavrinMediaPathProfile::proximityWiredLike;
}

std::int64_t clampRule(std::optional<std::int64_t> requested, std::int64_t preferred) {
  std::int64_t r = requested ? std::min(*requested, kRequestCeiling) : preferred;
  r = std::max(r, kFloor);
  return std::min(r, preferred);
}

}  // namespace

std::int64_t tavrinWiredTCPMaxPacketSize(std::optional<tavrin::media::TavrinVideoCodec> desktopCodec) {
  return desktopCodec == tavrin::media::TavrinVideoCodec::pyrowave ? tavrinWiredTCPPyrowaveMaxPacketSize
                                                                   : tavrinWiredTCPLargeMaxPacketSize;
}

bool tavrinSupportsWiredTCPLargeMediaPackets(std::optional<quarn::QuarnTransportKind> transportKind,
                                             std::optional<TavrinMediaPathProfile> authoritativeMediaPathProfile,
                                             std::optional<TavrinMediaPathProfile> effectiveMediaPathProfile,
                                             bool capabilityNegotiated) {
  return transportKind == quarn::QuarnTransportKind::tcp && capabilityNegotiated &&
         isWiredLike(authoritativeMediaPathProfile) && isWiredLike(effectiveMediaPathProfile);
}

std::int64_t tavrinPreferredMediaMaxPacketSize(std::optional<TavrinNetworkPathKind> pathKind) {
  if (!pathKind) return kFloor;
  switch (*pathKind) {
    case TavrinNetworkPathKind::awdl: return tavrinDirectProximityMaxPacketSize;
    case TavrinNetworkPathKind::wifi: return tavrinDirectWiFiMaxPacketSize;
    case TavrinNetworkPathKind::wired: return tavrinDirectLocalMaxPacketSize;
    default: return kFloor;
  }
}

std::int64_t tavrinPreferredMediaMaxPacketSize(std::optional<TavrinMediaPathProfile> mediaPathProfile,
                                               std::optional<TavrinNetworkPathKind> pathKind) {
  if (mediaPathProfile) {
    switch (*mediaPathProfile) {
      case TavrinMediaPathProfile::awdlRadio: return tavrinDirectProximityMaxPacketSize;
      case TavrinMediaPathProfile::localWiFi: return tavrinDirectWiFiMaxPacketSize;
      case TavrinMediaPathProfile::wired:
      case TavrinMediaPathProfile::proximityWiredLike: return tavrinDirectLocalMaxPacketSize;
      default: break;
    }
  }
  return tavrinPreferredMediaMaxPacketSize(pathKind);
}

std::int64_t tavrinNegotiatedMediaMaxPacketSize(std::optional<std::int64_t> requested,
                                                std::optional<TavrinNetworkPathKind> pathKind) {
  return clampRule(requested, tavrinPreferredMediaMaxPacketSize(pathKind));
}

std::int64_t tavrinNegotiatedMediaMaxPacketSize(std::optional<std::int64_t> requested,
                                                std::optional<TavrinMediaPathProfile> mediaPathProfile,
                                                std::optional<TavrinNetworkPathKind> pathKind) {
  return clampRule(requested, tavrinPreferredMediaMaxPacketSize(mediaPathProfile, pathKind));
}

std::int64_t tavrinNegotiatedMediaMaxPacketSize(std::optional<std::int64_t> requested,
                                                std::optional<TavrinMediaPathProfile> mediaPathProfile,
                                                std::optional<TavrinMediaPathProfile> authoritativeMediaPathProfile,
                                                std::optional<TavrinNetworkPathKind> pathKind,
                                                std::optional<quarn::QuarnTransportKind> transportKind,
                                                bool wiredTCPLargeMediaPacketsNegotiated,
                                                std::int64_t wiredTCPMaximumPacketSize) {
  if (!tavrinSupportsWiredTCPLargeMediaPackets(transportKind, authoritativeMediaPathProfile, mediaPathProfile,
                                               wiredTCPLargeMediaPacketsNegotiated))
    return tavrinNegotiatedMediaMaxPacketSize(requested, mediaPathProfile, pathKind);
  const std::int64_t ceiling =
      std::clamp(wiredTCPMaximumPacketSize, tavrinWiredTCPLargeMaxPacketSize, tavrinWiredTCPPyrowaveMaxPacketSize);
  const std::int64_t r = requested ? std::min(*requested, ceiling) : ceiling;
  return std::max(r, kFloor);
}

}  // namespace tavrin::kit
