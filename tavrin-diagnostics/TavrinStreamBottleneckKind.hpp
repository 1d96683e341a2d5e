// The pipeline stage that limits a running video stream, read from one client
// metrics snapshot: host capture, host encode, the host's source cadence, the
// network, client decode or client presentation; `mixed` when several limit
// at once, `unknown` when none does or the host has not reported.
//
//   auto kind = TavrinStreamBottleneckKind::classify(snapshot)   // or snapshot.bottleneckKind()
//   displayName(kind);   // "Network-bound"
#pragma once

#include <optional>
#include <string_view>

#include "tavrin-core/TavrinJsonCoding.hpp"
#include "tavrin-diagnostics/TavrinClientMetricsSnapshot.hpp"

namespace tavrin::diagnostics {

enum class TavrinStreamBottleneckKind {
  captureBound,
  encodeBound,
  hostCadenceLimited,
  networkBound,
  decodeBound,
  presentationBound,
  mixed,
  unknown,
};
PLATFORM_RAW_VALUES(TavrinStreamBottleneckKind, {TavrinStreamBottleneckKind::captureBound, "captureBound"},
                  {TavrinStreamBottleneckKind::encodeBound, "encodeBound"},
                  {TavrinStreamBottleneckKind::hostCadenceLimited, "hostCadenceLimited"},
                  {TavrinStreamBottleneckKind::networkBound, "networkBound"},
                  {TavrinStreamBottleneckKind::decodeBound, "decodeBound"},
                  {TavrinStreamBottleneckKind::presentationBound, "presentationBound"},
                  {TavrinStreamBottleneckKind::mixed, "mixed"}, {TavrinStreamBottleneckKind::unknown, "unknown"})

/// "Capture-bound", ..., "Host source limited", ..., "Unknown".
[[nodiscard]] std::string_view displayName(TavrinStreamBottleneckKind kind);
/// The one-sentence explanation of the kind (its detail text).
[[nodiscard]] std::string_view detailDescription(TavrinStreamBottleneckKind kind);

namespace TavrinStreamBottleneck {

/// The limiting stage; `unknown` for an absent snapshot or one without host figures.
[[nodiscard]] TavrinStreamBottleneckKind classify(const std::optional<TavrinClientMetricsSnapshot>& snapshot);
[[nodiscard]] TavrinStreamBottleneckKind classify(const TavrinClientMetricsSnapshot& snapshot);

}  // namespace TavrinStreamBottleneck

}  // namespace tavrin::diagnostics
