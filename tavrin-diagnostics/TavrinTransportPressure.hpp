// Whether a host's send path is under stress: one reading of the send queue,
// the packet budget, the pacer and the send delays, each beside the limit
// from which it counts as stressed, judged into five stresses and three
// derived verdicts. A pure function of the reading.
//
//   TavrinTransportPressureSampleFields reading;
//   reading.queueBytes = 900'000;
//   reading.queueStressBytes = 800'000;
//   TavrinTransportPressure::assess(TavrinTransportPressureSample(reading)).primaryStress();  // true
#pragma once

#include <cstdint>
#include <limits>
#include <optional>

namespace tavrin::diagnostics {

/// The reading as handed to the sample's constructor, with its defaults.
struct TavrinTransportPressureSampleFields {
  std::int64_t queueBytes = 0;
  std::int64_t queueStressBytes = std::numeric_limits<std::int64_t>::max();
  std::optional<double> packetBudgetUtilization;
  std::optional<double> packetBudgetStressThreshold;
  double packetPacerAverageSleepMs = 0;
  double packetPacerStressThresholdMs = std::numeric_limits<double>::max();
  double sendStartDelayAverageMs = 0;
  double sendStartDelayStressThresholdMs = std::numeric_limits<double>::max();
  double sendCompletionAverageMs = 0;
  double sendCompletionStressThresholdMs = std::numeric_limits<double>::max();
  std::uint64_t transportDropCount = 0;

  friend bool operator==(const TavrinTransportPressureSampleFields&,
                         const TavrinTransportPressureSampleFields&) = default;
};

/// One reading. The constructor stores queue sizes that are not positive as
/// 0, a present utilization that is negative or not a number as 0, and the
/// pacer and delay figures and thresholds as 0 when negative or not a number;
/// the budget threshold is stored as given.
struct TavrinTransportPressureSample : TavrinTransportPressureSampleFields {
  explicit TavrinTransportPressureSample(TavrinTransportPressureSampleFields fields = {});
  friend bool operator==(const TavrinTransportPressureSample&, const TavrinTransportPressureSample&) = default;
};

struct TavrinTransportPressureAssessment {
  bool queueStress = false;
  bool packetBudgetStress = false;
  bool packetPacerStress = false;
  bool transportDropStress = false;
  bool advisoryDelayStress = false;

  /// Queue, budget, pacer or drop stress; the advisory delay never counts.
  [[nodiscard]] bool primaryStress() const {
    return queueStress || packetBudgetStress || packetPacerStress || transportDropStress;
  }
  /// Pacer stress with no queue, budget or drop stress.
  [[nodiscard]] bool isPacerOnlyStress() const {
    return packetPacerStress && !queueStress && !packetBudgetStress && !transportDropStress;
  }
  /// Advisory delay stress with no primary stress.
  [[nodiscard]] bool isDelayOnlyBurst() const { return advisoryDelayStress && !primaryStress(); }

  friend bool operator==(const TavrinTransportPressureAssessment&,
                         const TavrinTransportPressureAssessment&) = default;
};

namespace TavrinTransportPressure {

/// Each stress holds when its reading reaches its threshold (inclusive).
[[nodiscard]] TavrinTransportPressureAssessment assess(const TavrinTransportPressureSample& sample);

}  // namespace TavrinTransportPressure

}  // namespace tavrin::diagnostics
