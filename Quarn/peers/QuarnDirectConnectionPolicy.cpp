#include "Quarn/peers/QuarnDirectConnectionPolicy.hpp"

#include "platform/foundation/Hashing.hpp"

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
