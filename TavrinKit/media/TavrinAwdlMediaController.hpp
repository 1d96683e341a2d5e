// Pacing, packetising, FEC, playout and demotion decisions for a video stream
// on the AWDL radio, one per receiver feedback sample. Off AWDL it answers
// fixed neutral values, so callers run it unconditionally.
//
//   TavrinAwdlMediaController controller;                 // one per stream
//   auto signal = TavrinAwdlMediaController::Signal::fromFeedback(feedback, currentFPS, profile,
//                                                                  ceiling, bitrate);
//   auto decision = controller.update(signal);            // apply on the sender and the receiver
//
// A plain value: arithmetic only, no allocation, no clock; one caller at a time.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/foundation/RawValues.hpp"
#include "tavrin-media/TavrinMediaPathProfile.hpp"
#include "tavrin-media/TavrinStreamKind.hpp"
#include "tavrin-wire/KeyframeRecoveryMessages.hpp"

namespace tavrin::wire {
class ReceiverMediaFeedbackMessage;
}

namespace tavrin::kit {

enum class TavrinAwdlMediaControllerState { starting, awaitingFirstFrame, steady, stressed, recovering, demoted, failed };
PLATFORM_RAW_VALUES(TavrinAwdlMediaControllerState, {TavrinAwdlMediaControllerState::starting, "starting"},
                    {TavrinAwdlMediaControllerState::awaitingFirstFrame, "awaitingFirstFrame"},
                    {TavrinAwdlMediaControllerState::steady, "steady"},
                    {TavrinAwdlMediaControllerState::stressed, "stressed"},
                    {TavrinAwdlMediaControllerState::recovering, "recovering"},
                    {TavrinAwdlMediaControllerState::demoted, "demoted"},
                    {TavrinAwdlMediaControllerState::failed, "failed"})

enum class TavrinAwdlMediaControllerTrigger {
  startup,
  stable,
  jitter,
  loss,
  reassemblyBacklog,
  pFrameLatency,
  decodePressure,
  presentationBacklog,
  presentationFillDeficit,
  presentationUnderflow,
  recovery,
  demote,
  nonAwdl
};
PLATFORM_RAW_VALUES(TavrinAwdlMediaControllerTrigger, {TavrinAwdlMediaControllerTrigger::startup, "startup"},
                    {TavrinAwdlMediaControllerTrigger::stable, "stable"},
                    {TavrinAwdlMediaControllerTrigger::jitter, "jitter"},
                    {TavrinAwdlMediaControllerTrigger::loss, "loss"},
                    {TavrinAwdlMediaControllerTrigger::reassemblyBacklog, "reassemblyBacklog"},
                    {TavrinAwdlMediaControllerTrigger::pFrameLatency, "pFrameLatency"},
                    {TavrinAwdlMediaControllerTrigger::decodePressure, "decodePressure"},
                    {TavrinAwdlMediaControllerTrigger::presentationBacklog, "presentationBacklog"},
                    {TavrinAwdlMediaControllerTrigger::presentationFillDeficit, "presentationFillDeficit"},
                    {TavrinAwdlMediaControllerTrigger::presentationUnderflow, "presentationUnderflow"},
                    {TavrinAwdlMediaControllerTrigger::recovery, "recovery"},
                    {TavrinAwdlMediaControllerTrigger::demote, "demote"},
                    {TavrinAwdlMediaControllerTrigger::nonAwdl, "nonAwdl"})

enum class TavrinAwdlMediaControllerSelectedLever { observe, playout, pacing, resolution, quality, recovery };
PLATFORM_RAW_VALUES(TavrinAwdlMediaControllerSelectedLever, {TavrinAwdlMediaControllerSelectedLever::observe, "observe"},
                    {TavrinAwdlMediaControllerSelectedLever::playout, "playout"},
                    {TavrinAwdlMediaControllerSelectedLever::pacing, "pacing"},
                    {TavrinAwdlMediaControllerSelectedLever::resolution, "resolution"},
                    {TavrinAwdlMediaControllerSelectedLever::quality, "quality"},
                    {TavrinAwdlMediaControllerSelectedLever::recovery, "recovery"})

struct TavrinAwdlMediaController {
  using State = TavrinAwdlMediaControllerState;
  using Trigger = TavrinAwdlMediaControllerTrigger;
  using SelectedLever = TavrinAwdlMediaControllerSelectedLever;
  using RecoveryState = tavrin::wire::TavrinMediaFeedbackRecoveryState;
  using PathProfile = tavrin::media::TavrinMediaPathProfile;

  /// One feedback sample, normalised: frame rates at least 1, counts and
  /// latencies at least 0 (NaN read as 0).
  struct Signal {
    /// What a caller fills; the Signal normalises it.
    struct Parameters {
      PathProfile mediaPathProfile = PathProfile::unknown;
      std::int64_t currentFrameRate = 1;
      std::int64_t targetFrameRate = 1;
      std::optional<std::int64_t> requestedFrameRateCeiling{};
      std::optional<std::int64_t> targetBitrateBps{};
      double jitterP99Ms = 0;
      std::optional<double> frameCompletionLatencyP95Ms{};
      std::optional<double> keyframeCompletionLatencyP95Ms{};
      std::optional<double> pFrameCompletionLatencyP95Ms{};
      std::optional<double> receiverPlayoutDelayTargetMs{};
      std::uint64_t latePFrameCount = 0;
      std::uint64_t missingFragmentTimeouts = 0;
      std::uint64_t forwardGapTimeouts = 0;
      std::uint64_t lostFrameCount = 0;
      std::uint64_t discardedPacketCount = 0;
      std::int64_t reassemblyBacklogFrames = 0;
      std::int64_t reassemblyBacklogBytes = 0;
      std::int64_t decodeBacklogFrames = 0;
      std::optional<std::int64_t> decodeSubmissionLimit{};
      std::optional<std::int64_t> inFlightDecodeSubmissions{};
      double decodedFPS = 0;
      double receivedFPS = 0;
      std::int64_t presentationBacklogFrames = 0;
      std::int64_t presentationFillDeficitFrames = 0;
      std::int64_t presentationUnderfillFrames = 0;
      std::uint64_t presentationStallCount = 0;
      std::uint64_t displayTickNoFrameCount = 0;
      std::uint64_t pendingFrameNotReadyDisplayTickCount = 0;
      std::uint64_t fecRecoveredFragmentCount = 0;
      RecoveryState recoveryState = RecoveryState::idle;
    };

    explicit Signal(const Parameters& parameters);
    /// From the receiver's feedback and the sender's own frame rate, path,
    /// ceiling and bitrate. The feedback's jitterP99Ms is not used: the jitter
    /// is receiverJitterP99Ms.
    [[nodiscard]] static Signal fromFeedback(const tavrin::wire::ReceiverMediaFeedbackMessage& feedback,
                                             std::int64_t currentFrameRate, PathProfile mediaPathProfile,
                                             std::optional<std::int64_t> requestedFrameRateCeiling,
                                             std::optional<std::int64_t> targetBitrateBps);

    PathProfile mediaPathProfile;
    std::int64_t currentFrameRate;
    std::int64_t targetFrameRate;
    std::optional<std::int64_t> requestedFrameRateCeiling;
    std::optional<std::int64_t> targetBitrateBps;
    double jitterP99Ms;
    std::optional<double> frameCompletionLatencyP95Ms;
    std::optional<double> keyframeCompletionLatencyP95Ms;
    std::optional<double> pFrameCompletionLatencyP95Ms;
    std::optional<double> receiverPlayoutDelayTargetMs;
    std::uint64_t latePFrameCount;
    std::uint64_t missingFragmentTimeouts;
    std::uint64_t forwardGapTimeouts;
    std::uint64_t lostFrameCount;
    std::uint64_t discardedPacketCount;
    std::int64_t reassemblyBacklogFrames;
    std::int64_t reassemblyBacklogBytes;
    std::int64_t decodeBacklogFrames;
    std::optional<std::int64_t> decodeSubmissionLimit;
    std::optional<std::int64_t> inFlightDecodeSubmissions;
    double decodedFPS;
    double receivedFPS;
    std::int64_t presentationBacklogFrames;
    std::int64_t presentationFillDeficitFrames;
    std::int64_t presentationUnderfillFrames;
    std::uint64_t presentationStallCount;
    std::uint64_t displayTickNoFrameCount;
    std::uint64_t pendingFrameNotReadyDisplayTickCount;
    std::uint64_t fecRecoveredFragmentCount;
    RecoveryState recoveryState;

    friend bool operator==(const Signal&, const Signal&) = default;
  };

  struct Decision {
    State state = State::starting;
    Trigger trigger = Trigger::stable;
    std::int64_t targetFrameRate = 1;
    double resolutionScale = 1.0;
    std::int64_t hostPacingBudgetBps = 0;
    std::int64_t keyframePacingBudgetBps = 0;
    std::int64_t pFramePacketBurst = 2;
    std::int64_t keyframePacketBurst = 4;
    std::int64_t pFrameFECBlockSize = 0;
    std::int64_t keyframeFECBlockSize = 4;
    double continuityWindowMs = 140;
    double playoutDelayMs = 33;
    double pacingHoldSeconds = 2.0;
    bool qualityReductionAllowed = false;
    SelectedLever selectedLever = SelectedLever::observe;

    /// False only for a decision taken off AWDL (steady, nonAwdl).
    [[nodiscard]] bool usesFixedRealtimeDisplayPolicy() const {
      return !(state == State::steady && trigger == Trigger::nonAwdl);
    }
    friend bool operator==(const Decision&, const Decision&) = default;
  };

  static constexpr std::int64_t defaultPacingBudgetBps = 32'000'000;
  static constexpr std::int64_t defaultKeyframePacingBudgetBps = 48'000'000;
  static constexpr std::int64_t pFramePacketBurst = 2;
  static constexpr std::int64_t keyframePacketBurst = 4;
  static constexpr std::int64_t startupKeyframeFECBlockSize = 4;
  static constexpr double baseContinuityWindowMs = 140.0;
  static constexpr double maximumContinuityWindowMs = 220.0;
  static constexpr double basePlayoutDelayMs = 33.0;
  static constexpr double minimumPlayoutDelayMs = 24.0;
  static constexpr double stableMaximumPlayoutDelayMs = 80.0;
  static constexpr double maximumPlayoutDelayMs = 120.0;
  static constexpr double maximumReceiverQueueAgeMs = 220.0;
  static constexpr double maximumReceiverDisplayDebtMs = 160.0;
  static constexpr double maximumReceiverHardResetDebtMs = 240.0;
  static constexpr double decodeQueueWindowMs = 250.0;
  static constexpr double pacingHoldSeconds = 2.0;
  static constexpr std::int64_t awdlRadioFrameRate = 20;

  [[nodiscard]] static constexpr std::int64_t keyframeFECBlockSize() { return 4; }
  [[nodiscard]] static constexpr std::int64_t startupKeyframeFECBlockSizeForAwdlRadio() { return 4; }

  [[nodiscard]] static tavrin::media::TavrinStreamLatencyMode fixedLatencyMode(
      tavrin::media::TavrinStreamLatencyMode requestedLatencyMode, PathProfile mediaPathProfile);
  [[nodiscard]] static std::int64_t fixedDisplayTargetFrameRate(std::int64_t requestedFrameRate,
                                                                PathProfile mediaPathProfile);
  [[nodiscard]] static double continuityWindowMs(double pFrameCompletionLatencyP95Ms, std::uint64_t latePFrameCount);
  [[nodiscard]] static double playoutDelayMs(double jitterP99Ms = 0, std::uint64_t presentationStallCount = 0,
                                             RecoveryState recoveryState = RecoveryState::idle,
                                             bool hasRecentInteraction = false);
  [[nodiscard]] static double videoToolboxDataRateWindowSeconds(std::int64_t targetFrameRate);
  [[nodiscard]] static std::int64_t pacingBudgetBps(std::optional<std::int64_t> targetBitrateBps);
  [[nodiscard]] static std::int64_t keyframePacingBudgetBps(std::optional<std::int64_t> targetBitrateBps, State state);
  [[nodiscard]] static std::int64_t pFrameFECBlockSize(std::int64_t frameByteCount, std::int64_t maxPayloadSize,
                                                       bool isLossModeActive);
  /// The sample's trigger; first match wins.
  [[nodiscard]] static Trigger classifyTrigger(const Signal& signal);

  explicit TavrinAwdlMediaController(State state = State::starting) : state(state) {}

  /// Moves the state machine by one sample and returns what to apply.
  Decision update(const Signal& signal);

  State state;
  std::int64_t consecutiveStressSamples = 0;
  std::int64_t consecutiveStableSamples = 0;
  std::int64_t consecutiveDemoteSamples = 0;
  double currentPlayoutDelayMs = 33.0;
  double currentResolutionScale = 1.0;

  friend bool operator==(const TavrinAwdlMediaController&, const TavrinAwdlMediaController&) = default;

 private:
  void applyStressRule(const Signal& signal);
  double advancePlayoutDelay(Trigger trigger, const Signal& signal);
  [[nodiscard]] Decision makeDecision(const Signal& signal, Trigger trigger, double playoutDelay,
                                      bool qualityReductionAllowed) const;
};

}  // namespace tavrin::kit
