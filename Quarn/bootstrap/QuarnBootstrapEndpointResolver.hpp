// Orders a host's published endpoints the way a client tries them and drops
// duplicates: user entries first, then detected ones, then last-seen ones;
// within a source by lower-cased host, then port. One endpoint survives per
// lower-cased host and port, the first in that order.
//
//   auto ordered = QuarnBootstrapEndpointResolver::resolve(metadata.endpoints);
//   if (!ordered.empty()) connect(ordered.front());
#pragma once

#include <vector>

#include "Quarn/bootstrap-records/QuarnBootstrapEndpoint.hpp"

namespace quarn {

struct QuarnBootstrapEndpointResolver {
  QuarnBootstrapEndpointResolver() = delete;

  /// Pure and stable: equal-ranking endpoints keep their input order. Never fails.
  [[nodiscard]] static std::vector<QuarnBootstrapEndpoint> resolve(const std::vector<QuarnBootstrapEndpoint>& endpoints);
};

}  // namespace quarn
