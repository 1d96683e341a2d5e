// What the device observes about its network now: the kind of its local
// default route and the signatures of the subnets its Wi-Fi and wired-like
// interfaces are on ("24:" and 12 hex digits for a /24).
#pragma once

#include <set>
#include <string>
#include <vector>

#include "tavrin-core/TavrinNetworkPathKind.hpp"

namespace tavrin::connectivity {

struct TavrinLocalNetworkSnapshot {
  TavrinNetworkPathKind currentPathKind = TavrinNetworkPathKind::unknown;
  std::vector<std::string> wifiSubnetSignatures;
  std::vector<std::string> wiredSubnetSignatures;

  /// The union of both lists.
  [[nodiscard]] static std::set<std::string> subnetSignatureSet(const std::vector<std::string>& wifiSubnetSignatures,
                                                                const std::vector<std::string>& wiredSubnetSignatures);
  friend bool operator==(const TavrinLocalNetworkSnapshot&, const TavrinLocalNetworkSnapshot&) = default;
};

}  // namespace tavrin::connectivity
