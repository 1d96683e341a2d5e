#include "tavrin-connectivity/TavrinLocalNetworkSnapshot.hpp"

namespace tavrin::connectivity {

std::set<std::string> TavrinLocalNetworkSnapshot::subnetSignatureSet(const std::vector<std::string>& wifiSubnetSignatures,
                                                                    const std::vector<std::string>& wiredSubnetSignatures) {
  std::set<std::string> result(wifiSubnetSignatures.begin(), wifiSubnetSignatures.end());
  result.insert(wiredSubnetSignatures.begin(), wiredSubnetSignatures.end());
  return result;
}

}  // namespace tavrin::connectivity
