// Preferences for direct connections, the portable module's twin of the
// main library's policy of the same name (no conversion between the two is
// offered): the order of local path kinds and of transports (most preferred
// first), an optional host that replaces the discovered one for local
// discovery, and whether local and remote candidates are raced.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "quarn-networking/QuarnTransportKind.hpp"
#include "quarn-networking/QuarnDirectPathKind.hpp"

namespace quarn::networking {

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

}  // namespace quarn::networking

template <>
struct std::hash<quarn::networking::QuarnDirectConnectionPolicy> {
  std::size_t operator()(const quarn::networking::QuarnDirectConnectionPolicy& p) const noexcept;
};
