#include "tavrin-diagnostics/TavrinTransportPressure.hpp"

#include <algorithm>

#include "tavrin-diagnostics/detail/Clamping.hpp"

namespace tavrin::diagnostics {

using detail::clampedAtZero;

TavrinTransportPressureSample::TavrinTransportPressureSample(TavrinTransportPressureSampleFields fields)
    : TavrinTransportPressureSampleFields(std::move(fields)) {
  queueBytes = std::max<std::int64_t>(queueBytes, 0);
  queueStressBytes = std::max<std::int64_t>(queueStressBytes, 0);
  if (packetBudgetUtilization) packetBudgetUtilization = clampedAtZero(*packetBudgetUtilization);
  packetPacerAverageSleepMs = clampedAtZero(packetPacerAverageSleepMs);
  packetPacerStressThresholdMs = clampedAtZero(packetPacerStressThresholdMs);
  sendStartDelayAverageMs = clampedAtZero(sendStartDelayAverageMs);
  sendStartDelayStressThresholdMs = clampedAtZero(sendStartDelayStressThresholdMs);
  sendCompletionAverageMs = clampedAtZero(sendCompletionAverageMs);
  sendCompletionStressThresholdMs = clampedAtZero(sendCompletionStressThresholdMs);
}

TavrinTransportPressureAssessment TavrinTransportPressure::assess(const TavrinTransportPressureSample& sample) {
  TavrinTransportPressureAssessment a;
  a.queueStress = sample.queueBytes >= sample.queueStressBytes;
  a.packetBudgetStress = sample.packetBudgetUtilization && sample.packetBudgetStressThreshold &&
                         *sample.packetBudgetUtilization >= *sample.packetBudgetStressThreshold;
  a.packetPacerStress = sample.packetPacerAverageSleepMs >= sample.packetPacerStressThresholdMs;
  a.transportDropStress = sample.transportDropCount != 0;
  a.advisoryDelayStress = sample.sendStartDelayAverageMs >= sample.sendStartDelayStressThresholdMs ||
                          sample.sendCompletionAverageMs >= sample.sendCompletionStressThresholdMs;
  return a;
}

}  // namespace tavrin::diagnostics
