// Preferences for direct connections: the order of local path kinds and of
// transports (most preferred first), an optional host that replaces the
// discovered one for local discovery, and whether local and remote
// candidates are raced. Part of the network configuration; the discovery
// classes and the overlay directory hold one too.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "Quarn/foundation/QuarnTransportKind.hpp"
#include "Quarn/peers/QuarnDirectPathKind.hpp"
#include "Quarn/peers/QuarnDirectTransportAdvertisement.hpp"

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

  /// Where a path kind stands in the preferred order (0 first); after every
  /// listed kind when it is not listed.
  [[nodiscard]] std::size_t pathRank(QuarnDirectPathKind path) const { return rankIn(preferredLocalPathOrder, path); }
  /// The same for a transport.
  [[nodiscard]] std::size_t transportRank(QuarnTransportKind transport) const {
    return rankIn(preferredTransportOrder, transport);
  }

  /// True when `lhs` is the better way to reach a peer: the lower rank of its
  /// path kind (none counts as other), then of its transport, then the lower
  /// port. Kinds the policy does not list rank last.
  [[nodiscard]] bool prefers(const QuarnDirectTransportAdvertisement& lhs,
                             const QuarnDirectTransportAdvertisement& rhs) const;
  /// True when the best of `lhs` is better than the best of `rhs`, or only
  /// `lhs` has a transport; false when neither list is preferred.
  [[nodiscard]] bool prefers(const std::vector<QuarnDirectTransportAdvertisement>& lhs,
                             const std::vector<QuarnDirectTransportAdvertisement>& rhs) const;
  /// The first transport that no later one is preferred to; none without transports.
  [[nodiscard]] std::optional<QuarnDirectTransportAdvertisement> best(
      const std::vector<QuarnDirectTransportAdvertisement>& transports) const;

  friend bool operator==(const QuarnDirectConnectionPolicy&, const QuarnDirectConnectionPolicy&) = default;

 private:
  template <typename T>
  static std::size_t rankIn(const std::vector<T>& order, const T& value) {
    const auto found = std::find(order.begin(), order.end(), value);
    return found == order.end() ? std::numeric_limits<std::size_t>::max()
                                : static_cast<std::size_t>(found - order.begin());
  }
};

}  // namespace quarn

template <>
struct std::hash<quarn::QuarnDirectConnectionPolicy> {
  std::size_t operator()(const quarn::QuarnDirectConnectionPolicy& p) const noexcept;
};
