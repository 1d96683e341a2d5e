#include "tavrin-diagnostics/TavrinClientMetricsSnapshot.hpp"

#include "tavrin-diagnostics/detail/Clamping.hpp"

namespace tavrin::diagnostics {

#define TAVRIN_CLIENT_METRICS_STORE_ARG(type, name) name = arguments.name;
#define TAVRIN_CLIENT_METRICS_STORE_CLAMPED(type, name) name = detail::clampedAtZero(arguments.name);
#define TAVRIN_CLIENT_METRICS_STORE_START(type, name)
#define TAVRIN_CLIENT_METRICS_STORE(kind, type, name) TAVRIN_CLIENT_METRICS_STORE_##kind(type, name)

TavrinClientMetricsSnapshot::TavrinClientMetricsSnapshot(const TavrinClientMetricsSnapshotArguments& arguments) {
  TAVRIN_CLIENT_METRICS_SNAPSHOT_FIELDS(TAVRIN_CLIENT_METRICS_STORE)
}

#undef TAVRIN_CLIENT_METRICS_STORE
#undef TAVRIN_CLIENT_METRICS_STORE_START
#undef TAVRIN_CLIENT_METRICS_STORE_CLAMPED
#undef TAVRIN_CLIENT_METRICS_STORE_ARG

std::uint64_t TavrinClientMetricsSnapshot::hostTransportPressureDropCount() const {
  return tavrinSaturatingSum({hostStalePacketDrops.value_or(0), hostSenderLocalDeadlineDrops.value_or(0),
                              hostQueuedUnreliableDropCounts ? hostQueuedUnreliableDropCounts->total() : 0});
}

bool TavrinClientMetricsSnapshot::hostRealtimeBudgetIsActivelyThrottling() const {
  if (!hostRealtimePressureState) return false;
  const auto& state = *hostRealtimePressureState;
  return state == "pressure" || state == "severe" || state == "recovery";
}

}  // namespace tavrin::diagnostics
