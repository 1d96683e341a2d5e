// One peer that discovery knows about: identifier, display name and kind,
// the endpoint at which its service was found, its advertisement, the
// addresses its service resolved to (each with interface scope) and the
// local interfaces on which it was seen.
//
// Peers are identified by their QuarnPeerID alone: two peers with the same
// identifier are equal and hash alike whatever else differs, so a peer whose
// advertisement changed still equals its old value.
//
//   QuarnPeer peer(QuarnPeerID(deviceID, "viewer"), "Studio", DeviceType::mac,
//                  endpoint, advertisement, {QuarnNetworkHost{"10.0.0.2"}});
//   peer.resolvedServiceAddresses();   // one unscoped entry per resolved address
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Quarn/peers/DeviceType.hpp"
#include "Quarn/peers/QuarnDiscoveredInterface.hpp"
#include "Quarn/peers/QuarnPeerAdvertisement.hpp"
#include "Quarn/peers/QuarnResolvedServiceAddress.hpp"
#include "Quarn/peer-id/QuarnPeerID.hpp"
#include "quarn-networking/QuarnNetworkEndpoint.hpp"
#include "quarn-networking/QuarnNetworkHost.hpp"

namespace quarn {

class QuarnPeer {
 public:
  /// Stores the values unchanged; an empty resolvedServiceAddresses list is
  /// derived from the resolved addresses (no scope, source netService), a
  /// non-empty one is kept as given.
  QuarnPeer(QuarnPeerID id, std::string name, DeviceType deviceType, networking::QuarnNetworkEndpoint backendEndpoint,
            QuarnPeerAdvertisement advertisement, std::vector<networking::QuarnNetworkHost> backendResolvedAddresses = {},
            std::vector<QuarnResolvedServiceAddress> resolvedServiceAddresses = {},
            std::vector<QuarnDiscoveredInterface> discoveredInterfaces = {});
  /// The same, with the identifier made from a device UUID and an application
  /// identifier that is trimmed and dropped when empty.
  QuarnPeer(const platform::foundation::UUID& deviceID, std::optional<std::string> appID, std::string name,
            DeviceType deviceType, networking::QuarnNetworkEndpoint backendEndpoint,
            QuarnPeerAdvertisement advertisement, std::vector<networking::QuarnNetworkHost> backendResolvedAddresses = {},
            std::vector<QuarnResolvedServiceAddress> resolvedServiceAddresses = {},
            std::vector<QuarnDiscoveredInterface> discoveredInterfaces = {});

  [[nodiscard]] const QuarnPeerID& id() const noexcept { return id_; }
  [[nodiscard]] const platform::foundation::UUID& deviceID() const noexcept { return id_.deviceID; }
  [[nodiscard]] const std::optional<std::string>& appID() const noexcept { return id_.appID; }
  [[nodiscard]] const std::string& name() const noexcept { return name_; }
  [[nodiscard]] DeviceType deviceType() const noexcept { return deviceType_; }
  [[nodiscard]] const networking::QuarnNetworkEndpoint& backendEndpoint() const noexcept { return backendEndpoint_; }
  [[nodiscard]] const QuarnPeerAdvertisement& advertisement() const noexcept { return advertisement_; }
  [[nodiscard]] const std::vector<networking::QuarnNetworkHost>& backendResolvedAddresses() const noexcept {
    return backendResolvedAddresses_;
  }
  [[nodiscard]] const std::vector<QuarnResolvedServiceAddress>& resolvedServiceAddresses() const noexcept {
    return resolvedServiceAddresses_;
  }
  [[nodiscard]] const std::vector<QuarnDiscoveredInterface>& discoveredInterfaces() const noexcept {
    return discoveredInterfaces_;
  }

  /// Where to dial the peer: its host and port, or its DNS-SD service
  /// without the interface it was seen on; none for an opaque endpoint.
  [[nodiscard]] std::optional<networking::QuarnNetworkEndpoint> endpoint() const;

  /// Equal exactly when the identifiers are equal.
  friend bool operator==(const QuarnPeer& a, const QuarnPeer& b) { return a.id_ == b.id_; }

 private:
  QuarnPeerID id_;
  std::string name_;
  DeviceType deviceType_;
  networking::QuarnNetworkEndpoint backendEndpoint_;
  QuarnPeerAdvertisement advertisement_;
  std::vector<networking::QuarnNetworkHost> backendResolvedAddresses_;
  std::vector<QuarnResolvedServiceAddress> resolvedServiceAddresses_;
  std::vector<QuarnDiscoveredInterface> discoveredInterfaces_;
};

}  // namespace quarn

template <>
struct std::hash<quarn::QuarnPeer> {
  std::size_t operator()(const quarn::QuarnPeer& peer) const noexcept { return std::hash<quarn::QuarnPeerID>{}(peer.id()); }
};
