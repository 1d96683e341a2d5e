// The host's report on one video stream: encoder output and quality, bitrate
// steering, the pressure controller and adaptive governor, the AWDL policy,
// frame admission and pacing, capture cadence, send-path timings, drop
// counters, the queued unreliable send queue and the encoder's colour
// validation. JSON body of the control message streamMetricsUpdate. A plain
// value of 140 fields: six required, the rest optional (absent, not zero);
// nothing is validated or clamped.
//
//   StreamMetricsMessage m{.streamID = 1, .encodedFPS = 60, .idleEncodedFPS = 0, .droppedFrames = 0,
//                          .activeQuality = 0.7f, .targetFrameRate = 60, .currentBitrate = 20'000'000};
//   auto message = ControlMessage::withContent(ControlMessageType::streamMetricsUpdate, m);
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/foundation/JsonFwd.hpp"
#include "tavrin-media/TavrinMosaicTilePlan.hpp"
#include "tavrin-media/TavrinMosaicTileRecords.hpp"
#include "tavrin-media/TavrinStreamSettings.hpp"
#include "tavrin-wire/StreamCaptureCadenceMetrics.hpp"

// Each field: X(kind, name, Type, missing, normalisation), in declaration order.
#define TAVRIN_WIRE_STREAM_METRICS_FIELDS(X) \
  X(REQ, streamID, std::uint16_t, , none) \
  X(REQ, encodedFPS, double, , none) \
  X(REQ, idleEncodedFPS, double, , none) \
  X(REQ, droppedFrames, std::uint64_t, , none) \
  X(REQ, activeQuality, float, , none) \
  X(OPT, latestAppliedFrameQuality, float, , none) \
  X(OPT, latestAppliedFrameBitrateTargetBps, std::int64_t, , none) \
  X(OPT, latestAppliedFrameSenderPacingBps, std::int64_t, , none) \
  X(OPT, latestAppliedFrameIntent, std::string, , none) \
  X(OPT, latestAppliedFrameRate, std::int64_t, , none) \
  X(REQ, targetFrameRate, std::int64_t, , none) \
  X(OPT, enteredBitrate, std::int64_t, , none) \
  X(OPT, currentBitrate, std::int64_t, , none) \
  X(OPT, encoderRequestedBitrateBps, std::int64_t, , none) \
  X(OPT, encoderActualBitrateBps, std::int64_t, , none) \
  X(OPT, encoderActualWindowMs, std::int64_t, , none) \
  X(OPT, encodedFrameBytesP50, std::int64_t, , none) \
  X(OPT, encodedFrameBytesP95, std::int64_t, , none) \
  X(OPT, encodedFrameBytesP99, std::int64_t, , none) \
  X(OPT, encodedKeyframeBytesP50, std::int64_t, , none) \
  X(OPT, encodedKeyframeBytesP95, std::int64_t, , none) \
  X(OPT, encodedKeyframeBytesP99, std::int64_t, , none) \
  X(OPT, encoderRateControlStrategy, media::TavrinEncoderRateControlStrategy, , none) \
  X(OPT, encoderRateLimitBytes, std::int64_t, , none) \
  X(OPT, encoderRateLimitWindowMs, std::int64_t, , none) \
  X(OPT, effectiveStreamScale, double, , none) \
  X(OPT, adaptiveStreamScaleReason, std::string, , none) \
  X(OPT, encoderRetuneValidationResult, std::string, , none) \
  X(OPT, encoderKeyframeForRetuneCount, std::uint64_t, , none) \
  X(OPT, encoderSessionRecreationCount, std::uint64_t, , none) \
  X(OPT, requestedTargetBitrate, std::int64_t, , none) \
  X(OPT, bitrateAdaptationCeiling, std::int64_t, , none) \
  X(OPT, startupBitrate, std::int64_t, , none) \
  X(OPT, realtimeBitrateCeiling, std::int64_t, , none) \
  X(OPT, realtimePressureState, std::string, , none) \
  X(OPT, realtimePressureReason, std::string, , none) \
  X(OPT, realtimeDeliveryMode, std::string, , none) \
  X(OPT, realtimeRequiredBitrateForQualityBps, std::int64_t, , none) \
  X(OPT, realtimeObservedPFrameWireBytesP95, std::int64_t, , none) \
  X(OPT, realtimeFrameBudgetBytes, std::int64_t, , none) \
  X(OPT, realtimeFrameBudgetBitrateBps, std::int64_t, , none) \
  X(OPT, realtimeControlRevision, std::int64_t, , none) \
  X(OPT, adaptiveGovernorRevision, std::int64_t, , none) \
  X(OPT, adaptiveGovernorDecisionID, std::uint64_t, , none) \
  X(OPT, adaptiveGovernorState, std::string, , none) \
  X(OPT, adaptiveGovernorEvidenceClass, std::string, , none) \
  X(OPT, adaptiveGovernorCause, std::string, , none) \
  X(OPT, adaptiveGovernorSelectedLever, std::string, , none) \
  X(OPT, adaptiveGovernorBlockedLeverReason, std::string, , none) \
  X(OPT, adaptiveGovernorEvidenceSummary, std::string, , none) \
  X(OPT, awdlPolicyState, std::string, , none) \
  X(OPT, awdlPolicyTrigger, std::string, , none) \
  X(OPT, awdlSelectedLever, std::string, , none) \
  X(OPT, awdlPlayoutDelayMs, double, , none) \
  X(OPT, awdlResolutionScale, double, , none) \
  X(OPT, awdlQualityReductionAllowed, bool, , none) \
  X(OPT, awdlHostPacingBudgetBps, std::int64_t, , none) \
  X(OPT, captureAdmissionDrops, std::uint64_t, , none) \
  X(OPT, transportAdmissionSkips, std::uint64_t, , none) \
  X(OPT, transportAdmissionMode, std::string, , none) \
  X(OPT, transportAdmissionReason, std::string, , none) \
  X(OPT, transportAdmissionEvidence, std::string, , none) \
  X(OPT, transportAdmissionMinimumFrameIntervalMs, double, , none) \
  X(OPT, transportAdmissionActiveHoldMs, double, , none) \
  X(OPT, transportAdmissionSkipBurstCount, std::uint64_t, , none) \
  X(OPT, highRefreshPacingSkips, std::uint64_t, , none) \
  X(OPT, highRefreshPacingMode, std::string, , none) \
  X(OPT, highRefreshPacingReason, std::string, , none) \
  X(OPT, highRefreshPacingFloorFPS, std::int64_t, , none) \
  X(OPT, readabilityProtectionSkips, std::uint64_t, , none) \
  X(OPT, readabilityProtectionMode, std::string, , none) \
  X(OPT, readabilityProtectionReason, std::string, , none) \
  X(OPT, readabilityProtectionAdmitTargetFPS, std::int64_t, , none) \
  X(OPT, runtimeQualityFloor, float, , none) \
  X(OPT, runtimeQualityCeiling, float, , none) \
  X(OPT, frameBudgetMs, double, , none) \
  X(OPT, averageEncodeMs, double, , none) \
  X(OPT, captureIngressFPS, double, , none) \
  X(OPT, captureFPS, double, , none) \
  X(OPT, encodeAttemptFPS, double, , none) \
  X(OPT, captureCadence, StreamCaptureCadenceMetrics, , none) \
  X(OPT, sendQueueBytes, std::int64_t, , none) \
  X(OPT, sendStartDelayAverageMs, double, , none) \
  X(OPT, sendStartDelayMaxMs, double, , none) \
  X(OPT, sendCompletionAverageMs, double, , none) \
  X(OPT, sendCompletionMaxMs, double, , none) \
  X(OPT, nonKeyframeSendStartDelayMaxMs, double, , none) \
  X(OPT, nonKeyframeSendCompletionMaxMs, double, , none) \
  X(OPT, packetPacerAverageSleepMs, double, , none) \
  X(OPT, packetPacerTotalSleepMs, std::int64_t, , none) \
  X(OPT, packetPacerMaxSleepMs, std::int64_t, , none) \
  X(OPT, packetPacerFrameMaxSleepMs, std::int64_t, , none) \
  X(OPT, mediaMaxPacketSize, std::int64_t, , none) \
  X(OPT, mediaSendProfile, std::string, , none) \
  X(OPT, mosaicTilePlan, media::TavrinMosaicTilePlan, , none) \
  X(OPT, mosaicEpochSummary, media::TavrinMosaicEpochSummary, , none) \
  X(OPT, stalePacketDrops, std::uint64_t, , none) \
  X(OPT, senderLocalDeadlineDrops, std::uint64_t, , none) \
  X(OPT, generationAbortDrops, std::uint64_t, , none) \
  X(OPT, nonKeyframeHoldDrops, std::uint64_t, , none) \
  X(OPT, queuedUnreliableDeadlineExpiredDrops, std::uint64_t, , none) \
  X(OPT, queuedUnreliableQueueLimitDrops, std::uint64_t, , none) \
  X(OPT, queuedUnreliableSupersededDrops, std::uint64_t, , none) \
  X(OPT, queuedUnreliableUnsupportedTransportDrops, std::uint64_t, , none) \
  X(OPT, queuedUnreliableClosedDrops, std::uint64_t, , none) \
  X(OPT, queuedUnreliablePendingPackets, std::int64_t, , none) \
  X(OPT, queuedUnreliableOutstandingPackets, std::int64_t, , none) \
  X(OPT, queuedUnreliableQueuedBytes, std::int64_t, , none) \
  X(OPT, queuedUnreliablePendingPacketMax, std::int64_t, , none) \
  X(OPT, queuedUnreliableOutstandingPacketMax, std::int64_t, , none) \
  X(OPT, queuedUnreliableQueuedBytesMax, std::int64_t, , none) \
  X(OPT, queuedUnreliableEnqueuedCount, std::uint64_t, , none) \
  X(OPT, queuedUnreliableSentCount, std::uint64_t, , none) \
  X(OPT, queuedUnreliableCompletedCount, std::uint64_t, , none) \
  X(OPT, queuedUnreliableDroppedCount, std::uint64_t, , none) \
  X(OPT, queuedUnreliableErrorCount, std::uint64_t, , none) \
  X(OPT, queuedUnreliableQueueDwellP50Ms, double, , none) \
  X(OPT, queuedUnreliableQueueDwellP95Ms, double, , none) \
  X(OPT, queuedUnreliableQueueDwellP99Ms, double, , none) \
  X(OPT, queuedUnreliableSendGapP50Ms, double, , none) \
  X(OPT, queuedUnreliableSendGapP95Ms, double, , none) \
  X(OPT, queuedUnreliableSendGapP99Ms, double, , none) \
  X(OPT, queuedUnreliableContentProcessedP50Ms, double, , none) \
  X(OPT, queuedUnreliableContentProcessedP95Ms, double, , none) \
  X(OPT, queuedUnreliableContentProcessedP99Ms, double, , none) \
  X(OPT, usingHardwareEncoder, bool, , none) \
  X(OPT, encoderGPURegistryID, std::uint64_t, , none) \
  X(OPT, encodedWidth, std::int64_t, , none) \
  X(OPT, encodedHeight, std::int64_t, , none) \
  X(OPT, capturePixelFormat, std::string, , none) \
  X(OPT, captureColorPrimaries, std::string, , none) \
  X(OPT, encoderPixelFormat, std::string, , none) \
  X(OPT, encoderChromaSampling, std::string, , none) \
  X(OPT, encoderProfile, std::string, , none) \
  X(OPT, encoderColorPrimaries, std::string, , none) \
  X(OPT, encoderTransferFunction, std::string, , none) \
  X(OPT, encoderYCbCrMatrix, std::string, , none) \
  X(OPT, displayP3CoverageStatus, media::TavrinDisplayP3CoverageStatus, , none) \
  X(OPT, tenBitDisplayP3Validated, bool, , none) \
  X(OPT, ultra444Validated, bool, , none)

namespace tavrin::wire {

struct StreamMetricsMessage {
  TAVRIN_WIRE_STREAM_METRICS_FIELDS(TAVRIN_WIRE_FIELD_MEMBER)

  /// The 140 JSON keys, in declaration order.
  [[nodiscard]] static std::span<const std::string_view> fieldNames();

  /// The saturating sum of the five queued unreliable drop counters (absent counts 0).
  [[nodiscard]] std::uint64_t queuedUnreliableDropCount() const;
  /// The saturating sum of stalePacketDrops, senderLocalDeadlineDrops and queuedUnreliableDropCount().
  [[nodiscard]] std::uint64_t transportPressureDropCount() const;
  /// The six required fields of this message with the fifteen fields of `core` as they
  /// are; every other field absent.
  [[nodiscard]] StreamMetricsMessage retainingRecoveryCore(const StreamMetricsRecoveryCore& core) const;

  /// Required keys always, optional keys only when present. Throws JsonEncodingError for
  /// NaN or an infinity in any floating field.
  [[nodiscard]] platform::foundation::Json toJson() const;
  /// Throws JsonDecodingError on a missing or null required key, a wrong type, an
  /// out-of-range integer or float32, an unknown raw value or a bad nested record.
  [[nodiscard]] static StreamMetricsMessage fromJson(const platform::foundation::Json& json);

  friend bool operator==(const StreamMetricsMessage&, const StreamMetricsMessage&) = default;
};

}  // namespace tavrin::wire
