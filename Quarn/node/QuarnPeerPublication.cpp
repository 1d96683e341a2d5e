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
  // Peers compare by identifier alone: the snapshots decide, so a peer whose
  // addresses or TXT changed is published although it "equals" its old value.
  auto snapshots = changedPeerSnapshots(peers, lastSnapshots_.get());
  if (!snapshots) return;
  lastSnapshots_.set(std::move(*snapshots));
  peers_.set(std::move(peers));
  notifyPeersChanged(onPeersChanged(), observers_.get(), peers_.get());
}

void notifyPeersChanged(
    std::function<void(const std::vector<QuarnPeer>&)> handler,
    std::map<platform::foundation::UUID, std::function<void(const std::vector<QuarnPeer>&)>> observers,
    const std::vector<QuarnPeer>& peers) {
  if (handler) handler(peers);
  for (const auto& [token, observer] : observers)
    if (observer) observer(peers);
}

}  // namespace quarn
