#include "Quarn/bootstrap/QuarnBootstrapEndpointResolver.hpp"

#include <algorithm>
#include <string>
#include <unordered_set>

#include "platform/foundation/Text.hpp"

namespace quarn {

std::vector<QuarnBootstrapEndpoint> QuarnBootstrapEndpointResolver::resolve(
    const std::vector<QuarnBootstrapEndpoint>& endpoints) {
  std::vector<QuarnBootstrapEndpoint> sorted = endpoints;
  std::stable_sort(sorted.begin(), sorted.end(), [](const QuarnBootstrapEndpoint& a, const QuarnBootstrapEndpoint& b) {
    int pa = resolverPriority(a.source), pb = resolverPriority(b.source);
    if (pa != pb) return pa < pb;
    auto ha = platform::foundation::lowercased(a.host), hb = platform::foundation::lowercased(b.host);
    if (ha == hb) return a.port < b.port;
    return ha < hb;
  });
  std::vector<QuarnBootstrapEndpoint> result;
  std::unordered_set<std::string> seen;
  for (auto& endpoint : sorted) {
    auto key = platform::foundation::lowercased(endpoint.host) + ":" + std::to_string(endpoint.port);
    if (seen.insert(std::move(key)).second) result.push_back(std::move(endpoint));
  }
  return result;
}

}  // namespace quarn
