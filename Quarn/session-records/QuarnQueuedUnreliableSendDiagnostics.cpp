#include "Quarn/session-records/QuarnQueuedUnreliableSendDiagnostics.hpp"

#include "Quarn/session-records/detail/QuarnSessionJson.hpp"

namespace quarn {

namespace fd = platform::foundation;

namespace {

template <typename Record, typename Value>
struct Field {
  const char* key;
  Value Record::*member;
};

using Phases = QuarnQueuedUnreliableBatchPhaseDiagnostics;
using Diagnostics = QuarnQueuedUnreliableSendDiagnostics;

constexpr Field<Phases, std::uint64_t> phaseCounts[] = {{"batchCount", &Phases::batchCount},
                                                        {"itemCount", &Phases::itemCount}};
constexpr Field<Phases, double> phaseTimes[] = {
    {"sessionWaitP50Ms", &Phases::sessionWaitP50Ms},
    {"sessionWaitP95Ms", &Phases::sessionWaitP95Ms},
    {"sessionWaitP99Ms", &Phases::sessionWaitP99Ms},
    {"envelopeEncodeP50Ms", &Phases::envelopeEncodeP50Ms},
    {"envelopeEncodeP95Ms", &Phases::envelopeEncodeP95Ms},
    {"envelopeEncodeP99Ms", &Phases::envelopeEncodeP99Ms},
    {"sealP50Ms", &Phases::sealP50Ms},
    {"sealP95Ms", &Phases::sealP95Ms},
    {"sealP99Ms", &Phases::sealP99Ms},
    {"transportAdmissionP50Ms", &Phases::transportAdmissionP50Ms},
    {"transportAdmissionP95Ms", &Phases::transportAdmissionP95Ms},
    {"transportAdmissionP99Ms", &Phases::transportAdmissionP99Ms},
    {"totalAdmissionP50Ms", &Phases::totalAdmissionP50Ms},
    {"totalAdmissionP95Ms", &Phases::totalAdmissionP95Ms},
    {"totalAdmissionP99Ms", &Phases::totalAdmissionP99Ms},
};

constexpr Field<Diagnostics, std::int64_t> gauges[] = {
    {"pendingPackets", &Diagnostics::pendingPackets},
    {"outstandingPackets", &Diagnostics::outstandingPackets},
    {"queuedBytes", &Diagnostics::queuedBytes},
    {"pendingPacketMax", &Diagnostics::pendingPacketMax},
    {"outstandingPacketMax", &Diagnostics::outstandingPacketMax},
    {"queuedBytesMax", &Diagnostics::queuedBytesMax},
};
constexpr Field<Diagnostics, std::uint64_t> counters[] = {
    {"enqueuedCount", &Diagnostics::enqueuedCount},
    {"sentCount", &Diagnostics::sentCount},
    {"completedCount", &Diagnostics::completedCount},
    {"droppedCount", &Diagnostics::droppedCount},
    {"deadlineDropCount", &Diagnostics::deadlineDropCount},
    {"queueLimitDropCount", &Diagnostics::queueLimitDropCount},
    {"supersededDropCount", &Diagnostics::supersededDropCount},
    {"errorCount", &Diagnostics::errorCount},
};
constexpr Field<Diagnostics, double> percentiles[] = {
    {"queueDwellP50Ms", &Diagnostics::queueDwellP50Ms},
    {"queueDwellP95Ms", &Diagnostics::queueDwellP95Ms},
    {"queueDwellP99Ms", &Diagnostics::queueDwellP99Ms},
    {"sendGapP50Ms", &Diagnostics::sendGapP50Ms},
    {"sendGapP95Ms", &Diagnostics::sendGapP95Ms},
    {"sendGapP99Ms", &Diagnostics::sendGapP99Ms},
    {"contentProcessedP50Ms", &Diagnostics::contentProcessedP50Ms},
    {"contentProcessedP95Ms", &Diagnostics::contentProcessedP95Ms},
    {"contentProcessedP99Ms", &Diagnostics::contentProcessedP99Ms},
};

template <typename Record, typename Value, std::size_t N>
void write(fd::Json& json, const Record& record, const Field<Record, Value> (&fields)[N]) {
  for (const auto& field : fields) {
    if constexpr (std::is_floating_point_v<Value>) {
      json[field.key] = detail::finiteJsonNumber(record.*field.member, field.key);
    } else {
      json[field.key] = record.*field.member;
    }
  }
}

template <typename Record, typename Value, std::size_t N>
void read(const fd::Json& json, Record& record, const Field<Record, Value> (&fields)[N]) {
  for (const auto& field : fields) {
    if constexpr (std::is_floating_point_v<Value>) {
      record.*field.member = fd::requireDouble(json, field.key);
    } else {
      record.*field.member = fd::requireInteger<Value>(json, field.key);
    }
  }
}

}  // namespace

fd::Json QuarnQueuedUnreliableBatchPhaseDiagnostics::toJson() const {
  fd::Json json = fd::Json::object();
  write(json, *this, phaseCounts);
  write(json, *this, phaseTimes);
  return json;
}

QuarnQueuedUnreliableBatchPhaseDiagnostics QuarnQueuedUnreliableBatchPhaseDiagnostics::fromJson(const fd::Json& json) {
  if (!json.is_object()) throw fd::JsonDecodingError("Expected an object for \"batchPhases\".");
  QuarnQueuedUnreliableBatchPhaseDiagnostics phases;
  read(json, phases, phaseCounts);
  read(json, phases, phaseTimes);
  return phases;
}

bool QuarnQueuedUnreliableSendDiagnostics::hasActivity() const {
  return pendingPackets > 0 || outstandingPackets > 0 || enqueuedCount != 0 || sentCount != 0 ||
         completedCount != 0 || droppedCount != 0 || errorCount != 0 || (batchPhases && batchPhases->batchCount != 0);
}

QuarnQueuedUnreliableSendDiagnostics QuarnQueuedUnreliableSendDiagnostics::replacingBatchPhases(
    std::optional<QuarnQueuedUnreliableBatchPhaseDiagnostics> phases) const {
  auto copy = *this;
  copy.batchPhases = std::move(phases);
  return copy;
}

fd::Json QuarnQueuedUnreliableSendDiagnostics::toJson() const {
  fd::Json json = fd::Json::object();
  if (profile) json["profile"] = quarn::toJson(*profile);
  write(json, *this, gauges);
  write(json, *this, counters);
  write(json, *this, percentiles);
  if (batchPhases) json["batchPhases"] = batchPhases->toJson();
  return json;
}

QuarnQueuedUnreliableSendDiagnostics QuarnQueuedUnreliableSendDiagnostics::fromJson(const fd::Json& json) {
  if (!json.is_object()) throw fd::JsonDecodingError("Expected an object for \"QuarnQueuedUnreliableSendDiagnostics\".");
  QuarnQueuedUnreliableSendDiagnostics diagnostics;
  if (const auto* profile = fd::optionalMember(json, "profile"))
    diagnostics.profile = queuedUnreliableSendProfileFromJson(*profile);
  read(json, diagnostics, gauges);
  read(json, diagnostics, counters);
  read(json, diagnostics, percentiles);
  if (const auto* phases = fd::optionalMember(json, "batchPhases"))
    diagnostics.batchPhases = QuarnQueuedUnreliableBatchPhaseDiagnostics::fromJson(*phases);
  return diagnostics;
}

}  // namespace quarn
