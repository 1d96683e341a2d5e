// One sample of what the client knows about a running video stream: its own
// receive, reassembly, decode and presentation figures and, once the host has
// reported, the host's encoder, rate control, pressure controller, governor,
// link policy, admission, capture cadence and send path. A passive record:
// every field can be read and assigned; no JSON form.
//
// The constructor takes the arguments record (its fields are the constructor's
// arguments, in order; those not set are 0, false or absent), clamps the
// latency, jitter and display-debt figures at 0, and starts every field that
// is not an argument at 0 or absent:
//
//   TavrinClientMetricsSnapshotArguments arguments;
//   arguments.decodedFPS = 60;
//   arguments.hostTargetFrameRate = 60;
//   arguments.hasHostMetrics = true;
//   TavrinClientMetricsSnapshot snapshot(arguments);
//   snapshot.hostSendQueueBytes = 900'000;
//   auto kind = snapshot.bottleneckKind();
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tavrin-diagnostics/TavrinHostCadencePressureDiagnostic.hpp"
#include "tavrin-media/TavrinStreamSettings.hpp"

namespace tavrin::diagnostics {

enum class TavrinStreamBottleneckKind;

// X(how the constructor sets it, type, name), in declaration order. ARG: the
// argument; CLAMPED: the argument, or 0 when it is negative or not a number;
// START: not an argument, starts at 0 or absent.
#define TAVRIN_CLIENT_METRICS_SNAPSHOT_FIELDS(X) \
  /* The client: rates, presentation and display timing, the smoothest mode's queue, reassembly, completion latency, decoding. */ \
  X(ARG, double, decodedFPS)                                                                     \
  X(ARG, double, receivedFPS)                                                                    \
  X(ARG, double, clientReceivedWorstGapMs)                                                       \
  X(ARG, double, clientReceivedFrameIntervalP95Ms)                                               \
  X(ARG, double, clientReceivedFrameIntervalP99Ms)                                               \
  X(CLAMPED, double, clientReceiverIngressJitterP95Ms)                                           \
  X(CLAMPED, double, clientReceiverIngressJitterP99Ms)                                           \
  X(ARG, double, clientDisplayTickFPS)                                                           \
  X(ARG, double, clientSubmitAttemptFPS)                                                         \
  X(ARG, double, clientLayerAcceptedFPS)                                                         \
  X(ARG, double, clientPresentedFPS)                                                             \
  X(ARG, double, submittedFPS)                                                                   \
  X(ARG, double, uniqueSubmittedFPS)                                                             \
  X(ARG, std::int64_t, pendingFrameCount)                                                        \
  X(ARG, double, clientPendingFrameAgeMs)                                                        \
  X(CLAMPED, double, clientSmoothestDisplayDebtMs)                                               \
  X(CLAMPED, double, clientSmoothestDisplayDebtCapMs)                                            \
  X(CLAMPED, double, clientSmoothestTargetDelayMs)                                               \
  X(ARG, std::uint64_t, clientSmoothestUnderflowCount)                                           \
  X(ARG, std::uint64_t, clientOverwrittenPendingFrames)                                          \
  X(ARG, std::uint64_t, clientSmoothestQueueDrops)                                               \
  X(ARG, std::uint64_t, clientSmoothestDisplayDebtDrops)                                         \
  X(ARG, std::uint64_t, clientSmoothestFifoResetCount)                                           \
  X(ARG, std::uint64_t, clientSmoothestDepthDrops)                                               \
  X(ARG, std::uint64_t, clientSmoothestAgeDrops)                                                 \
  X(ARG, std::uint64_t, clientSmoothestDropsUnder100ms)                                          \
  X(ARG, double, clientSmoothestDroppedFrameAgeMaxMs)                                            \
  X(ARG, std::uint64_t, clientLateFrameDrops)                                                    \
  X(ARG, std::uint64_t, clientDisplayLayerNotReadyCount)                                         \
  X(ARG, std::uint64_t, clientPendingFrameNotReadyDisplayTickCount)                              \
  X(ARG, std::uint64_t, clientRepeatedFrameCount)                                                \
  X(START, std::uint64_t, clientRepeatedDeliveredSourceFrameCount)                               \
  X(ARG, std::uint64_t, clientMissedVSyncCount)                                                  \
  X(ARG, double, clientDisplayTickIntervalP95Ms)                                                 \
  X(ARG, double, clientDisplayTickIntervalP99Ms)                                                 \
  X(ARG, std::int64_t, clientPlayoutDelayFrames)                                                 \
  X(ARG, std::uint64_t, clientPresentationStallCount)                                            \
  X(ARG, double, clientWorstPresentationGapMs)                                                   \
  X(ARG, double, clientFrameIntervalP95Ms)                                                       \
  X(ARG, double, clientFrameIntervalP99Ms)                                                       \
  X(ARG, bool, decodeHealthy)                                                                    \
  X(ARG, std::uint64_t, clientDroppedFrames)                                                     \
  X(ARG, std::int64_t, clientReassemblerPendingFrameCount)                                       \
  X(ARG, std::int64_t, clientReassemblerPendingKeyframeCount)                                    \
  X(ARG, std::int64_t, clientReassemblerPendingBytes)                                            \
  X(ARG, std::int64_t, clientFrameBufferPoolRetainedBytes)                                       \
  X(ARG, std::uint64_t, clientReassemblerBudgetEvictions)                                        \
  X(ARG, std::uint64_t, clientReassemblerIncompleteFrameTimeouts)                                \
  X(ARG, std::uint64_t, clientReassemblerIncompleteFrameNoProgressTimeouts)                      \
  X(ARG, std::uint64_t, clientReassemblerIncompleteFrameLifetimeTimeouts)                        \
  X(ARG, std::uint64_t, clientReassemblerMissingFragmentTimeouts)                                \
  X(ARG, std::uint64_t, clientReassemblerForwardGapTimeouts)                                     \
  X(CLAMPED, double, clientFrameCompletionLatencyP50Ms)                                          \
  X(CLAMPED, double, clientFrameCompletionLatencyP95Ms)                                          \
  X(CLAMPED, double, clientFrameCompletionLatencyMaxMs)                                          \
  X(CLAMPED, double, clientKeyframeCompletionLatencyP50Ms)                                       \
  X(CLAMPED, double, clientKeyframeCompletionLatencyP95Ms)                                       \
  X(CLAMPED, double, clientKeyframeCompletionLatencyMaxMs)                                       \
  X(CLAMPED, double, clientPFrameCompletionLatencyP50Ms)                                         \
  X(CLAMPED, double, clientPFrameCompletionLatencyP95Ms)                                         \
  X(CLAMPED, double, clientPFrameCompletionLatencyMaxMs)                                         \
  X(ARG, std::uint64_t, clientLatePFrameCompletionCount)                                         \
  X(ARG, std::uint64_t, clientReassemblerFECRecoveredFragmentCount)                              \
  X(START, std::int64_t, clientDecodeBacklogFrameCount)                                          \
  /* The host: encoder, bitrate, realtime pressure, adaptive governor, AWDL policy, admission, pacing, colour; the client decoder's format. */ \
  X(ARG, double, hostEncodedFPS)                                                                 \
  X(ARG, double, hostIdleFPS)                                                                    \
  X(ARG, std::uint64_t, hostDroppedFrames)                                                       \
  X(ARG, double, hostActiveQuality)                                                              \
  X(ARG, std::optional<double>, hostLatestAppliedFrameQuality)                                   \
  X(ARG, std::optional<std::int64_t>, hostLatestAppliedFrameBitrateTargetBps)                    \
  X(ARG, std::optional<std::int64_t>, hostLatestAppliedFrameSenderPacingBps)                     \
  X(ARG, std::optional<std::string>, hostLatestAppliedFrameIntent)                               \
  X(ARG, std::optional<std::int64_t>, hostLatestAppliedFrameRate)                                \
  X(ARG, std::int64_t, hostTargetFrameRate)                                                      \
  X(ARG, std::optional<std::int64_t>, hostEnteredBitrate)                                        \
  X(ARG, std::optional<std::int64_t>, hostCurrentBitrate)                                        \
  X(ARG, std::optional<std::int64_t>, hostEncoderRequestedBitrateBps)                            \
  X(ARG, std::optional<std::int64_t>, hostEncoderActualBitrateBps)                               \
  X(ARG, std::optional<std::int64_t>, hostEncoderActualWindowMs)                                 \
  X(ARG, std::optional<std::int64_t>, hostEncodedFrameBytesP50)                                  \
  X(ARG, std::optional<std::int64_t>, hostEncodedFrameBytesP95)                                  \
  X(ARG, std::optional<std::int64_t>, hostEncodedFrameBytesP99)                                  \
  X(ARG, std::optional<std::int64_t>, hostEncodedKeyframeBytesP50)                               \
  X(ARG, std::optional<std::int64_t>, hostEncodedKeyframeBytesP95)                               \
  X(ARG, std::optional<std::int64_t>, hostEncodedKeyframeBytesP99)                               \
  X(ARG, std::optional<media::TavrinEncoderRateControlStrategy>, hostEncoderRateControlStrategy) \
  X(ARG, std::optional<std::int64_t>, hostEncoderRateLimitBytes)                                 \
  X(ARG, std::optional<std::int64_t>, hostEncoderRateLimitWindowMs)                              \
  X(ARG, std::optional<double>, hostEffectiveStreamScale)                                        \
  X(ARG, std::optional<std::string>, hostAdaptiveStreamScaleReason)                              \
  X(ARG, std::optional<std::string>, hostEncoderRetuneValidationResult)                          \
  X(ARG, std::optional<std::uint64_t>, hostEncoderKeyframeForRetuneCount)                        \
  X(ARG, std::optional<std::uint64_t>, hostEncoderSessionRecreationCount)                        \
  X(ARG, std::optional<std::int64_t>, hostRequestedTargetBitrate)                                \
  X(ARG, std::optional<std::int64_t>, hostBitrateAdaptationCeiling)                              \
  X(ARG, std::optional<std::int64_t>, hostStartupBitrate)                                        \
  X(ARG, std::optional<std::int64_t>, hostRealtimeBitrateCeiling)                                \
  X(ARG, std::optional<std::string>, hostRealtimePressureState)                                  \
  X(ARG, std::optional<std::int64_t>, hostRealtimeControlRevision)                               \
  X(ARG, std::optional<std::int64_t>, hostAdaptiveGovernorRevision)                              \
  X(ARG, std::optional<std::uint64_t>, hostAdaptiveGovernorDecisionID)                           \
  X(ARG, std::optional<std::string>, hostAdaptiveGovernorState)                                  \
  X(ARG, std::optional<std::string>, hostAdaptiveGovernorEvidenceClass)                          \
  X(ARG, std::optional<std::string>, hostAdaptiveGovernorCause)                                  \
  X(ARG, std::optional<std::string>, hostAdaptiveGovernorSelectedLever)                          \
  X(ARG, std::optional<std::string>, hostAdaptiveGovernorBlockedLeverReason)                     \
  X(ARG, std::optional<std::string>, hostAdaptiveGovernorEvidenceSummary)                        \
  X(ARG, std::optional<std::string>, hostRealtimePressureReason)                                 \
  X(ARG, std::optional<std::string>, hostRealtimeDeliveryMode)                                   \
  X(ARG, std::optional<std::int64_t>, hostRealtimeRequiredBitrateForQualityBps)                  \
  X(ARG, std::optional<std::int64_t>, hostRealtimeObservedPFrameWireBytesP95)                    \
  X(ARG, std::optional<std::int64_t>, hostRealtimeFrameBudgetBytes)                              \
  X(ARG, std::optional<std::int64_t>, hostRealtimeFrameBudgetBitrateBps)                         \
  X(ARG, std::optional<std::string>, hostAwdlPolicyState)                                        \
  X(ARG, std::optional<std::string>, hostAwdlPolicyTrigger)                                      \
  X(ARG, std::optional<std::string>, hostAwdlSelectedLever)                                      \
  X(ARG, std::optional<double>, hostAwdlPlayoutDelayMs)                                          \
  X(ARG, std::optional<double>, hostAwdlResolutionScale)                                         \
  X(ARG, std::optional<bool>, hostAwdlQualityReductionAllowed)                                   \
  X(ARG, std::optional<std::int64_t>, hostAwdlPacingBudgetBps)                                   \
  X(ARG, std::optional<std::uint64_t>, hostCaptureAdmissionDrops)                                \
  X(ARG, std::optional<std::uint64_t>, hostTransportAdmissionSkips)                              \
  X(ARG, std::optional<std::string>, hostTransportAdmissionMode)                                 \
  X(ARG, std::optional<std::string>, hostTransportAdmissionReason)                               \
  X(ARG, std::optional<std::string>, hostTransportAdmissionEvidence)                             \
  X(ARG, std::optional<double>, hostTransportAdmissionMinimumFrameIntervalMs)                    \
  X(ARG, std::optional<double>, hostTransportAdmissionActiveHoldMs)                              \
  X(ARG, std::optional<std::uint64_t>, hostTransportAdmissionSkipBurstCount)                     \
  X(ARG, std::optional<std::uint64_t>, hostHighRefreshPacingSkips)                               \
  X(ARG, std::optional<std::string>, hostHighRefreshPacingMode)                                  \
  X(ARG, std::optional<std::string>, hostHighRefreshPacingReason)                                \
  X(ARG, std::optional<std::int64_t>, hostHighRefreshPacingFloorFPS)                             \
  X(ARG, std::optional<std::uint64_t>, hostReadabilityProtectionSkips)                           \
  X(ARG, std::optional<std::string>, hostReadabilityProtectionMode)                              \
  X(ARG, std::optional<std::string>, hostReadabilityProtectionReason)                            \
  X(ARG, std::optional<std::int64_t>, hostReadabilityProtectionAdmitTargetFPS)                   \
  X(ARG, std::optional<double>, hostRuntimeQualityFloor)                                         \
  X(ARG, std::optional<double>, hostRuntimeQualityCeiling)                                       \
  X(ARG, std::optional<double>, hostFrameBudgetMs)                                               \
  X(ARG, std::optional<double>, hostAverageEncodeMs)                                             \
  X(ARG, std::optional<double>, hostCaptureIngressFPS)                                           \
  X(ARG, std::optional<double>, hostCaptureFPS)                                                  \
  X(ARG, std::optional<double>, hostEncodeAttemptFPS)                                            \
  X(ARG, std::optional<bool>, hostUsingHardwareEncoder)                                          \
  X(ARG, std::optional<std::uint64_t>, hostEncoderGPURegistryID)                                 \
  X(ARG, std::optional<std::int64_t>, hostEncodedWidth)                                          \
  X(ARG, std::optional<std::int64_t>, hostEncodedHeight)                                         \
  X(ARG, std::optional<std::string>, hostCapturePixelFormat)                                     \
  X(ARG, std::optional<std::string>, hostCaptureColorPrimaries)                                  \
  X(ARG, std::optional<std::string>, hostEncoderPixelFormat)                                     \
  X(ARG, std::optional<std::string>, hostEncoderChromaSampling)                                  \
  X(ARG, std::optional<std::string>, hostEncoderProfile)                                         \
  X(ARG, std::optional<std::string>, hostEncoderColorPrimaries)                                  \
  X(ARG, std::optional<std::string>, hostEncoderTransferFunction)                                \
  X(ARG, std::optional<std::string>, hostEncoderYCbCrMatrix)                                     \
  X(ARG, std::optional<media::TavrinDisplayP3CoverageStatus>, hostDisplayP3CoverageStatus)       \
  X(ARG, std::optional<bool>, hostTenBitDisplayP3Validated)                                      \
  X(ARG, std::optional<bool>, hostUltra444Validated)                                             \
  X(ARG, std::optional<std::string>, clientDecoderOutputPixelFormat)                             \
  X(ARG, std::optional<bool>, clientUsingHardwareDecoder)                                        \
  /* The host's capture cadence and virtual display (absent until assigned). */                  \
  X(START, std::optional<double>, hostCaptureWallClockGapWorstMs)                                \
  X(START, std::optional<double>, hostCaptureWallClockGapP95Ms)                                  \
  X(START, std::optional<double>, hostCaptureWallClockGapP99Ms)                                  \
  X(START, std::optional<double>, hostCaptureDisplayTimeGapWorstMs)                              \
  X(START, std::optional<double>, hostCaptureDisplayTimeGapP95Ms)                                \
  X(START, std::optional<double>, hostCaptureDisplayTimeGapP99Ms)                                \
  X(START, std::optional<double>, hostCaptureDeliveredFrameGapWorstMs)                           \
  X(START, std::optional<double>, hostCaptureDeliveredFrameGapP95Ms)                             \
  X(START, std::optional<double>, hostCaptureDeliveredFrameGapP99Ms)                             \
  X(START, std::optional<double>, hostCaptureCallbackP95Ms)                                      \
  X(START, std::optional<double>, hostCaptureCallbackP99Ms)                                      \
  X(START, std::optional<std::uint64_t>, hostCaptureLongFrameGapCount)                           \
  X(START, std::optional<std::uint64_t>, hostCaptureDisplayTimeDriftCount)                       \
  X(START, std::optional<bool>, hostCaptureVirtualDisplayTimingSuspect)                          \
  X(START, std::optional<double>, hostSCKSampleDurationSeconds)                                  \
  X(START, std::optional<double>, hostRawScreenCallbackFPS)                                      \
  X(START, std::optional<double>, hostCompleteFrameFPS)                                          \
  X(START, std::optional<double>, hostRenderableFrameFPS)                                        \
  X(START, std::optional<double>, hostCadenceAdmittedFrameFPS)                                   \
  X(START, std::optional<double>, hostObservedSCKFPS)                                            \
  X(START, std::optional<std::uint64_t>, hostRawScreenCallbackCount)                             \
  X(START, std::optional<std::uint64_t>, hostCompleteFrameCount)                                 \
  X(START, std::optional<std::uint64_t>, hostRenderableFrameCount)                               \
  X(START, std::optional<std::uint64_t>, hostIdleFrameCount)                                     \
  X(START, std::optional<std::uint64_t>, hostCadenceAdmittedFrameCount)                          \
  X(START, std::optional<bool>, hostCaptureUsesDisplayRefreshCadence)                            \
  X(START, std::optional<bool>, hostCaptureUsesNativeRefreshMinimumFrameInterval)                \
  X(START, std::optional<std::int64_t>, hostCaptureMinimumFrameIntervalRate)                     \
  X(START, std::optional<std::int64_t>, hostCaptureDisplayRefreshRate)                           \
  X(START, std::optional<std::uint32_t>, hostVirtualDisplayID)                                   \
  X(START, std::optional<double>, hostVirtualDisplayRefreshRate)                                 \
  X(START, std::optional<double>, hostVirtualDisplayScaleFactor)                                 \
  /* The host's send path and its queued unreliable sender (absent until assigned). */           \
  X(START, std::optional<std::int64_t>, hostSendQueueBytes)                                      \
  X(START, std::optional<double>, hostSendStartDelayAverageMs)                                   \
  X(START, std::optional<double>, hostSendStartDelayMaxMs)                                       \
  X(START, std::optional<double>, hostSendCompletionAverageMs)                                   \
  X(START, std::optional<double>, hostSendCompletionMaxMs)                                       \
  X(START, std::optional<double>, hostPacketPacerAverageSleepMs)                                 \
  X(START, std::optional<std::int64_t>, hostPacketPacerTotalSleepMs)                             \
  X(START, std::optional<std::int64_t>, hostPacketPacerMaxSleepMs)                               \
  X(START, std::optional<std::int64_t>, hostPacketPacerFrameMaxSleepMs)                          \
  X(START, std::optional<std::int64_t>, hostMediaMaxPacketSize)                                  \
  X(START, std::optional<std::string>, hostMediaSendProfile)                                     \
  X(START, std::optional<std::uint64_t>, hostStalePacketDrops)                                   \
  X(START, std::optional<std::uint64_t>, hostSenderLocalDeadlineDrops)                           \
  X(START, std::optional<std::uint64_t>, hostGenerationAbortDrops)                               \
  X(START, std::optional<std::uint64_t>, hostNonKeyframeHoldDrops)                               \
  X(START, std::optional<TavrinHostQueuedUnreliableDropCounts>, hostQueuedUnreliableDropCounts)  \
  X(START, std::optional<std::int64_t>, hostQueuedUnreliablePendingPackets)                      \
  X(START, std::optional<std::int64_t>, hostQueuedUnreliableOutstandingPackets)                  \
  X(START, std::optional<std::int64_t>, hostQueuedUnreliableQueuedBytes)                         \
  X(START, std::optional<std::int64_t>, hostQueuedUnreliablePendingPacketMax)                    \
  X(START, std::optional<std::int64_t>, hostQueuedUnreliableOutstandingPacketMax)                \
  X(START, std::optional<std::int64_t>, hostQueuedUnreliableQueuedBytesMax)                      \
  X(START, std::optional<std::uint64_t>, hostQueuedUnreliableEnqueuedCount)                      \
  X(START, std::optional<std::uint64_t>, hostQueuedUnreliableSentCount)                          \
  X(START, std::optional<std::uint64_t>, hostQueuedUnreliableCompletedCount)                     \
  X(START, std::optional<std::uint64_t>, hostQueuedUnreliableDroppedCount)                       \
  X(START, std::optional<std::uint64_t>, hostQueuedUnreliableErrorCount)                         \
  X(START, std::optional<double>, hostQueuedUnreliableQueueDwellP50Ms)                           \
  X(START, std::optional<double>, hostQueuedUnreliableQueueDwellP95Ms)                           \
  X(START, std::optional<double>, hostQueuedUnreliableQueueDwellP99Ms)                           \
  X(START, std::optional<double>, hostQueuedUnreliableSendGapP50Ms)                              \
  X(START, std::optional<double>, hostQueuedUnreliableSendGapP95Ms)                              \
  X(START, std::optional<double>, hostQueuedUnreliableSendGapP99Ms)                              \
  X(START, std::optional<double>, hostQueuedUnreliableContentProcessedP50Ms)                     \
  X(START, std::optional<double>, hostQueuedUnreliableContentProcessedP95Ms)                     \
  X(START, std::optional<double>, hostQueuedUnreliableContentProcessedP99Ms)                     \
  /* Whether host-side figures are present at all. */                                            \
  X(ARG, bool, hasHostMetrics)

#define TAVRIN_CLIENT_METRICS_ARGUMENT_ARG(type, name) type name{};
#define TAVRIN_CLIENT_METRICS_ARGUMENT_CLAMPED(type, name) type name{};
#define TAVRIN_CLIENT_METRICS_ARGUMENT_START(type, name)
#define TAVRIN_CLIENT_METRICS_DECLARE_ARGUMENT(kind, type, name) TAVRIN_CLIENT_METRICS_ARGUMENT_##kind(type, name)
#define TAVRIN_CLIENT_METRICS_DECLARE_FIELD(kind, type, name) type name{};

/// The constructor's 159 arguments; those left out are 0, false or absent.
struct TavrinClientMetricsSnapshotArguments {
  TAVRIN_CLIENT_METRICS_SNAPSHOT_FIELDS(TAVRIN_CLIENT_METRICS_DECLARE_ARGUMENT)
};

struct TavrinClientMetricsSnapshot {
  TAVRIN_CLIENT_METRICS_SNAPSHOT_FIELDS(TAVRIN_CLIENT_METRICS_DECLARE_FIELD)

  /// Stores the arguments, clamping the fourteen clamped ones; setters clamp nothing.
  explicit TavrinClientMetricsSnapshot(const TavrinClientMetricsSnapshotArguments& arguments = {});

  /// Stale-packet drops, sender deadline drops and the queued unreliable drop
  /// total (absent ones 0), summed without overflow.
  [[nodiscard]] std::uint64_t hostTransportPressureDropCount() const;
  /// The realtime pressure state is "pressure", "severe" or "recovery".
  [[nodiscard]] bool hostRealtimeBudgetIsActivelyThrottling() const;
  /// The stage that limits the stream: TavrinStreamBottleneckKind classify() of this snapshot.
  [[nodiscard]] TavrinStreamBottleneckKind bottleneckKind() const;

  /// All 229 fields equal; not-a-number equals nothing.
  friend bool operator==(const TavrinClientMetricsSnapshot&, const TavrinClientMetricsSnapshot&) = default;
};

#undef TAVRIN_CLIENT_METRICS_DECLARE_FIELD
#undef TAVRIN_CLIENT_METRICS_DECLARE_ARGUMENT
#undef TAVRIN_CLIENT_METRICS_ARGUMENT_START
#undef TAVRIN_CLIENT_METRICS_ARGUMENT_CLAMPED
#undef TAVRIN_CLIENT_METRICS_ARGUMENT_ARG

/// How video packets arrive at the client before reassembly.
struct TavrinClientVideoIngressMetricsSnapshot {
  double quarnStreamDeliveryPPS = 0;
  double quarnStreamDeliveryIntervalMaxMs = 0;
  double rawPacketIngressPPS = 0;
  double incomingBatchRate = 0;
  double incomingBatchIntervalP95Ms = 0;
  double incomingBatchIntervalP99Ms = 0;
  double incomingBatchIntervalMaxMs = 0;
  std::int64_t incomingBatchMaxSize = 0;
  double incomingBatchAverageSize = 0;
  std::int64_t queuedBatchCount = 0;
  std::int64_t queuedPacketCount = 0;
  double queueAgeMaxMs = 0;
  std::uint64_t stalePacketDropCount = 0;
  std::uint64_t overloadPacketDropCount = 0;
  std::uint64_t protectedOverloadPacketDropCount = 0;
  std::uint64_t processedPacketCount = 0;
  double processorWakeDelayMaxMs = 0;

  friend bool operator==(const TavrinClientVideoIngressMetricsSnapshot&,
                         const TavrinClientVideoIngressMetricsSnapshot&) = default;
};

}  // namespace tavrin::diagnostics
