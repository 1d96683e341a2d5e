// Diagnostics snapshots of queued unreliable sends. A transport's ordered
// send queue fills one QuarnQueuedUnreliableSendDiagnostics per profile for
// the interval since its previous snapshot; the session adds the phases of
// its own batch path (QuarnQueuedUnreliableBatchPhaseDiagnostics).
//
//   auto snapshot = queue.consumeDiagnosticsSnapshot().replacingBatchPhases(phases);
//   if (snapshot.hasActivity()) record(snapshot.toJson());
//
// Plain values; JSON keys are the field names, absent optionals left out.
#pragma once

#include <cstdint>
#include <optional>

#include "Quarn/session-records/QuarnQueuedUnreliableSendProfile.hpp"
#include "platform/foundation/JsonFwd.hpp"

namespace quarn {

struct QuarnQueuedUnreliableBatchPhaseDiagnostics {
  std::uint64_t batchCount = 0;
  std::uint64_t itemCount = 0;
  double sessionWaitP50Ms = 0, sessionWaitP95Ms = 0, sessionWaitP99Ms = 0;
  double envelopeEncodeP50Ms = 0, envelopeEncodeP95Ms = 0, envelopeEncodeP99Ms = 0;
  double sealP50Ms = 0, sealP95Ms = 0, sealP99Ms = 0;
  double transportAdmissionP50Ms = 0, transportAdmissionP95Ms = 0, transportAdmissionP99Ms = 0;
  double totalAdmissionP50Ms = 0, totalAdmissionP95Ms = 0, totalAdmissionP99Ms = 0;

  /// Every key written; throws JsonEncodingError for a number that is not finite.
  [[nodiscard]] platform::foundation::Json toJson() const;
  /// Every key required.
  [[nodiscard]] static QuarnQueuedUnreliableBatchPhaseDiagnostics fromJson(const platform::foundation::Json& json);

  friend bool operator==(const QuarnQueuedUnreliableBatchPhaseDiagnostics&,
                         const QuarnQueuedUnreliableBatchPhaseDiagnostics&) = default;
};

struct QuarnQueuedUnreliableSendDiagnostics {
  std::optional<QuarnQueuedUnreliableSendProfile> profile;
  /// Queued, not yet handed to the transport.
  std::int64_t pendingPackets = 0;
  /// Handed over, completion still open.
  std::int64_t outstandingPackets = 0;
  std::int64_t queuedBytes = 0;
  std::int64_t pendingPacketMax = 0;
  std::int64_t outstandingPacketMax = 0;
  std::int64_t queuedBytesMax = 0;
  std::uint64_t enqueuedCount = 0;
  std::uint64_t sentCount = 0;
  std::uint64_t completedCount = 0;
  std::uint64_t droppedCount = 0;
  std::uint64_t deadlineDropCount = 0;
  std::uint64_t queueLimitDropCount = 0;
  std::uint64_t supersededDropCount = 0;
  std::uint64_t errorCount = 0;
  double queueDwellP50Ms = 0, queueDwellP95Ms = 0, queueDwellP99Ms = 0;
  double sendGapP50Ms = 0, sendGapP95Ms = 0, sendGapP99Ms = 0;
  double contentProcessedP50Ms = 0, contentProcessedP95Ms = 0, contentProcessedP99Ms = 0;
  std::optional<QuarnQueuedUnreliableBatchPhaseDiagnostics> batchPhases;

  /// Packets pending or outstanding, any of the enqueued, sent, completed,
  /// dropped or error counters, or batch phases with batches. High-water
  /// marks, per-reason drops and percentiles are not consulted.
  [[nodiscard]] bool hasActivity() const;
  /// A copy whose batch phases are the given ones (or none).
  [[nodiscard]] QuarnQueuedUnreliableSendDiagnostics replacingBatchPhases(
      std::optional<QuarnQueuedUnreliableBatchPhaseDiagnostics> phases) const;

  /// Throws JsonEncodingError for a number that is not finite.
  [[nodiscard]] platform::foundation::Json toJson() const;
  /// Every key but "profile" and "batchPhases" required.
  [[nodiscard]] static QuarnQueuedUnreliableSendDiagnostics fromJson(const platform::foundation::Json& json);

  friend bool operator==(const QuarnQueuedUnreliableSendDiagnostics&,
                         const QuarnQueuedUnreliableSendDiagnostics&) = default;
};

}  // namespace quarn
