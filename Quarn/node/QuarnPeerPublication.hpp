// What both discovery classes share about their published peer list: the
// snapshot a publication compares (all that a peer shows, since peers
// compare by identifier alone), the list itself with its callback and
// observers, and the preference among direct transports.
//
//   QuarnPeerPublication publication(registrar);
//   publication.publish(sortedPeers);   // stores and notifies only when a snapshot differs
//
// The list, the callback, the observers and the last snapshots are
// observable properties of the discovery's registrar. The list is written
// only when its snapshots differ, so each write notifies, also where the
// peers' own equality (by identifier) would call the lists equal.
#pragma once

#include <functional>
#include <map>
#include <vector>

#include "Quarn/peers/QuarnDirectConnectionPolicy.hpp"
#include "Quarn/peers/QuarnPeer.hpp"
#include "platform/concurrency/Observation.hpp"
#include "platform/foundation/Uuid.hpp"

namespace quarn {

/// What a published peer shows; two lists publish alike when their snapshots are equal.
struct PublishedPeerSnapshot {
  QuarnPeerID id;
  std::string name;
  DeviceType deviceType;
  networking::QuarnNetworkEndpoint endpoint;
  QuarnPeerAdvertisement advertisement;
  std::vector<networking::QuarnNetworkHost> resolvedAddresses;
  std::vector<QuarnResolvedServiceAddress> resolvedServiceAddresses;
  std::vector<QuarnDiscoveredInterface> discoveredInterfaces;

  [[nodiscard]] static PublishedPeerSnapshot of(const QuarnPeer& peer);
  friend bool operator==(const PublishedPeerSnapshot&, const PublishedPeerSnapshot&) = default;
};

/// The published list of one discovery, on its executor.
class QuarnPeerPublication {
 public:
  using PeersHandler = std::function<void(const std::vector<QuarnPeer>&)>;

  explicit QuarnPeerPublication(const platform::concurrency::ObservationRegistrar& registrar)
      : peers_(registrar), lastSnapshots_(registrar), observers_(registrar), onPeersChanged_(registrar) {}

  [[nodiscard]] const std::vector<QuarnPeer>& peers() const { return peers_.get(); }
  [[nodiscard]] const PeersHandler& onPeersChanged() const { return onPeersChanged_.get(); }
  void setOnPeersChanged(PeersHandler handler) { onPeersChanged_.set(std::move(handler)); }

  [[nodiscard]] platform::foundation::UUID addObserver(PeersHandler observer);
  void removeObserver(const platform::foundation::UUID& token);

  /// Publishes `peers` (in their final order) when their snapshots differ
  /// from the last published ones: stores them, then calls onPeersChanged
  /// and every observer. Otherwise nothing happens.
  void publish(std::vector<QuarnPeer> peers);

 private:
  platform::concurrency::ObservedValue<std::vector<QuarnPeer>> peers_;
  platform::concurrency::ObservedValue<std::vector<PublishedPeerSnapshot>,
                                       platform::concurrency::ObservationEquality::silentWhenEqual>
      lastSnapshots_;
  platform::concurrency::ObservedValue<std::map<platform::foundation::UUID, PeersHandler>> observers_;
  platform::concurrency::ObservedValue<PeersHandler> onPeersChanged_;
};

/// True when `lhs` is the better way to reach a peer: the lower rank of its
/// path kind (none counts as other) in the policy, then of its transport,
/// then the lower port. Kinds the policy does not list rank last.
[[nodiscard]] bool directTransportSortsBefore(const QuarnDirectConnectionPolicy& policy,
                                              const QuarnDirectTransportAdvertisement& lhs,
                                              const QuarnDirectTransportAdvertisement& rhs);
/// The first transport that no later one is strictly better than; none without transports.
[[nodiscard]] std::optional<QuarnDirectTransportAdvertisement> bestDirectTransport(
    const QuarnDirectConnectionPolicy& policy, const std::vector<QuarnDirectTransportAdvertisement>& transports);

}  // namespace quarn
