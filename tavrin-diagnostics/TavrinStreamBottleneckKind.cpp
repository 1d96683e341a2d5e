#include "tavrin-diagnostics/TavrinStreamBottleneckKind.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "tavrin-diagnostics/TavrinTransportPressure.hpp"
#include "tavrin-diagnostics/detail/Clamping.hpp"

namespace tavrin::diagnostics {

using detail::clampedAtZero;
using BottleneckKind = TavrinStreamBottleneckKind;

std::string_view displayName(BottleneckKind kind) {
  switch (kind) {
    case BottleneckKind::captureBound: return "Capture-bound";
    case BottleneckKind::encodeBound: return "Encode-bound";
    case BottleneckKind::hostCadenceLimited: return "Host source limited";
    case BottleneckKind::networkBound: return "Network-bound";
    case BottleneckKind::decodeBound: return "Decode-bound";
    case BottleneckKind::presentationBound: return "Presentation-bound";
    case BottleneckKind::mixed: return "Mixed";
    case BottleneckKind::unknown: return "Unknown";
  }
  return {};
}

std::string_view detailDescription(BottleneckKind kind) {
  switch (kind) {
    case BottleneckKind::captureBound: return "Host capture cadence is already below target.";
    case BottleneckKind::encodeBound: return "Capture is healthy, but host encode throughput is behind target.";
    case BottleneckKind::hostCadenceLimited:
      return "The host is capturing or encoding below the requested frame rate while transport pressure is not the "
             "primary limiter.";
    case BottleneckKind::networkBound: return "Transport pressure is dropping cadence before frames reach the client.";
    case BottleneckKind::decodeBound: return "Frames reach the client faster than the decoder can sustain.";
    case BottleneckKind::presentationBound:
      return "Decode keeps up, but the client render path is not presenting the newest frames at target cadence.";
    case BottleneckKind::mixed: return "More than one stage is limiting the stream at once.";
    case BottleneckKind::unknown: return "No single limiting stage is clear from the current telemetry.";
  }
  return {};
}

namespace {

/// The largest of three capture gaps as the classifier folds them: the next
/// value replaces the running one when the running one is not above it.
double foldGap(const std::optional<double>& a, const std::optional<double>& b, const std::optional<double>& c) {
  double running = a.value_or(0);
  for (double next : {b.value_or(0), c.value_or(0)}) {
    if (running <= next) running = next;
  }
  return running;
}

}  // namespace

BottleneckKind TavrinStreamBottleneck::classify(const std::optional<TavrinClientMetricsSnapshot>& snapshot) {
  if (!snapshot) return BottleneckKind::unknown;
  return classify(*snapshot);
}

BottleneckKind TavrinStreamBottleneck::classify(const TavrinClientMetricsSnapshot& s) {
  if (!s.hasHostMetrics) return BottleneckKind::unknown;

  const double T = s.hostTargetFrameRate > 0 ? static_cast<double>(s.hostTargetFrameRate) : 60.0;
  const double I = 1000.0 / T;
  const double submitTolerance = std::max(0.1 * T, 4.0);
  const double decodeTolerance = std::max(0.1 * T, 5.0);
  const double encodeSlack = std::max(0.08 * T, 4.0);
  const double staleFrameAge = std::max(1.5 * I, 20.0);

  const double enc = clampedAtZero(s.hostEncodedFPS);
  const double dec = clampedAtZero(s.decodedFPS);
  const double rcv = clampedAtZero(s.receivedFPS);
  const double sub = clampedAtZero(s.submittedFPS);
  const double uniq = clampedAtZero(s.uniqueSubmittedFPS);
  const double pres = clampedAtZero(s.clientPresentedFPS);
  const double capIn = clampedAtZero(s.hostCaptureIngressFPS);
  const double cap = clampedAtZero(s.hostCaptureFPS);
  const double att = clampedAtZero(s.hostEncodeAttemptFPS);
  const double budget = clampedAtZero(s.hostFrameBudgetMs);
  const double avgEnc = clampedAtZero(s.hostAverageEncodeMs);

  // Transport pressure. Pacer sleep alone never counts, nor do the send delays.
  const auto transport = TavrinTransportPressure::assess(TavrinTransportPressureSample({
      .queueBytes = s.hostSendQueueBytes.value_or(0),
      .queueStressBytes = 800'000,
      .packetBudgetUtilization = std::nullopt,
      .packetBudgetStressThreshold = std::nullopt,
      .packetPacerAverageSleepMs = s.hostPacketPacerAverageSleepMs.value_or(0),
      .packetPacerStressThresholdMs = 0.75,
      .sendStartDelayAverageMs = s.hostSendStartDelayAverageMs.value_or(0),
      .sendStartDelayStressThresholdMs = 2,
      .sendCompletionAverageMs = s.hostSendCompletionAverageMs.value_or(0),
      .sendCompletionStressThresholdMs = 12,
      .transportDropCount = s.hostTransportPressureDropCount(),
  }));
  const bool admissionActive = (s.hostTransportAdmissionSkips && *s.hostTransportAdmissionSkips != 0) ||
                               (s.hostTransportAdmissionActiveHoldMs && *s.hostTransportAdmissionActiveHoldMs > 0);
  const bool networkPressure = admissionActive || (transport.primaryStress() && !transport.isPacerOnlyStress());

  // Host source evidence.
  const auto belowTarget = [&](double rate) { return rate > 0 && rate < 0.9 * T; };
  const bool hostBelowTarget = belowTarget(capIn) || belowTarget(cap) || belowTarget(att);
  const bool captureLimited = belowTarget(capIn) || (belowTarget(cap) && att <= cap + 3);
  const double gapP99 = foldGap(s.hostCaptureDeliveredFrameGapP99Ms, s.hostCaptureWallClockGapP99Ms,
                                s.hostCaptureDisplayTimeGapP99Ms);
  const double gapWorst = foldGap(s.hostCaptureDeliveredFrameGapWorstMs, s.hostCaptureWallClockGapWorstMs,
                                  s.hostCaptureDisplayTimeGapWorstMs);
  const bool captureTimingIrregular =
      gapP99 >= std::max(35.0, 2 * I) || gapWorst >= std::max(60.0, 3 * I) ||
      (s.hostCaptureLongFrameGapCount && *s.hostCaptureLongFrameGapCount != 0) ||
      (s.hostCaptureVirtualDisplayTimingSuspect && *s.hostCaptureVirtualDisplayTimingSuspect);

  // Client evidence.
  const bool receiveBacklog = rcv > dec + decodeTolerance;
  const bool submitBacklog = sub >= 0.75 * T && sub > uniq + submitTolerance && s.pendingFrameCount > 0;
  const bool decodeKeepsUp = s.decodeHealthy && dec >= 0.75 * T && !receiveBacklog;
  const bool displayAtTarget = s.clientDisplayTickFPS >= T - 1 && dec >= T - 1 && s.clientDisplayLayerNotReadyCount == 0;
  const bool cadenceIrregular = s.clientWorstPresentationGapMs >= std::max(80.0, 3 * I) ||
                                s.clientFrameIntervalP99Ms >= std::max(40.0, 2 * I) ||
                                s.clientDisplayTickIntervalP99Ms >= std::max(40.0, 2 * I) || s.clientMissedVSyncCount != 0;
  const bool severePresentationStall = s.clientWorstPresentationGapMs >= std::max(180.0, 8 * I) ||
                                       s.clientFrameIntervalP99Ms >= std::max(100.0, 6 * I) ||
                                       s.clientDisplayTickIntervalP99Ms >= std::max(100.0, 6 * I);
  const bool decodedNotDisplayed = dec > uniq + submitTolerance || dec > sub + submitTolerance;
  const bool presentedLag = pres > 0 && std::max(uniq, sub) > pres + submitTolerance;
  const bool displayDrops =
      s.clientOverwrittenPendingFrames != 0 || s.clientLateFrameDrops != 0 || s.clientDisplayLayerNotReadyCount != 0;
  const bool staleFrames = s.clientPendingFrameAgeMs >= staleFrameAge;
  const bool repeatedFrames = s.clientRepeatedFrameCount != 0;

  // The stage tests, in case order.
  const bool captureBound = networkPressure && captureLimited;
  const bool encodeBound = (att > 0 && std::min(T, att) > enc + encodeSlack) ||
                           ((cap >= 0.9 * T || att >= 0.9 * T) && budget > 0 && avgEnc > 1.05 * budget);
  const bool hostCadenceLimited = !networkPressure && (hostBelowTarget || captureTimingIrregular);
  const bool networkBound = networkPressure;
  const bool decodeBound =
      (receiveBacklog && (rcv >= 0.75 * T || !s.decodeHealthy)) ||
      (!s.decodeHealthy && !networkPressure && enc >= 0.9 * T && std::max(rcv, dec) < 0.85 * T && !submitBacklog &&
       ((rcv == 0 && dec == 0) || std::fabs(rcv - dec) > decodeTolerance));
  const bool presentationBound =
      !hostCadenceLimited && !displayAtTarget &&
      (submitBacklog ||
       (decodeKeepsUp && (severePresentationStall ||
                          (decodedNotDisplayed && (displayDrops || staleFrames || cadenceIrregular)) ||
                          (presentedLag && (repeatedFrames || cadenceIrregular)) ||
                          (cadenceIrregular && sub < 0.97 * T))));

  const std::pair<bool, BottleneckKind> tests[] = {
      {captureBound, BottleneckKind::captureBound}, {encodeBound, BottleneckKind::encodeBound},
      {hostCadenceLimited, BottleneckKind::hostCadenceLimited}, {networkBound, BottleneckKind::networkBound},
      {decodeBound, BottleneckKind::decodeBound}, {presentationBound, BottleneckKind::presentationBound},
  };
  std::optional<BottleneckKind> found;
  for (const auto& [holds, kind] : tests) {
    if (!holds) continue;
    if (found) return BottleneckKind::mixed;
    found = kind;
  }
  return found.value_or(BottleneckKind::unknown);
}

TavrinStreamBottleneckKind TavrinClientMetricsSnapshot::bottleneckKind() const {
  return TavrinStreamBottleneck::classify(*this);
}

}  // namespace tavrin::diagnostics
