// The receiving side's report on one video stream: acknowledged frames,
// P-frame timing samples, loss and discard counters, jitter, reassembly,
// decode and presentation backlogs and rates, recovery phase and cause,
// completion latencies, stalls and gaps, playout delay, reassembler time-outs,
// reliability events, mosaic tile acknowledgements, queue figures and two
// audio values. JSON body of the control message receiverMediaFeedback.
//
// The message normalises itself, whether constructed or decoded: the target
// frame rate is held in 1…240, four lists keep only their newest entries
// (256, 128, 16, 96), rates, backlogs, latencies and queue figures are never
// negative or NaN, the recovery cause is none while the receiver is idle, and
// tile acknowledgements stand in tile acknowledgement order.
//
//   ReceiverMediaFeedbackMessage report({.streamID = 1, .sequence = 9, .sentAtUptime = now, .targetFPS = 60,
//                                        .decodedFPS = 59.8});
//   auto message = ControlMessage::withContent(ControlMessageType::receiverMediaFeedback, report);
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/JsonFwd.hpp"
#include "tavrin-core/TavrinJsonCoding.hpp"
#include "tavrin-wire/KeyframeRecoveryMessages.hpp"
#include "tavrin-wire/detail/JsonFieldCoding.hpp"

namespace tavrin::wire {

/// A reliability event the receiver reports.
enum class ReceiverMediaFeedbackReliabilityCause {
  noProgressTimeout,
  absoluteLifetimeTimeout,
  forwardGapStall,
  keyframeStarvation,
  presentationLifecycle,
  appLifecycle,
  memoryPressure
};
PLATFORM_RAW_VALUES(ReceiverMediaFeedbackReliabilityCause,
                  {ReceiverMediaFeedbackReliabilityCause::noProgressTimeout, "noProgressTimeout"},
                  {ReceiverMediaFeedbackReliabilityCause::absoluteLifetimeTimeout, "absoluteLifetimeTimeout"},
                  {ReceiverMediaFeedbackReliabilityCause::forwardGapStall, "forwardGapStall"},
                  {ReceiverMediaFeedbackReliabilityCause::keyframeStarvation, "keyframeStarvation"},
                  {ReceiverMediaFeedbackReliabilityCause::presentationLifecycle, "presentationLifecycle"},
                  {ReceiverMediaFeedbackReliabilityCause::appLifecycle, "appLifecycle"},
                  {ReceiverMediaFeedbackReliabilityCause::memoryPressure, "memoryPressure"})

/// One acknowledged range of frame numbers, stored as given.
struct MediaFeedbackFrameRange {
  std::uint32_t startFrame = 0;
  std::uint32_t endFrame = 0;

  [[nodiscard]] platform::foundation::Json toJson() const;
  [[nodiscard]] static MediaFeedbackFrameRange fromJson(const platform::foundation::Json& json);
  friend bool operator==(const MediaFeedbackFrameRange&, const MediaFeedbackFrameRange&) = default;
};

/// Timing of one received frame. The constructor turns negative or NaN times into 0;
/// decoding keeps them as they come.
class ReceiverFrameTimingSample {
 public:
  ReceiverFrameTimingSample(std::uint32_t frameNumber, double packetSpanMs, double completionGapMs,
                            double completionAgeAtFeedbackMs, double firstPacketGapMs);

  [[nodiscard]] std::uint32_t frameNumber() const { return frameNumber_; }
  [[nodiscard]] double packetSpanMs() const { return packetSpanMs_; }
  [[nodiscard]] double completionGapMs() const { return completionGapMs_; }
  [[nodiscard]] double completionAgeAtFeedbackMs() const { return completionAgeAtFeedbackMs_; }
  [[nodiscard]] double firstPacketGapMs() const { return firstPacketGapMs_; }

  /// Throws JsonEncodingError for an infinity.
  [[nodiscard]] platform::foundation::Json toJson() const;
  /// All five keys required.
  [[nodiscard]] static ReceiverFrameTimingSample fromJson(const platform::foundation::Json& json);
  friend bool operator==(const ReceiverFrameTimingSample&, const ReceiverFrameTimingSample&) = default;

 private:
  ReceiverFrameTimingSample() = default;
  std::uint32_t frameNumber_ = 0;
  double packetSpanMs_ = 0;
  double completionGapMs_ = 0;
  double completionAgeAtFeedbackMs_ = 0;
  double firstPacketGapMs_ = 0;
};

/// Acknowledgement of one tile of a mosaic stream, stored as given.
struct MosaicTileAck {
  std::optional<std::string> laneID{};
  std::uint32_t tilePlanEpoch = 0;
  std::uint16_t mediaUnitIndex = 0;
  std::string tileID{};
  std::uint32_t codecUnitFingerprint = 0;
  std::uint32_t retainedVersion = 0;

  /// laneID only when present.
  [[nodiscard]] platform::foundation::Json toJson() const;
  /// Every key but laneID required.
  [[nodiscard]] static MosaicTileAck fromJson(const platform::foundation::Json& json);
  friend bool operator==(const MosaicTileAck&, const MosaicTileAck&) = default;
};

/// Tile acknowledgement order: lane text (absent = empty), then epoch, media unit index and
/// tile ID; texts compared after canonical (NFC) normalisation, by code point.
[[nodiscard]] bool precedesInTileAckOrder(const MosaicTileAck& a, const MosaicTileAck& b);

}  // namespace tavrin::wire

// Each field: X(kind, name, Type, missing, normalisation), in declaration order.
#define TAVRIN_WIRE_RECEIVER_MEDIA_FEEDBACK_FIELDS(X) \
  X(REQ, streamID, std::uint16_t, , none) \
  X(REQ, sequence, std::uint64_t, , none) \
  X(REQ, sentAtUptime, double, , none) \
  X(REQ, targetFPS, std::int64_t, , frameRate) \
  X(DEF, ackRanges, std::vector<MediaFeedbackFrameRange>, (std::vector<MediaFeedbackFrameRange>{}), last256) \
  X(DEF, pFrameTimingSamples, std::vector<ReceiverFrameTimingSample>, (std::vector<ReceiverFrameTimingSample>{}), last128) \
  X(DEF, lostFrameCount, std::uint64_t, 0, none) \
  X(DEF, discardedPacketCount, std::uint64_t, 0, none) \
  X(DEF, jitterP95Ms, double, 0, nonNegative) \
  X(DEF, jitterP99Ms, double, 0, nonNegative) \
  X(DEF, queueEstimateFrames, std::int64_t, 0, nonNegative) \
  X(DEF, reassemblyBacklogFrames, std::int64_t, 0, nonNegative) \
  X(DEF, reassemblyBacklogKeyframes, std::int64_t, 0, nonNegative) \
  X(DEF, reassemblyBacklogBytes, std::int64_t, 0, nonNegative) \
  X(DEF, decodeBacklogFrames, std::int64_t, 0, nonNegative) \
  X(DEF, presentationBacklogFrames, std::int64_t, 0, nonNegative) \
  X(DEF, decodedFPS, double, 0, nonNegative) \
  X(DEF, receivedFPS, double, 0, nonNegative) \
  X(DEF, rendererAcceptedFPS, double, 0, nonNegative) \
  X(DEF, rendererPresentedFPS, double, 0, nonNegative) \
  X(DEF, recoveryState, TavrinMediaFeedbackRecoveryState, TavrinMediaFeedbackRecoveryState::idle, none) \
  X(DFX, recoveryCause, TavrinMediaFeedbackRecoveryCause, TavrinMediaFeedbackRecoveryCause::none, none) \
  X(OPT, frameCompletionLatencyP50Ms, double, , nonNegative) \
  X(OPT, frameCompletionLatencyP95Ms, double, , nonNegative) \
  X(OPT, frameCompletionLatencyMaxMs, double, , nonNegative) \
  X(OPT, keyframeCompletionLatencyP50Ms, double, , nonNegative) \
  X(OPT, keyframeCompletionLatencyP95Ms, double, , nonNegative) \
  X(OPT, keyframeCompletionLatencyMaxMs, double, , nonNegative) \
  X(OPT, pFrameCompletionLatencyP50Ms, double, , nonNegative) \
  X(OPT, pFrameCompletionLatencyP95Ms, double, , nonNegative) \
  X(OPT, pFrameCompletionLatencyMaxMs, double, , nonNegative) \
  X(OPT, latePFrameCount, std::uint64_t, , none) \
  X(OPT, receivedWorstGapMs, double, , nonNegative) \
  X(OPT, presentationStallCount, std::uint64_t, , none) \
  X(OPT, displayTickNoFrameCount, std::uint64_t, , none) \
  X(OPT, pendingFrameNotReadyDisplayTickCount, std::uint64_t, , none) \
  X(OPT, worstPresentationGapMs, double, , nonNegative) \
  X(OPT, playoutDelayFrames, std::int64_t, , nonNegative) \
  X(OPT, playoutDelayTargetMs, double, , nonNegative) \
  X(OPT, reassemblerIncompleteFrameTimeouts, std::uint64_t, , none) \
  X(OPT, reassemblerMissingFragmentTimeouts, std::uint64_t, , none) \
  X(OPT, reassemblerForwardGapTimeouts, std::uint64_t, , none) \
  X(OPT, fecRecoveredFragmentCount, std::uint64_t, , none) \
  X(DFX, reliabilityCauses, std::vector<ReceiverMediaFeedbackReliabilityCause>, (std::vector<ReceiverMediaFeedbackReliabilityCause>{}), last16) \
  X(OPT, latestAcceptedFrameNumber, std::uint32_t, , none) \
  X(OPT, latestPresentedFrameNumber, std::uint32_t, , none) \
  X(OPT, latestPresentedFrameAgeMs, double, , nonNegative) \
  X(DFX, mosaicTileAcks, std::vector<MosaicTileAck>, (std::vector<MosaicTileAck>{}), last96InTileAckOrder) \
  X(OPT, decodeQueueDepth, std::int64_t, , nonNegative) \
  X(OPT, decodeSubmissionLimit, std::int64_t, , nonNegative) \
  X(OPT, inFlightDecodeSubmissions, std::int64_t, , nonNegative) \
  X(OPT, presentationQueueDepth, std::int64_t, , nonNegative) \
  X(OPT, presentationTargetFrames, std::int64_t, , nonNegative) \
  X(OPT, presentationFillDeficitFrames, std::int64_t, , nonNegative) \
  X(OPT, presentationUnderfillFrames, std::int64_t, , nonNegative) \
  X(OPT, receiverJitterP95Ms, double, , nonNegative) \
  X(OPT, receiverJitterP99Ms, double, , nonNegative) \
  X(OPT, audioDroppedFrameCount, std::uint64_t, , none) \
  X(OPT, audioGateActive, bool, , none)

namespace tavrin::wire {

class ReceiverMediaFeedbackMessage {
 public:
  /// The 59 fields as a sender fills them; the message normalises them.
  struct Fields {
    TAVRIN_WIRE_RECEIVER_MEDIA_FEEDBACK_FIELDS(TAVRIN_WIRE_FIELD_MEMBER)
    friend bool operator==(const Fields&, const Fields&) = default;
  };

  static constexpr std::size_t maximumAckRanges = 256;
  static constexpr std::size_t maximumPFrameTimingSamples = 128;
  static constexpr std::size_t maximumReliabilityCauses = 16;
  static constexpr std::size_t maximumMosaicTileAcks = 96;

  /// Applies the normalisation.
  explicit ReceiverMediaFeedbackMessage(Fields fields);

  [[nodiscard]] const Fields& fields() const { return fields_; }
#define TAVRIN_WIRE_FEEDBACK_ACCESSOR_REQ(name, Type) \
  [[nodiscard]] const Type& name() const { return fields_.name; }
#define TAVRIN_WIRE_FEEDBACK_ACCESSOR_DEF(name, Type) TAVRIN_WIRE_FEEDBACK_ACCESSOR_REQ(name, Type)
#define TAVRIN_WIRE_FEEDBACK_ACCESSOR_DFX(name, Type) TAVRIN_WIRE_FEEDBACK_ACCESSOR_REQ(name, Type)
#define TAVRIN_WIRE_FEEDBACK_ACCESSOR_OPT(name, Type) \
  [[nodiscard]] const std::optional<Type>& name() const { return fields_.name; }
#define TAVRIN_WIRE_FEEDBACK_ACCESSOR(kind, name, Type, missing, norm) TAVRIN_WIRE_FEEDBACK_ACCESSOR_##kind(name, Type)
  TAVRIN_WIRE_RECEIVER_MEDIA_FEEDBACK_FIELDS(TAVRIN_WIRE_FEEDBACK_ACCESSOR)
  /// The same list as pFrameTimingSamples().
  [[nodiscard]] const std::vector<ReceiverFrameTimingSample>& frameTimingSamples() const {
    return fields_.pFrameTimingSamples;
  }

  /// The 59 JSON keys, in declaration order.
  [[nodiscard]] static std::span<const std::string_view> fieldNames();

  /// Fields 1 to 21 always (lists as arrays, also when empty); recoveryCause only when not
  /// none; reliabilityCauses and mosaicTileAcks only when not empty; optional fields only
  /// when present. Throws JsonEncodingError for NaN or an infinity (sentAtUptime is never
  /// normalised; a positive infinity survives normalisation).
  [[nodiscard]] platform::foundation::Json toJson() const;
  /// Four keys required, defaults for the others, then the normalisation. Throws
  /// JsonDecodingError.
  [[nodiscard]] static ReceiverMediaFeedbackMessage fromJson(const platform::foundation::Json& json);

  /// All 59 fields; floating values numerically (NaN equals nothing).
  friend bool operator==(const ReceiverMediaFeedbackMessage&, const ReceiverMediaFeedbackMessage&) = default;

 private:
  Fields fields_;
};

}  // namespace tavrin::wire
