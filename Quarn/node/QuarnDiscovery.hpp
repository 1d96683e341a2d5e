// Finds the peers that advertise the node's DNS-SD service type on the local
// network and keeps a published list of them. Two sources feed it: the
// browse results layer of platform/dnssd (one result per interface, name,
// type and domain) and a TXT record monitor (its own thread and browse),
// which reports each service's TXT record, addresses and removal. A result
// becomes a candidate of the device its TXT record names; the candidates of
// a device become its peers (one per hosted application), and the list is
// published whenever a snapshot of it (all that a peer shows, not only its
// identifier) differs from the one published last.
//
// Bound to the main executor: call everything there; callbacks and
// observers run there. Each search has a generation of its own, and every
// report carries the one of the search that made it: a report that arrives
// after stopDiscovery() or a restart is dropped. Releasing the discovery
// cancels its browse and stops its monitor without waiting for either.
//
//   auto discovery = QuarnDiscovery::make("_quarn-default._tcp", true, false, policy, ownDeviceID);
//   discovery->onPeersChanged = [](const std::vector<QuarnPeer>& peers) { ... };
//   discovery->startDiscovery();
//
// On Linux the browser never reports a refused local-network permission:
// localNetworkAccessDenied stays false.
//
// Observable (QuarnDiscoverySettings): the published list, the two search
// flags, the denial, the settings and the callbacks are tracked when read
// and notify when written, equal writes of the flags, the settings and the
// list being silent.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Quarn/node/BonjourServiceIdentity.hpp"
#include "Quarn/node/BonjourTXTRecordMonitor.hpp"
#include "Quarn/node/QuarnDiscoverySettings.hpp"
#include "Quarn/node/QuarnPeerPublication.hpp"
#include "Quarn/peers/QuarnDirectConnectionPolicy.hpp"
#include "Quarn/peers/QuarnPeer.hpp"
#include "platform/dnssd/ServiceBrowse.hpp"
#include "platform/foundation/Uuid.hpp"

namespace quarn {

/// One resolved DNS-SD service of a device.
struct QuarnHostDiscoveryCandidate {
  std::string name;
  DeviceType deviceType = DeviceType::unknown;
  networking::QuarnNetworkEndpoint endpoint;
  QuarnPeerAdvertisement advertisement;
  std::vector<networking::QuarnNetworkHost> resolvedAddresses;
  std::vector<QuarnResolvedServiceAddress> resolvedServiceAddresses;
  std::vector<QuarnDiscoveredInterface> discoveredInterfaces;
  /// Per interface: whether it came from the platform's browse result.
  std::vector<bool> nativeInterfaces;
};

/// The order and address rules of discovered interfaces (pure functions).
namespace discovery_interfaces {
/// Lower proximity priority first (none last), then index, then name.
[[nodiscard]] bool sortsBefore(const QuarnDiscoveredInterface& lhs, const QuarnDiscoveredInterface& rhs);
/// Every candidate's interfaces, one per index (or lower-cased name when the
/// index is 0), an interface of a browse result winning its key; sorted.
[[nodiscard]] std::vector<QuarnDiscoveredInterface> merged(
    const std::unordered_map<networking::QuarnNetworkEndpoint, QuarnHostDiscoveryCandidate>& candidates);
/// One record per host; an IPv6 zone names the interface and its kind.
[[nodiscard]] std::vector<QuarnResolvedServiceAddress> resolvedServiceAddresses(
    const std::vector<networking::QuarnNetworkHost>& hosts, const std::vector<QuarnDiscoveredInterface>& interfaces,
    const std::vector<bool>& nativeInterfaces = {});
}  // namespace discovery_interfaces

class QuarnDiscovery final : public QuarnDiscoverySettings, public std::enable_shared_from_this<QuarnDiscovery> {
 public:
  [[nodiscard]] static std::shared_ptr<QuarnDiscovery> make(std::string serviceType, bool enableBonjour,
                                                            bool enablePeerToPeer,
                                                            QuarnDirectConnectionPolicy directConnectionPolicy,
                                                            std::optional<platform::foundation::UUID> localDeviceID);
  ~QuarnDiscovery();
  QuarnDiscovery(const QuarnDiscovery&) = delete;
  QuarnDiscovery& operator=(const QuarnDiscovery&) = delete;

  [[nodiscard]] const std::string& serviceType() const noexcept { return serviceType_; }

  /// Starts a search unless Bonjour is off (then stops) or one is running.
  void startDiscovery();
  /// Ends the search, forgets what it found and publishes the empty list when the last list was not empty.
  void stopDiscovery();
  /// Restarts the search; without force, a browser that is running is kept.
  void refresh(bool forceRestart, const std::optional<std::string>& reason = std::nullopt);

  // Test entry points.
  void upsertPeerForTesting(const QuarnPeer& peer);
  void upsertBonjourPeerForTesting(const std::string& peerName, const networking::QuarnNetworkEndpoint& endpoint,
                                   const QuarnTXTMap& txtRecord,
                                   const std::vector<networking::QuarnNetworkHost>& resolvedAddresses = {},
                                   const std::vector<QuarnDiscoveredInterface>& discoveredInterfaces = {});
  void removePeerForTesting(const networking::QuarnNetworkEndpoint& endpoint);

 private:
  /// One browse result: its service endpoint (scoped to its interface), TXT and interface.
  struct BrowseResult {
    networking::QuarnNetworkEndpoint endpoint;
    QuarnTXTMap metadata;
    std::vector<QuarnDiscoveredInterface> interfaces;
  };

  QuarnDiscovery(std::string serviceType, bool enableBonjour, bool enablePeerToPeer,
                 QuarnDirectConnectionPolicy directConnectionPolicy,
                 std::optional<platform::foundation::UUID> localDeviceID);

  bool isCurrent(const platform::foundation::UUID& generation) const { return generation == generation_; }
  void cancelSearchSources();
  void handleBrowseEvent(const platform::dnssd::ServiceBrowseEvent& event);
  void handleBrowseResult(const BrowseResult& result);
  QuarnTXTMap txtRecord(const BrowseResult& result) const;
  void upsertBonjourPeer(const std::string& peerName, const networking::QuarnNetworkEndpoint& endpoint,
                         const QuarnTXTMap& txtRecord,
                         const std::vector<networking::QuarnNetworkHost>& resolvedAddresses,
                         const std::vector<QuarnDiscoveredInterface>& discoveredInterfaces,
                         const std::vector<bool>& nativeInterfaces);
  QuarnPeerAdvertisement mergingDirectTransports(const QuarnPeerAdvertisement& advertisement,
                                                 const networking::QuarnNetworkEndpoint& endpoint,
                                                 const platform::foundation::UUID& deviceID) const;
  void upsertCandidate(QuarnHostDiscoveryCandidate candidate, const networking::QuarnNetworkEndpoint& endpoint,
                       const platform::foundation::UUID& deviceID);
  void removeCandidate(const networking::QuarnNetworkEndpoint& endpoint, const platform::foundation::UUID& deviceID);
  void removePeer(const networking::QuarnNetworkEndpoint& endpoint);
  void refreshBrowseResults(const BonjourServiceIdentity& identity);
  void handleTXTRecordChanged(const BonjourServiceIdentity& identity, const QuarnTXTMap& txt);
  void handleServiceResolved(const std::vector<networking::QuarnNetworkHost>& hosts,
                             const BonjourServiceIdentity& identity);
  void handleServiceRemoved(const BonjourServiceIdentity& identity);
  void rebuildPeers(const platform::foundation::UUID& deviceID);
  void publishSortedPeers();
  void setLocalNetworkAccessDenied(bool value);
  bool candidateSortsBefore(const QuarnHostDiscoveryCandidate& lhs, const QuarnHostDiscoveryCandidate& rhs) const;

  const std::string serviceType_;
  ObservedSilentWhenEqual<bool> browserCanRefreshInPlace_{observationRegistrar_, false};
  platform::foundation::UUID generation_ = platform::foundation::UUID::random();
  std::unique_ptr<platform::dnssd::ServiceBrowse> browser_;
  std::shared_ptr<BonjourTXTRecordMonitor> txtRecordMonitor_;
  platform::dnssd::BrowseResults browseLayer_;
  std::unordered_map<networking::QuarnNetworkEndpoint, BrowseResult> browseResultsByEndpoint_;
  std::unordered_map<BonjourServiceIdentity, QuarnTXTMap> txtRecordsByService_;
  std::unordered_map<BonjourServiceIdentity, std::vector<networking::QuarnNetworkHost>> resolvedAddressesByService_;
  std::unordered_map<platform::foundation::UUID,
                     std::unordered_map<networking::QuarnNetworkEndpoint, QuarnHostDiscoveryCandidate>>
      peerCandidatesByDeviceID_;
  std::unordered_map<networking::QuarnNetworkEndpoint, platform::foundation::UUID> peerIDByEndpoint_;
  std::unordered_map<QuarnPeerID, QuarnPeer> peersByID_;
};

}  // namespace quarn
