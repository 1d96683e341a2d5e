#include "Quarn/peers/QuarnDirectConnectionPolicy.hpp"

#include "platform/foundation/Hashing.hpp"

namespace quarn {

bool QuarnDirectConnectionPolicy::prefers(const QuarnDirectTransportAdvertisement& lhs,
                                          const QuarnDirectTransportAdvertisement& rhs) const {
  const auto lp = pathRank(lhs.pathKind.value_or(QuarnDirectPathKind::other));
  const auto rp = pathRank(rhs.pathKind.value_or(QuarnDirectPathKind::other));
  if (lp != rp) return lp < rp;
  const auto lt = transportRank(lhs.transportKind);
  const auto rt = transportRank(rhs.transportKind);
  if (lt != rt) return lt < rt;
  return lhs.port < rhs.port;
}

bool QuarnDirectConnectionPolicy::prefers(const std::vector<QuarnDirectTransportAdvertisement>& lhs,
                                          const std::vector<QuarnDirectTransportAdvertisement>& rhs) const {
  const auto l = best(lhs);
  if (!l) return false;
  const auto r = best(rhs);
  return !r || prefers(*l, *r);
}

std::optional<QuarnDirectTransportAdvertisement> QuarnDirectConnectionPolicy::best(
    const std::vector<QuarnDirectTransportAdvertisement>& transports) const {
  std::optional<QuarnDirectTransportAdvertisement> found;
  for (const auto& transport : transports)
    if (!found || prefers(transport, *found)) found = transport;
  return found;
}

}  // namespace quarn

std::size_t std::hash<quarn::QuarnDirectConnectionPolicy>::operator()(
    const quarn::QuarnDirectConnectionPolicy& p) const noexcept {
  using platform::foundation::hashCombine;
  std::size_t seed = 0;
  hashCombine(seed, p.preferredLocalPathOrder.size());
  for (auto kind : p.preferredLocalPathOrder) hashCombine(seed, kind);
  hashCombine(seed, p.preferredTransportOrder.size());
  for (auto kind : p.preferredTransportOrder) hashCombine(seed, kind);
  hashCombine(seed, p.localDiscoveryHostOverride.has_value());
  if (p.localDiscoveryHostOverride) hashCombine(seed, *p.localDiscoveryHostOverride);
  hashCombine(seed, p.racesLocalCandidates);
  hashCombine(seed, p.racesRemoteCandidates);
  return seed;
}
