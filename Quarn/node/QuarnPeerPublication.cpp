#include "Quarn/node/QuarnPeerPublication.hpp"

#include <algorithm>
#include <limits>

namespace quarn {

PublishedPeerSnapshot PublishedPeerSnapshot::of(const QuarnPeer& peer) {
  return {peer.id(),
          peer.name(),
          peer.deviceType(),
          peer.backendEndpoint(),
          peer.advertisement(),
          peer.backendResolvedAddresses(),
          peer.resolvedServiceAddresses(),
          peer.discoveredInterfaces()};
}

platform::foundation::UUID QuarnPeerPublication::addObserver(PeersHandler observer) {
  auto token = platform::foundation::UUID::random();
  observers_.mutate([&](auto& observers) { observers.emplace(token, std::move(observer)); });
  return token;
}

void QuarnPeerPublication::removeObserver(const platform::foundation::UUID& token) {
  observers_.mutate([&](auto& observers) { observers.erase(token); });
}

void QuarnPeerPublication::publish(std::vector<QuarnPeer> peers) {
  std::vector<PublishedPeerSnapshot> snapshots;
  snapshots.reserve(peers.size());
  for (const auto& peer : peers) snapshots.push_back(PublishedPeerSnapshot::of(peer));
  // Peers compare by identifier alone: the snapshots decide, so a peer whose
  // addresses or TXT changed is published although it "equals" its old value.
  if (snapshots == lastSnapshots_.get()) return;
  lastSnapshots_.set(std::move(snapshots));
  peers_.set(std::move(peers));
  const auto& published = peers_.get();
  if (auto handler = onPeersChanged()) handler(published);  // a copy: it may set another
  auto observers = observers_.get();  // an observer may remove itself
  for (const auto& [token, observer] : observers) observer(published);
}

bool directTransportSortsBefore(const QuarnDirectConnectionPolicy& policy, const QuarnDirectTransportAdvertisement& lhs,
                                const QuarnDirectTransportAdvertisement& rhs) {
  const auto lp = policy.pathRank(lhs.pathKind.value_or(QuarnDirectPathKind::other));
  const auto rp = policy.pathRank(rhs.pathKind.value_or(QuarnDirectPathKind::other));
  if (lp != rp) return lp < rp;
  const auto lt = policy.transportRank(lhs.transportKind);
  const auto rt = policy.transportRank(rhs.transportKind);
  if (lt != rt) return lt < rt;
  return lhs.port < rhs.port;
}

std::optional<QuarnDirectTransportAdvertisement> bestDirectTransport(
    const QuarnDirectConnectionPolicy& policy, const std::vector<QuarnDirectTransportAdvertisement>& transports) {
  std::optional<QuarnDirectTransportAdvertisement> best;
  for (const auto& transport : transports)
    if (!best || directTransportSortsBefore(policy, transport, *best)) best = transport;
  return best;
}

}  // namespace quarn
