#include "tavrin-diagnostics/TavrinHostCadencePressureDiagnostic.hpp"

#include <algorithm>
#include <limits>

#include "tavrin-diagnostics/detail/Clamping.hpp"

namespace tavrin::diagnostics {

using detail::clampedAtZero;

std::uint64_t tavrinSaturatingSum(std::span<const std::uint64_t> values) {
  std::uint64_t sum = 0;
  for (auto value : values) {
    if (value > std::numeric_limits<std::uint64_t>::max() - sum) return std::numeric_limits<std::uint64_t>::max();
    sum += value;
  }
  return sum;
}

std::uint64_t tavrinSaturatingSum(std::initializer_list<std::uint64_t> values) {
  return tavrinSaturatingSum(std::span<const std::uint64_t>(values.begin(), values.size()));
}

std::uint64_t TavrinHostQueuedUnreliableDropCounts::total() const {
  return tavrinSaturatingSum({deadlineExpired, queueLimit, superseded, unsupportedTransport, closed});
}

TavrinHostCadencePressureDiagnosticSample::TavrinHostCadencePressureDiagnosticSample(
    TavrinHostCadencePressureDiagnosticSampleFields fields)
    : TavrinHostCadencePressureDiagnosticSampleFields(std::move(fields)) {
  queueBytes = std::max<std::int64_t>(queueBytes, 0);
  sendStartDelayAverageMs = clampedAtZero(sendStartDelayAverageMs);
  sendCompletionAverageMs = clampedAtZero(sendCompletionAverageMs);
  packetPacerAverageSleepMs = clampedAtZero(packetPacerAverageSleepMs);
  transportAdmissionActiveHoldMs = clampedAtZero(transportAdmissionActiveHoldMs);
}

std::string_view logLabel(TavrinHostCadencePressureDiagnosticKind kind) {
  switch (kind) {
    case TavrinHostCadencePressureDiagnosticKind::captureAdmissionPressure: return "capture-admission pressure";
    case TavrinHostCadencePressureDiagnosticKind::encodeAttemptDeficit: return "encode-attempt deficit";
    case TavrinHostCadencePressureDiagnosticKind::encodeOverBudget: return "encode over-budget";
    case TavrinHostCadencePressureDiagnosticKind::captureCadenceDeficit: return "capture cadence deficit";
  }
  return {};
}

namespace {

using Kind = TavrinHostCadencePressureDiagnosticKind;

/// The positive values among the display, virtual display and minimum-interval rates.
template <typename Visit>
void forEachPositiveRate(const TavrinHostCadencePressureDiagnosticSample& sample, Visit visit) {
  if (sample.displayRefreshRate && *sample.displayRefreshRate > 0)
    visit(static_cast<double>(*sample.displayRefreshRate));
  if (sample.virtualDisplayRefreshRate && *sample.virtualDisplayRefreshRate > 0)
    visit(*sample.virtualDisplayRefreshRate);
  if (sample.minimumFrameIntervalRate && *sample.minimumFrameIntervalRate > 0)
    visit(static_cast<double>(*sample.minimumFrameIntervalRate));
}

}  // namespace

std::optional<TavrinHostCadencePressureDiagnostic> tavrinHostCadencePressureDiagnostic(
    const std::optional<TavrinHostCadencePressureDiagnosticSample>& maybeSample) {
  if (!maybeSample) return std::nullopt;
  const auto& s = *maybeSample;

  const double target = std::max(static_cast<double>(s.targetFPS), 1.0);
  std::optional<double> smallestRate;
  forEachPositiveRate(s, [&](double rate) { smallestRate = smallestRate ? std::min(*smallestRate, rate) : rate; });
  const double cap = smallestRate.value_or(target);
  const double expected = std::min(cap, target);

  const double ingress = clampedAtZero(s.captureIngressFPS);
  const double capture = clampedAtZero(s.captureFPS);
  const double raw = clampedAtZero(s.rawScreenCallbackFPS);
  const double complete = clampedAtZero(s.completeFrameFPS);
  const double attempt = clampedAtZero(s.encodeAttemptFPS);
  const double observed = clampedAtZero(s.observedSCKFPS ? *s.observedSCKFPS : complete);
  const double budget = clampedAtZero(s.frameBudgetMs);
  const double encodeMs = clampedAtZero(s.averageEncodeMs);
  const double encoded = clampedAtZero(s.encodedFPS);
  const double tolerance = std::max(0.08 * expected, 4.0);

  bool idleExplained = false;
  if (s.idleFrameCount && s.sampleDurationSeconds && *s.sampleDurationSeconds > 0) {
    const double idleRate = static_cast<double>(*s.idleFrameCount) / *s.sampleDurationSeconds;
    idleExplained = raw >= std::max(15.0, 0.25 * expected) && idleRate >= std::max(8.0, 0.1 * expected) &&
                    idleRate >= std::max(observed, 0.5 * raw) && observed + idleRate >= 0.8 * raw;
  }

  const bool hasDisplayRate = (s.displayRefreshRate && *s.displayRefreshRate > 0) ||
                              (s.virtualDisplayRefreshRate && *s.virtualDisplayRefreshRate > 0);
  bool everyRateReachesTarget = true;
  forEachPositiveRate(s, [&](double rate) {
    if (!(rate + tolerance >= target)) everyRateReachesTarget = false;
  });
  const bool displayAllowsTarget = hasDisplayRate && everyRateReachesTarget;

  bool sourceMeetsExpected = true;
  if (raw > 0) {
    sourceMeetsExpected = raw + tolerance >= expected;
  } else if (ingress > 0 && ingress + tolerance < expected) {
    sourceMeetsExpected = false;
  } else if (capture > 0) {
    sourceMeetsExpected = capture + tolerance >= expected;
  }

  const double delivered = complete > 0 && complete < expected ? complete : expected;
  const bool deliveryOutrunsEncode = encoded > 0 && delivered > encoded + tolerance;

  if (s.transportAdmissionSkips != 0 || s.transportAdmissionActiveHoldMs > 0 || s.queueBytes > 799'999 ||
      s.transportDropCount != 0)
    return std::nullopt;

  if (raw > 0 && !idleExplained && expected > raw + tolerance && encoded > 0 && expected > encoded + tolerance) {
    const bool reportable = displayAllowsTarget && s.sampleDurationSeconds && *s.sampleDurationSeconds >= 2.0;
    return TavrinHostCadencePressureDiagnostic{Kind::captureCadenceDeficit, reportable};
  }
  if (!deliveryOutrunsEncode) return std::nullopt;
  if (sourceMeetsExpected) {
    if (s.captureAdmissionDrops != 0 && attempt > 0 && delivered > attempt + tolerance)
      return TavrinHostCadencePressureDiagnostic{Kind::captureAdmissionPressure, false};
    if (attempt > 0 && delivered > attempt + tolerance)
      return TavrinHostCadencePressureDiagnostic{Kind::encodeAttemptDeficit, false};
    if (budget > 0 && encodeMs > 1.05 * budget) return TavrinHostCadencePressureDiagnostic{Kind::encodeOverBudget, false};
  }
  if (raw > 0) return std::nullopt;
  if (ingress > 0 && expected > ingress + tolerance)
    return TavrinHostCadencePressureDiagnostic{Kind::captureCadenceDeficit, false};
  if (capture > 0 && expected > capture + tolerance)
    return TavrinHostCadencePressureDiagnostic{Kind::captureCadenceDeficit, false};
  return std::nullopt;
}

}  // namespace tavrin::diagnostics
