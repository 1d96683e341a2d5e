#include "tavrin-diagnostics/TavrinTransportPressure.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace tavrin::diagnostics {
namespace {

constexpr double pressureNaN = std::numeric_limits<double>::quiet_NaN();

TavrinTransportPressureAssessment assess(const std::function<void(TavrinTransportPressureSampleFields&)>& change) {
  TavrinTransportPressureSampleFields fields;
  change(fields);
  return TavrinTransportPressure::assess(TavrinTransportPressureSample(fields));
}

TEST(TavrinTransportPressureTests, ConstructorClampsAndKeepsTheBudgetThreshold) {
  TavrinTransportPressureSampleFields fields;
  fields.queueBytes = -5;
  fields.packetBudgetUtilization = -0.2;
  fields.packetBudgetStressThreshold = -1;
  fields.packetPacerAverageSleepMs = pressureNaN;
  fields.sendCompletionStressThresholdMs = -3;
  const TavrinTransportPressureSample sample(fields);
  EXPECT_EQ(sample.queueBytes, 0);
  EXPECT_EQ(sample.packetBudgetUtilization, 0.0);
  EXPECT_EQ(sample.packetBudgetStressThreshold, -1.0);
  EXPECT_EQ(sample.packetPacerAverageSleepMs, 0);
  EXPECT_EQ(sample.sendCompletionStressThresholdMs, 0);
  EXPECT_EQ(TavrinTransportPressureSample().queueStressBytes, std::numeric_limits<std::int64_t>::max());

  TavrinTransportPressureSampleFields withZero;
  withZero.packetBudgetUtilization = 0;
  EXPECT_NE(TavrinTransportPressureSample(withZero), TavrinTransportPressureSample());
}

TEST(TavrinTransportPressureTests, StressesAndVerdicts) {
  using Fields = TavrinTransportPressureSampleFields;
  struct Row {
    const char* name;
    std::function<void(Fields&)> change;
    TavrinTransportPressureAssessment expected;
    bool primary, pacerOnly, delayOnly;
  } rows[] = {
      {"defaults", [](Fields&) {}, {}, false, false, false},
      {"negative queue against zero threshold", [](Fields& f) { f.queueBytes = -5; f.queueStressBytes = 0; },
       {true, false, false, false, false}, true, false, false},
      {"queue at its threshold", [](Fields& f) { f.queueBytes = 800'000; f.queueStressBytes = 800'000; },
       {true, false, false, false, false}, true, false, false},
      {"queue below its threshold", [](Fields& f) { f.queueBytes = 799'999; f.queueStressBytes = 800'000; },
       {}, false, false, false},
      {"budget without threshold", [](Fields& f) { f.packetBudgetUtilization = 0.9; }, {}, false, false, false},
      {"budget at threshold", [](Fields& f) { f.packetBudgetUtilization = 0.9; f.packetBudgetStressThreshold = 0.9; },
       {false, true, false, false, false}, true, false, false},
      {"budget with NaN threshold", [](Fields& f) { f.packetBudgetUtilization = 5; f.packetBudgetStressThreshold = pressureNaN; },
       {}, false, false, false},
      {"pacer alone", [](Fields& f) { f.packetPacerAverageSleepMs = 0.75; f.packetPacerStressThresholdMs = 0.75; },
       {false, false, true, false, false}, true, true, false},
      {"pacer and a drop",
       [](Fields& f) { f.packetPacerAverageSleepMs = 0.75; f.packetPacerStressThresholdMs = 0.75; f.transportDropCount = 1; },
       {false, false, true, true, false}, true, false, false},
      {"pacer and a delay",
       [](Fields& f) {
         f.packetPacerAverageSleepMs = 1; f.packetPacerStressThresholdMs = 0.75;
         f.sendStartDelayAverageMs = 2; f.sendStartDelayStressThresholdMs = 2;
       },
       {false, false, true, false, true}, true, true, false},
      {"start delay alone", [](Fields& f) { f.sendStartDelayAverageMs = 2; f.sendStartDelayStressThresholdMs = 2; },
       {false, false, false, false, true}, false, false, true},
      {"completion delay and a queue",
       [](Fields& f) {
         f.sendCompletionAverageMs = 12; f.sendCompletionStressThresholdMs = 12; f.queueBytes = 1; f.queueStressBytes = 1;
       },
       {true, false, false, false, true}, true, false, false},
      {"NaN pacer sleep against the default threshold", [](Fields& f) { f.packetPacerAverageSleepMs = pressureNaN; }, {},
       false, false, false},
      {"NaN pacer sleep against a zero threshold",
       [](Fields& f) { f.packetPacerAverageSleepMs = pressureNaN; f.packetPacerStressThresholdMs = 0; },
       {false, false, true, false, false}, true, true, false},
      {"infinite pacer sleep reaches the default threshold",
       [](Fields& f) { f.packetPacerAverageSleepMs = std::numeric_limits<double>::infinity(); },
       {false, false, true, false, false}, true, true, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto result = assess(row.change);
    EXPECT_EQ(result, row.expected);
    EXPECT_EQ(result.primaryStress(), row.primary);
    EXPECT_EQ(result.isPacerOnlyStress(), row.pacerOnly);
    EXPECT_EQ(result.isDelayOnlyBurst(), row.delayOnly);
  }
}

}  // namespace
}  // namespace tavrin::diagnostics
