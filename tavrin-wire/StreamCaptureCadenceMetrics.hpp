// How regularly the host's screen capture delivered frames over one sample
// window (StreamCaptureCadenceMetrics, the captureCadence of a stream metrics
// message, with a JSON form), and the fifteen values of a stream metrics
// message that survive its reduction to the recovery core
// (StreamMetricsRecoveryCore, no JSON form). Plain values: every field is
// stored as given; optional fields are absent, not zero.
//
//   StreamCaptureCadenceMetrics cadence{.wallClockGapWorstMs = 41.7, ..., .cadenceDropCount = 0};
//   auto back = StreamCaptureCadenceMetrics::fromJson(cadence.toJson());
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "platform/foundation/JsonFwd.hpp"
#include "tavrin-wire/detail/JsonFieldCoding.hpp"

// Each field: X(kind, name, Type, missing, normalisation), in declaration order.
#define TAVRIN_WIRE_STREAM_CAPTURE_CADENCE_FIELDS(X) \
  X(OPT, sampleDurationSeconds, double, , none) \
  X(OPT, rawScreenCallbackCount, std::uint64_t, , none) \
  X(OPT, completeFrameCount, std::uint64_t, , none) \
  X(OPT, renderableFrameCount, std::uint64_t, , none) \
  X(OPT, idleFrameCount, std::uint64_t, , none) \
  X(OPT, cadenceAdmittedFrameCount, std::uint64_t, , none) \
  X(OPT, rawScreenCallbackFPS, double, , none) \
  X(OPT, completeFrameFPS, double, , none) \
  X(OPT, renderableFrameFPS, double, , none) \
  X(OPT, cadenceAdmittedFrameFPS, double, , none) \
  X(OPT, observedSCKFPS, double, , none) \
  X(REQ, wallClockGapWorstMs, double, , none) \
  X(REQ, wallClockGapP95Ms, double, , none) \
  X(REQ, wallClockGapP99Ms, double, , none) \
  X(REQ, displayTimeGapWorstMs, double, , none) \
  X(REQ, displayTimeGapP95Ms, double, , none) \
  X(REQ, displayTimeGapP99Ms, double, , none) \
  X(REQ, deliveredFrameGapWorstMs, double, , none) \
  X(REQ, deliveredFrameGapP95Ms, double, , none) \
  X(REQ, deliveredFrameGapP99Ms, double, , none) \
  X(REQ, callbackDurationP95Ms, double, , none) \
  X(REQ, callbackDurationP99Ms, double, , none) \
  X(REQ, longFrameGapCount, std::uint64_t, , none) \
  X(REQ, displayTimeDriftCount, std::uint64_t, , none) \
  X(REQ, blankFrameStatusCount, std::uint64_t, , none) \
  X(REQ, suspendedFrameStatusCount, std::uint64_t, , none) \
  X(REQ, stoppedFrameStatusCount, std::uint64_t, , none) \
  X(REQ, cadenceDropCount, std::uint64_t, , none) \
  X(OPT, usesDisplayRefreshCadence, bool, , none) \
  X(OPT, usesNativeRefreshMinimumFrameInterval, bool, , none) \
  X(OPT, minimumFrameIntervalRate, std::int64_t, , none) \
  X(OPT, displayRefreshRate, std::int64_t, , none) \
  X(OPT, virtualDisplayID, std::uint32_t, , none) \
  X(OPT, virtualDisplayRefreshRate, double, , none) \
  X(OPT, virtualDisplayScaleFactor, double, , none) \
  X(OPT, virtualDisplayTimingSuspect, bool, , none)

#define TAVRIN_WIRE_STREAM_METRICS_RECOVERY_CORE_FIELDS(X) \
  X(OPT, captureIngressFPS, double, , none) \
  X(OPT, captureFPS, double, , none) \
  X(OPT, encodeAttemptFPS, double, , none) \
  X(OPT, captureCadence, StreamCaptureCadenceMetrics, , none) \
  X(OPT, captureAdmissionDrops, std::uint64_t, , none) \
  X(OPT, transportAdmissionSkips, std::uint64_t, , none) \
  X(OPT, stalePacketDrops, std::uint64_t, , none) \
  X(OPT, senderLocalDeadlineDrops, std::uint64_t, , none) \
  X(OPT, generationAbortDrops, std::uint64_t, , none) \
  X(OPT, nonKeyframeHoldDrops, std::uint64_t, , none) \
  X(OPT, queuedUnreliableDeadlineExpiredDrops, std::uint64_t, , none) \
  X(OPT, queuedUnreliableQueueLimitDrops, std::uint64_t, , none) \
  X(OPT, queuedUnreliableSupersededDrops, std::uint64_t, , none) \
  X(OPT, queuedUnreliableUnsupportedTransportDrops, std::uint64_t, , none) \
  X(OPT, queuedUnreliableClosedDrops, std::uint64_t, , none)

namespace tavrin::wire {

struct StreamCaptureCadenceMetrics {
  TAVRIN_WIRE_STREAM_CAPTURE_CADENCE_FIELDS(TAVRIN_WIRE_FIELD_MEMBER)

  /// The 36 JSON keys, in declaration order.
  [[nodiscard]] static std::span<const std::string_view> fieldNames();
  /// The 17 required keys always, each optional key only when present. Throws
  /// JsonEncodingError for NaN or an infinity.
  [[nodiscard]] platform::foundation::Json toJson() const;
  /// Throws JsonDecodingError on a missing or null required key, a wrong type or an
  /// out-of-range integer.
  [[nodiscard]] static StreamCaptureCadenceMetrics fromJson(const platform::foundation::Json& json);

  /// All 36 fields; floating fields numerically (NaN equals nothing, 0 equals −0).
  friend bool operator==(const StreamCaptureCadenceMetrics&, const StreamCaptureCadenceMetrics&) = default;
};

struct StreamMetricsRecoveryCore {
  TAVRIN_WIRE_STREAM_METRICS_RECOVERY_CORE_FIELDS(TAVRIN_WIRE_FIELD_MEMBER)
};

}  // namespace tavrin::wire
