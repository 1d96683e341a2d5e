// What both discovery classes share about their published peer list: the
// snapshot a publication compares (all that a peer shows, since peers
// compare by identifier alone), the list itself with its callback and
// observers.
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
#include <optional>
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

/// The step a peer list's publication starts with: the snapshots of `peers`
/// (`Snapshot::of` each, in order) when they differ from `last`, none when
/// the list would publish nothing new.
template <typename Snapshot>
[[nodiscard]] std::optional<std::vector<Snapshot>> changedPeerSnapshots(const std::vector<QuarnPeer>& peers,
                                                                        const std::vector<Snapshot>& last) {
  std::vector<Snapshot> snapshots;
  snapshots.reserve(peers.size());
  for (const auto& peer : peers) snapshots.push_back(Snapshot::of(peer));
  if (snapshots == last) return std::nullopt;
  return snapshots;
}

/// The step it ends with: calls `handler`, then every observer, with the
/// published list. Both are copies, as a callback may replace the handler
/// or add and remove observers.
void notifyPeersChanged(
    std::function<void(const std::vector<QuarnPeer>&)> handler,
    std::map<platform::foundation::UUID, std::function<void(const std::vector<QuarnPeer>&)>> observers,
    const std::vector<QuarnPeer>& peers);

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

}  // namespace quarn
