#include "Quarn/peers/QuarnPeerCapabilities.hpp"

#include "platform/foundation/Hashing.hpp"
#include "platform/foundation/Json.hpp"

namespace quarn {

namespace pf = platform::foundation;
using pf::Json;

Json QuarnPeerConnectivityCapabilities::toJson() const {
  Json json = Json::object();
  json["supportsNearbyDirectConnections"] = supportsNearbyDirectConnections;
  json["supportsRemoteSignalingReachability"] = supportsRemoteSignalingReachability;
  return json;
}

QuarnPeerConnectivityCapabilities QuarnPeerConnectivityCapabilities::fromJson(const Json& json) {
  return {pf::requireBool(json, "supportsNearbyDirectConnections"),
          pf::requireBool(json, "supportsRemoteSignalingReachability")};
}

Json QuarnPeerBootstrapCapabilities::toJson() const {
  Json json = Json::object();
  json["supportsWakeOnLAN"] = supportsWakeOnLAN;
  json["supportsSSHUnlock"] = supportsSSHUnlock;
  json["supportsPreloginControl"] = supportsPreloginControl;
  return json;
}

QuarnPeerBootstrapCapabilities QuarnPeerBootstrapCapabilities::fromJson(const Json& json) {
  return {pf::requireBool(json, "supportsWakeOnLAN"), pf::requireBool(json, "supportsSSHUnlock"),
          pf::requireBool(json, "supportsPreloginControl")};
}

Json QuarnPeerCapabilities::toJson() const {
  Json json = Json::object();
  json["connectivity"] = connectivity.toJson();
  json["bootstrap"] = bootstrap.toJson();
  return json;
}

QuarnPeerCapabilities QuarnPeerCapabilities::fromJson(const Json& json) {
  return {QuarnPeerConnectivityCapabilities::fromJson(pf::requireMember(json, "connectivity")),
          QuarnPeerBootstrapCapabilities::fromJson(pf::requireMember(json, "bootstrap"))};
}

QuarnPeerCapabilities QuarnPeerCapabilities::derive(const QuarnPeerAdvertisement& advertisement,
                                                    bool remoteAccessEnabled,
                                                    const std::optional<std::string>& signalingSessionID,
                                                    const std::optional<QuarnBootstrapMetadata>& bootstrapMetadata) {
  QuarnPeerCapabilities result;
  result.connectivity.supportsNearbyDirectConnections = !advertisement.directTransports().empty();
  result.connectivity.supportsRemoteSignalingReachability =
      remoteAccessEnabled && signalingSessionID.has_value() && !signalingSessionID->empty();
  if (bootstrapMetadata && bootstrapMetadata->enabled) {
    result.bootstrap.supportsWakeOnLAN = bootstrapMetadata->wakeOnLAN.has_value();
    result.bootstrap.supportsSSHUnlock = bootstrapMetadata->sshPort.has_value();
    result.bootstrap.supportsPreloginControl =
        bootstrapMetadata->supportsPreloginDaemon && bootstrapMetadata->controlPort.has_value();
  }
  return result;
}

}  // namespace quarn

using platform::foundation::hashCombine;

std::size_t std::hash<quarn::QuarnPeerConnectivityCapabilities>::operator()(
    const quarn::QuarnPeerConnectivityCapabilities& c) const noexcept {
  std::size_t seed = 0;
  hashCombine(seed, c.supportsNearbyDirectConnections);
  hashCombine(seed, c.supportsRemoteSignalingReachability);
  return seed;
}

std::size_t std::hash<quarn::QuarnPeerBootstrapCapabilities>::operator()(
    const quarn::QuarnPeerBootstrapCapabilities& c) const noexcept {
  std::size_t seed = 0;
  hashCombine(seed, c.supportsWakeOnLAN);
  hashCombine(seed, c.supportsSSHUnlock);
  hashCombine(seed, c.supportsPreloginControl);
  return seed;
}

std::size_t std::hash<quarn::QuarnPeerCapabilities>::operator()(const quarn::QuarnPeerCapabilities& c) const noexcept {
  std::size_t seed = 0;
  hashCombine(seed, c.connectivity);
  hashCombine(seed, c.bootstrap);
  return seed;
}
