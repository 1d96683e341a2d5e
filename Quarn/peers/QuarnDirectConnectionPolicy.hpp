// Preferences for direct connections: the order of local path kinds and of
// transports (most preferred first), an optional host that replaces the
// discovered one for local discovery, and whether local and remote
// candidates are raced. Part of the network configuration; the discovery
// classes and the overlay directory hold one too.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Quarn/foundation/QuarnTransportKind.hpp"
#include "Quarn/peers/QuarnDirectPathKind.hpp"

namespace quarn {

struct QuarnDirectConnectionPolicy {
  std::vector<QuarnDirectPathKind> preferredLocalPathOrder;
  std::vector<QuarnTransportKind> preferredTransportOrder;
  std::optional<std::string> localDiscoveryHostOverride;
  bool racesLocalCandidates = true;
  bool racesRemoteCandidates = true;

  QuarnDirectConnectionPolicy(std::vector<QuarnDirectPathKind> preferredLocalPathOrder,
                              std::vector<QuarnTransportKind> preferredTransportOrder,
                              std::optional<std::string> localDiscoveryHostOverride, bool racesLocalCandidates,
                              bool racesRemoteCandidates)
      : preferredLocalPathOrder(std::move(preferredLocalPathOrder)),
        preferredTransportOrder(std::move(preferredTransportOrder)),
        localDiscoveryHostOverride(std::move(localDiscoveryHostOverride)),
        racesLocalCandidates(racesLocalCandidates),
        racesRemoteCandidates(racesRemoteCandidates) {}

  /// Paths [wired, wifi, awdl, other], transports [udp, tcp] (QUIC not
  /// listed), no host override, both races on.
  [[nodiscard]] static QuarnDirectConnectionPolicy defaultPolicy() {
    return {{QuarnDirectPathKind::wired, QuarnDirectPathKind::wifi, QuarnDirectPathKind::awdl,
             QuarnDirectPathKind::other},
            {QuarnTransportKind::udp, QuarnTransportKind::tcp},
            std::nullopt,
            true,
            true};
  }

  friend bool operator==(const QuarnDirectConnectionPolicy&, const QuarnDirectConnectionPolicy&) = default;
};

}  // namespace quarn

template <>
struct std::hash<quarn::QuarnDirectConnectionPolicy> {
  std::size_t operator()(const quarn::QuarnDirectConnectionPolicy& p) const noexcept;
};
