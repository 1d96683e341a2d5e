#include "tavrin-wire/StreamMetricsMessage.hpp"

#include "platform/foundation/Json.hpp"

#include <limits>

namespace tavrin::wire {

using platform::foundation::Json;

namespace {

constexpr std::string_view kMetricsFieldNames[] = {TAVRIN_WIRE_STREAM_METRICS_FIELDS(TAVRIN_WIRE_FIELD_KEY)};

std::uint64_t saturatingSum(std::initializer_list<std::optional<std::uint64_t>> counters) {
  std::uint64_t total = 0;
  for (const auto& counter : counters) {
    std::uint64_t value = counter.value_or(0);
    total = value > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max()
                                                                      : total + value;
  }
  return total;
}

}  // namespace

std::span<const std::string_view> StreamMetricsMessage::fieldNames() { return kMetricsFieldNames; }

std::uint64_t StreamMetricsMessage::queuedUnreliableDropCount() const {
  return saturatingSum({queuedUnreliableDeadlineExpiredDrops, queuedUnreliableQueueLimitDrops,
                        queuedUnreliableSupersededDrops, queuedUnreliableUnsupportedTransportDrops,
                        queuedUnreliableClosedDrops});
}

std::uint64_t StreamMetricsMessage::transportPressureDropCount() const {
  return saturatingSum({stalePacketDrops, senderLocalDeadlineDrops, queuedUnreliableDropCount()});
}

StreamMetricsMessage StreamMetricsMessage::retainingRecoveryCore(const StreamMetricsRecoveryCore& core) const {
  StreamMetricsMessage reduced;
#define KEEP_REQUIRED_REQ(name) reduced.name = name;
#define KEEP_REQUIRED_OPT(name)
#define KEEP_REQUIRED(kind, name, Type, missing, norm) KEEP_REQUIRED_##kind(name)
  TAVRIN_WIRE_STREAM_METRICS_FIELDS(KEEP_REQUIRED)
#undef KEEP_REQUIRED
#undef KEEP_REQUIRED_OPT
#undef KEEP_REQUIRED_REQ
#define TAKE_FROM_CORE(kind, name, Type, missing, norm) reduced.name = core.name;
  TAVRIN_WIRE_STREAM_METRICS_RECOVERY_CORE_FIELDS(TAKE_FROM_CORE)
#undef TAKE_FROM_CORE
  return reduced;
}

Json StreamMetricsMessage::toJson() const {
  Json json = Json::object();
  const auto& source = *this;
  TAVRIN_WIRE_STREAM_METRICS_FIELDS(TAVRIN_WIRE_FIELD_ENCODE)
  return json;
}

StreamMetricsMessage StreamMetricsMessage::fromJson(const Json& json) {
  detail::requireObject(json, "StreamMetricsMessage");
  StreamMetricsMessage target;
  TAVRIN_WIRE_STREAM_METRICS_FIELDS(TAVRIN_WIRE_FIELD_DECODE)
  return target;
}

}  // namespace tavrin::wire
