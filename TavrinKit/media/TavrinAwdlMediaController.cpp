#include "TavrinKit/media/TavrinAwdlMediaController.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "tavrin-wire/ReceiverMediaFeedbackMessage.hpp"

namespace tavrin::kit {

namespace {

using State = TavrinAwdlMediaController::State;
using Trigger = TavrinAwdlMediaController::Trigger;
using Lever = TavrinAwdlMediaController::SelectedLever;
using RecoveryState = TavrinAwdlMediaController::RecoveryState;
using PathProfile = TavrinAwdlMediaController::PathProfile;

double nonNegative(double v) { return std::isnan(v) || v < 0 ? 0 : v; }
std::optional<double> nonNegative(std::optional<double> v) {
  if (!v) return std::nullopt;
  return nonNegative(*v);
}
std::int64_t nonNegative(std::int64_t v) { return std::max<std::int64_t>(v, 0); }
std::optional<std::int64_t> nonNegative(std::optional<std::int64_t> v) {
  if (!v) return std::nullopt;
  return nonNegative(*v);
}
std::int64_t atLeastOne(std::int64_t v) { return std::max<std::int64_t>(v, 1); }
std::optional<std::int64_t> atLeastOne(std::optional<std::int64_t> v) {
  if (!v) return std::nullopt;
  return atLeastOne(*v);
}

// A run counter never wraps, however long a stream lives.
void increment(std::int64_t& counter) {
  if (counter < std::numeric_limits<std::int64_t>::max()) ++counter;
}

double jitterTarget(double jitterP99Ms, std::uint64_t presentationStallCount, RecoveryState recoveryState) {
  if (presentationStallCount > 0 || recoveryState != RecoveryState::idle) return 120;
  if (jitterP99Ms >= 120) return 80;
  if (jitterP99Ms >= 80) return 64;
  if (jitterP99Ms >= 50) return 48;
  return 33;
}

}  // namespace

TavrinAwdlMediaController::Signal::Signal(const Parameters& p)
    : mediaPathProfile(p.mediaPathProfile),
      currentFrameRate(atLeastOne(p.currentFrameRate)),
      targetFrameRate(atLeastOne(p.targetFrameRate)),
      requestedFrameRateCeiling(atLeastOne(p.requestedFrameRateCeiling)),
      targetBitrateBps(atLeastOne(p.targetBitrateBps)),
      jitterP99Ms(nonNegative(p.jitterP99Ms)),
      frameCompletionLatencyP95Ms(nonNegative(p.frameCompletionLatencyP95Ms)),
      keyframeCompletionLatencyP95Ms(nonNegative(p.keyframeCompletionLatencyP95Ms)),
      pFrameCompletionLatencyP95Ms(nonNegative(p.pFrameCompletionLatencyP95Ms)),
      receiverPlayoutDelayTargetMs(nonNegative(p.receiverPlayoutDelayTargetMs)),
      latePFrameCount(p.latePFrameCount),
      missingFragmentTimeouts(p.missingFragmentTimeouts),
      forwardGapTimeouts(p.forwardGapTimeouts),
      lostFrameCount(p.lostFrameCount),
      discardedPacketCount(p.discardedPacketCount),
      reassemblyBacklogFrames(nonNegative(p.reassemblyBacklogFrames)),
      reassemblyBacklogBytes(nonNegative(p.reassemblyBacklogBytes)),
      decodeBacklogFrames(nonNegative(p.decodeBacklogFrames)),
      decodeSubmissionLimit(nonNegative(p.decodeSubmissionLimit)),
      inFlightDecodeSubmissions(nonNegative(p.inFlightDecodeSubmissions)),
      decodedFPS(nonNegative(p.decodedFPS)),
      receivedFPS(nonNegative(p.receivedFPS)),
      presentationBacklogFrames(nonNegative(p.presentationBacklogFrames)),
      presentationFillDeficitFrames(nonNegative(p.presentationFillDeficitFrames)),
      presentationUnderfillFrames(nonNegative(p.presentationUnderfillFrames)),
      presentationStallCount(p.presentationStallCount),
      displayTickNoFrameCount(p.displayTickNoFrameCount),
      pendingFrameNotReadyDisplayTickCount(p.pendingFrameNotReadyDisplayTickCount),
      fecRecoveredFragmentCount(p.fecRecoveredFragmentCount),
      recoveryState(p.recoveryState) {}

TavrinAwdlMediaController::Signal TavrinAwdlMediaController::Signal::fromFeedback(
    const tavrin::wire::ReceiverMediaFeedbackMessage& feedback, std::int64_t currentFrameRate,
    PathProfile mediaPathProfile, std::optional<std::int64_t> requestedFrameRateCeiling,
    std::optional<std::int64_t> targetBitrateBps) {
  const auto& f = feedback.fields();
  std::int64_t queueExcess = 0;
  if (f.presentationQueueDepth && f.presentationTargetFrames)
    queueExcess = std::max<std::int64_t>(*f.presentationQueueDepth - *f.presentationTargetFrames, 0);
  return Signal(Parameters{
      .mediaPathProfile = mediaPathProfile,
      .currentFrameRate = currentFrameRate,
      .targetFrameRate = f.targetFPS,
      .requestedFrameRateCeiling = requestedFrameRateCeiling,
      .targetBitrateBps = targetBitrateBps,
      .jitterP99Ms = f.receiverJitterP99Ms.value_or(0),
      .frameCompletionLatencyP95Ms = f.frameCompletionLatencyP95Ms,
      .keyframeCompletionLatencyP95Ms = f.keyframeCompletionLatencyP95Ms,
      .pFrameCompletionLatencyP95Ms = f.pFrameCompletionLatencyP95Ms,
      .receiverPlayoutDelayTargetMs = f.playoutDelayTargetMs,
      .latePFrameCount = f.latePFrameCount.value_or(0),
      .missingFragmentTimeouts = f.reassemblerMissingFragmentTimeouts.value_or(0),
      .forwardGapTimeouts = f.reassemblerForwardGapTimeouts.value_or(0),
      .lostFrameCount = f.lostFrameCount,
      .discardedPacketCount = f.discardedPacketCount,
      .reassemblyBacklogFrames = f.reassemblyBacklogFrames,
      .reassemblyBacklogBytes = f.reassemblyBacklogBytes,
      .decodeBacklogFrames = std::max({f.decodeBacklogFrames, f.decodeQueueDepth.value_or(0), std::int64_t{0}}),
      .decodeSubmissionLimit = f.decodeSubmissionLimit,
      .inFlightDecodeSubmissions = f.inFlightDecodeSubmissions,
      .decodedFPS = f.decodedFPS,
      .receivedFPS = f.receivedFPS,
      .presentationBacklogFrames = std::max(f.presentationBacklogFrames, queueExcess),
      .presentationFillDeficitFrames = f.presentationFillDeficitFrames.value_or(0),
      .presentationUnderfillFrames = f.presentationUnderfillFrames.value_or(0),
      .presentationStallCount = f.presentationStallCount.value_or(0),
      .displayTickNoFrameCount = f.displayTickNoFrameCount.value_or(0),
      .pendingFrameNotReadyDisplayTickCount = f.pendingFrameNotReadyDisplayTickCount.value_or(0),
      .fecRecoveredFragmentCount = f.fecRecoveredFragmentCount.value_or(0),
      .recoveryState = f.recoveryState,
  });
}

tavrin::media::TavrinStreamLatencyMode TavrinAwdlMediaController::fixedLatencyMode(
    tavrin::media::TavrinStreamLatencyMode requestedLatencyMode, PathProfile mediaPathProfile) {
  return mediaPathProfile == PathProfile::awdlRadio ? tavrin::media::TavrinStreamLatencyMode::balanced
                                                    : requestedLatencyMode;
}

std::int64_t TavrinAwdlMediaController::fixedDisplayTargetFrameRate(std::int64_t requestedFrameRate,
                                                                    PathProfile mediaPathProfile) {
  return mediaPathProfile == PathProfile::awdlRadio ? awdlRadioFrameRate : atLeastOne(requestedFrameRate);
}

double TavrinAwdlMediaController::continuityWindowMs(double latency, std::uint64_t latePFrameCount) {
  if (!(latency > 0)) return latePFrameCount > 0 ? 180 : baseContinuityWindowMs;
  return std::clamp(1.25 * latency + (latePFrameCount > 0 ? 40 : 0), baseContinuityWindowMs,
                    maximumContinuityWindowMs);
}

double TavrinAwdlMediaController::playoutDelayMs(double jitterP99Ms, std::uint64_t presentationStallCount,
                                                 RecoveryState recoveryState, bool hasRecentInteraction) {
  double target = jitterTarget(jitterP99Ms, presentationStallCount, recoveryState);
  if (hasRecentInteraction) target *= 0.85;
  return std::clamp(target, minimumPlayoutDelayMs, maximumPlayoutDelayMs);
}

double TavrinAwdlMediaController::videoToolboxDataRateWindowSeconds(std::int64_t targetFrameRate) {
  return targetFrameRate >= 90 ? 0.1 : 0.15;
}

std::int64_t TavrinAwdlMediaController::pacingBudgetBps(std::optional<std::int64_t> targetBitrateBps) {
  if (!targetBitrateBps) return defaultPacingBudgetBps;
  return std::min(atLeastOne(*targetBitrateBps), defaultPacingBudgetBps);
}

std::int64_t TavrinAwdlMediaController::keyframePacingBudgetBps(std::optional<std::int64_t> targetBitrateBps,
                                                                State state) {
  if (state == State::failed) return pacingBudgetBps(targetBitrateBps);
  if (!targetBitrateBps) return defaultKeyframePacingBudgetBps;
  return std::min(std::max(*targetBitrateBps, defaultPacingBudgetBps), defaultKeyframePacingBudgetBps);
}

std::int64_t TavrinAwdlMediaController::pFrameFECBlockSize(std::int64_t, std::int64_t, bool isLossModeActive) {
  return isLossModeActive ? 4 : 0;
}

TavrinAwdlMediaController::Trigger TavrinAwdlMediaController::classifyTrigger(const Signal& s) {
  if (s.mediaPathProfile != PathProfile::awdlRadio) return Trigger::nonAwdl;
  if (s.recoveryState == RecoveryState::startup || s.recoveryState == RecoveryState::postResizeAwaitingFirstFrame)
    return Trigger::startup;
  if (s.recoveryState != RecoveryState::idle || s.forwardGapTimeouts > 0) return Trigger::recovery;

  const std::int64_t frameRate = std::max(s.currentFrameRate, s.targetFrameRate);
  const double interval = 1000.0 / static_cast<double>(std::max<std::int64_t>(frameRate, 1));
  const std::uint64_t tickThreshold = frameRate < 60 ? 3 : static_cast<std::uint64_t>(frameRate / 20);

  const bool loss = s.lostFrameCount > 5 || s.discardedPacketCount > 5 ||
                    s.fecRecoveredFragmentCount < s.missingFragmentTimeouts;
  const bool reassembly =
      (s.keyframeCompletionLatencyP95Ms && *s.keyframeCompletionLatencyP95Ms >= std::max(120.0, 6 * interval)) ||
      s.reassemblyBacklogFrames > 7 || s.reassemblyBacklogBytes >= 2'000'000;
  const double budget = s.receiverPlayoutDelayTargetMs ? std::min(*s.receiverPlayoutDelayTargetMs, 120.0) : 33.0;
  const bool pFrameLatency =
      s.pFrameCompletionLatencyP95Ms.value_or(0) >= std::max({3 * interval, 50.0, budget + interval}) ||
      s.latePFrameCount >= 4;
  const bool saturated = s.decodeSubmissionLimit && *s.decodeSubmissionLimit > 0 &&
                         s.inFlightDecodeSubmissions.value_or(0) >= *s.decodeSubmissionLimit;
  const bool decode = s.decodeBacklogFrames >= 4 ||
                      (s.receivedFPS > 0 && s.decodedFPS < 0.85 * static_cast<double>(frameRate) &&
                       s.receivedFPS - s.decodedFPS >= 2.5 && saturated);
  const bool presentationBacklog = s.presentationBacklogFrames >= 4;

  if (loss) return Trigger::loss;
  if (reassembly) return Trigger::reassemblyBacklog;
  if (pFrameLatency) return Trigger::pFrameLatency;
  if (decode) return Trigger::decodePressure;
  if (presentationBacklog) return Trigger::presentationBacklog;
  if (s.presentationStallCount > 0 || s.displayTickNoFrameCount >= tickThreshold ||
      s.pendingFrameNotReadyDisplayTickCount >= tickThreshold)
    return Trigger::presentationUnderflow;
  if (s.presentationFillDeficitFrames >= 2) return Trigger::presentationFillDeficit;
  if (s.jitterP99Ms >= std::max(4 * interval, 60.0)) return Trigger::jitter;
  return Trigger::stable;
}

void TavrinAwdlMediaController::applyStressRule(const Signal& signal) {
  if (consecutiveStressSamples > 1 || state == State::recovering) state = State::stressed;
  if (consecutiveDemoteSamples >= 8) {
    state = State::demoted;
    currentResolutionScale = signal.currentFrameRate < 31 ? 0.75 : 1.0;
  } else if (consecutiveDemoteSamples >= 4) {
    state = State::demoted;
    currentResolutionScale = signal.currentFrameRate >= 31 ? 1.0 : std::min(0.875, currentResolutionScale);
  }
}

double TavrinAwdlMediaController::advancePlayoutDelay(Trigger trigger, const Signal& s) {
  const double target = jitterTarget(s.jitterP99Ms, s.presentationStallCount, s.recoveryState);
  const double interval = 1000.0 / static_cast<double>(std::max<std::int64_t>(s.currentFrameRate, 1));
  const double fill =
      s.presentationFillDeficitFrames > 0
          ? std::min(basePlayoutDelayMs +
                         static_cast<double>(std::min<std::int64_t>(s.presentationFillDeficitFrames, 4)) * interval,
                     stableMaximumPlayoutDelayMs)
          : basePlayoutDelayMs;
  if (trigger != Trigger::startup && trigger != Trigger::stable) {
    currentPlayoutDelayMs = std::min(std::max({currentPlayoutDelayMs, target, fill}), maximumPlayoutDelayMs);
  } else if (currentPlayoutDelayMs <= basePlayoutDelayMs) {
    currentPlayoutDelayMs = basePlayoutDelayMs;
  } else if (consecutiveStableSamples >= 3) {
    currentPlayoutDelayMs = std::max(currentPlayoutDelayMs - std::max(interval, 8.0), basePlayoutDelayMs);
  }
  const double cap = trigger == Trigger::stable ? stableMaximumPlayoutDelayMs : maximumPlayoutDelayMs;
  return std::min(std::max(currentPlayoutDelayMs, minimumPlayoutDelayMs), cap);
}

TavrinAwdlMediaController::Decision TavrinAwdlMediaController::update(const Signal& s) {
  if (s.mediaPathProfile != PathProfile::awdlRadio) {
    state = State::steady;
    consecutiveStressSamples = 0;
    increment(consecutiveStableSamples);
    consecutiveDemoteSamples = 0;
    currentPlayoutDelayMs = basePlayoutDelayMs;
    currentResolutionScale = 1.0;
    return makeDecision(s, Trigger::nonAwdl, basePlayoutDelayMs, false);
  }
  const Trigger trigger = classifyTrigger(s);
  switch (trigger) {
    case Trigger::startup:
      consecutiveStressSamples = consecutiveStableSamples = consecutiveDemoteSamples = 0;
      state = State::awaitingFirstFrame;
      break;
    case Trigger::stable:
      increment(consecutiveStableSamples);
      consecutiveStressSamples = consecutiveDemoteSamples = 0;
      if (consecutiveStableSamples >= 3) {
        state = State::steady;
        currentResolutionScale = 1.0;
      } else if (state == State::recovering || state == State::failed) {
        state = State::stressed;
      }
      break;
    case Trigger::recovery:
      consecutiveStressSamples = consecutiveStableSamples = consecutiveDemoteSamples = 0;
      state = s.recoveryState == RecoveryState::hardRecovery ? State::failed : State::recovering;
      break;
    case Trigger::presentationFillDeficit:
      consecutiveStableSamples = 0;
      increment(consecutiveStressSamples);
      consecutiveDemoteSamples = 0;
      applyStressRule(s);
      break;
    default:
      consecutiveStableSamples = 0;
      increment(consecutiveStressSamples);
      increment(consecutiveDemoteSamples);
      applyStressRule(s);
      break;
  }
  const bool quality = state == State::demoted && consecutiveDemoteSamples >= 8 && s.currentFrameRate < 31 &&
                       currentResolutionScale <= 0.751;
  const double playout = advancePlayoutDelay(trigger, s);
  return makeDecision(s, trigger, playout, quality);
}

TavrinAwdlMediaController::Decision TavrinAwdlMediaController::makeDecision(const Signal& s, Trigger trigger,
                                                                            double playoutDelay,
                                                                            bool qualityReductionAllowed) const {
  const bool onAwdl = s.mediaPathProfile == PathProfile::awdlRadio;
  const bool lossMode = state == State::awaitingFirstFrame || state == State::recovering || state == State::failed ||
                        trigger == Trigger::loss;
  Decision d;
  d.state = state;
  d.trigger = trigger;
  d.targetFrameRate = onAwdl ? awdlRadioFrameRate
                             : atLeastOne(s.requestedFrameRateCeiling.value_or(
                                   std::max(s.currentFrameRate, s.targetFrameRate)));
  d.resolutionScale = std::clamp(currentResolutionScale, 0.75, 1.0);
  d.hostPacingBudgetBps = pacingBudgetBps(s.targetBitrateBps);
  d.keyframePacingBudgetBps = keyframePacingBudgetBps(s.targetBitrateBps, state);
  d.pFramePacketBurst = pFramePacketBurst;
  d.keyframePacketBurst = keyframePacketBurst;
  d.pFrameFECBlockSize = lossMode ? 4 : 0;
  d.keyframeFECBlockSize = keyframeFECBlockSize();
  d.continuityWindowMs = continuityWindowMs(s.pFrameCompletionLatencyP95Ms.value_or(0), s.latePFrameCount);
  d.playoutDelayMs = playoutDelay;
  d.pacingHoldSeconds = pacingHoldSeconds;
  d.qualityReductionAllowed = qualityReductionAllowed;
  if (!onAwdl)
    d.selectedLever = Lever::observe;
  else if (state == State::awaitingFirstFrame || state == State::recovering || state == State::failed)
    d.selectedLever = Lever::recovery;
  else if (trigger == Trigger::recovery || trigger == Trigger::startup)
    d.selectedLever = Lever::recovery;
  else if (qualityReductionAllowed)
    d.selectedLever = Lever::quality;
  else if (d.resolutionScale < 1.0)
    d.selectedLever = Lever::resolution;
  else if (d.playoutDelayMs > basePlayoutDelayMs)
    d.selectedLever = Lever::playout;
  else if (trigger == Trigger::stable)
    d.selectedLever = Lever::observe;
  else
    d.selectedLever = Lever::pacing;
  return d;
}

}  // namespace tavrin::kit
