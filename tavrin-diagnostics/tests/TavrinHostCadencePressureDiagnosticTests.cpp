#include "tavrin-diagnostics/TavrinHostCadencePressureDiagnostic.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace tavrin::diagnostics {
namespace {

using Fields = TavrinHostCadencePressureDiagnosticSampleFields;
using Kind = TavrinHostCadencePressureDiagnosticKind;
using Diagnostic = std::optional<TavrinHostCadencePressureDiagnostic>;

constexpr double cadenceNaN = std::numeric_limits<double>::quiet_NaN();

/// Target 60, the screen at 30 callbacks and 30 encoded frames, clean transport.
Fields screenDeficit() {
  Fields f;
  f.targetFPS = 60;
  f.rawScreenCallbackFPS = 30;
  f.encodedFPS = 30;
  return f;
}

TEST(TavrinHostCadencePressureDiagnosticTests, Decisions) {
  const auto deficit = [](bool reportable) { return Diagnostic(TavrinHostCadencePressureDiagnostic{Kind::captureCadenceDeficit, reportable}); };
  const auto kind = [](Kind k) { return Diagnostic(TavrinHostCadencePressureDiagnostic{k, false}); };
  struct Row {
    const char* name;
    std::function<void(Fields&)> change;
    Diagnostic expected;
  } rows[] = {
      {"screen deficit without display rates", [](Fields&) {}, deficit(false)},
      {"reportable with a 60 Hz display over 5 s",
       [](Fields& f) { f.displayRefreshRate = 60; f.sampleDurationSeconds = 5; }, deficit(true)},
      {"not reportable over 1.5 s", [](Fields& f) { f.displayRefreshRate = 60; f.sampleDurationSeconds = 1.5; },
       deficit(false)},
      {"reportable at exactly 2 s", [](Fields& f) { f.displayRefreshRate = 60; f.sampleDurationSeconds = 2.0; },
       deficit(true)},
      {"a 50 Hz display caps the target", [](Fields& f) { f.displayRefreshRate = 50; f.sampleDurationSeconds = 5; },
       deficit(false)},
      {"a virtual display alone allows the target",
       [](Fields& f) { f.virtualDisplayRefreshRate = 60.0; f.sampleDurationSeconds = 5; }, deficit(true)},
      {"a slow minimum interval keeps it unreportable",
       [](Fields& f) { f.displayRefreshRate = 60; f.minimumFrameIntervalRate = 30; f.sampleDurationSeconds = 5; },
       std::nullopt},
      {"one admission skip suppresses", [](Fields& f) { f.transportAdmissionSkips = 1; }, std::nullopt},
      {"admission hold suppresses", [](Fields& f) { f.transportAdmissionActiveHoldMs = 0.1; }, std::nullopt},
      {"800,000 queued bytes suppress", [](Fields& f) { f.queueBytes = 800'000; }, std::nullopt},
      {"799,999 queued bytes do not", [](Fields& f) { f.queueBytes = 799'999; }, deficit(false)},
      {"a transport drop suppresses", [](Fields& f) { f.transportDropCount = 1; }, std::nullopt},
      {"a negative admission hold counts as none", [](Fields& f) { f.transportAdmissionActiveHoldMs = -3; },
       deficit(false)},
      {"idle frames explain a short screen",
       [](Fields& f) {
         f.rawScreenCallbackFPS = 50; f.completeFrameFPS = 20; f.encodedFPS = 20;
         f.idleFrameCount = 150; f.sampleDurationSeconds = 5;
       },
       std::nullopt},
      {"without idle figures the short screen is a deficit",
       [](Fields& f) { f.rawScreenCallbackFPS = 50; f.completeFrameFPS = 20; f.encodedFPS = 20; }, deficit(false)},
      {"capture admission pressure",
       [](Fields& f) {
         f.rawScreenCallbackFPS = 60; f.completeFrameFPS = 60; f.encodedFPS = 30; f.encodeAttemptFPS = 30;
         f.captureAdmissionDrops = 12;
       },
       kind(Kind::captureAdmissionPressure)},
      {"encode attempt deficit",
       [](Fields& f) { f.rawScreenCallbackFPS = 60; f.completeFrameFPS = 60; f.encodedFPS = 30; f.encodeAttemptFPS = 30; },
       kind(Kind::encodeAttemptDeficit)},
      {"encode at 17.4 ms is within 1.05 x 16.6",
       [](Fields& f) {
         f.rawScreenCallbackFPS = 60; f.encodedFPS = 30; f.frameBudgetMs = 16.6; f.averageEncodeMs = 17.4;
       },
       std::nullopt},
      {"encode at 17.5 ms is over budget",
       [](Fields& f) {
         f.rawScreenCallbackFPS = 60; f.encodedFPS = 30; f.frameBudgetMs = 16.6; f.averageEncodeMs = 17.5;
       },
       kind(Kind::encodeOverBudget)},
      {"ingress short of target",
       [](Fields& f) { f.rawScreenCallbackFPS.reset(); f.captureIngressFPS = 40; f.encodedFPS = 30; f.completeFrameFPS = 45; },
       deficit(false)},
      {"capture short of target",
       [](Fields& f) { f.rawScreenCallbackFPS.reset(); f.captureFPS = 40; f.encodedFPS = 30; }, deficit(false)},
      {"nothing measured at the source",
       [](Fields& f) { f.rawScreenCallbackFPS.reset(); f.encodedFPS = 30; }, std::nullopt},
      {"a full screen with a short encode and nothing else", [](Fields& f) { f.rawScreenCallbackFPS = 60; },
       std::nullopt},
      {"target 0 behaves as 1 frame per second", [](Fields& f) { f.targetFPS = 0; }, std::nullopt},
      {"NaN encoded rate counts as 0", [](Fields& f) { f.encodedFPS = cadenceNaN; }, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto fields = screenDeficit();
    row.change(fields);
    EXPECT_EQ(tavrinHostCadencePressureDiagnostic(TavrinHostCadencePressureDiagnosticSample(fields)), row.expected);
  }
  EXPECT_EQ(tavrinHostCadencePressureDiagnostic(std::nullopt), std::nullopt);
}

TEST(TavrinHostCadencePressureDiagnosticTests, SampleNormalisesFiveFields) {
  Fields f;
  f.queueBytes = -9;
  f.sendStartDelayAverageMs = -1;
  f.sendCompletionAverageMs = cadenceNaN;
  f.packetPacerAverageSleepMs = -2;
  f.transportAdmissionActiveHoldMs = cadenceNaN;
  f.averageEncodeMs = -4;
  const TavrinHostCadencePressureDiagnosticSample sample(f);
  EXPECT_EQ(sample.queueBytes, 0);
  EXPECT_EQ(sample.sendStartDelayAverageMs, 0);
  EXPECT_EQ(sample.sendCompletionAverageMs, 0);
  EXPECT_EQ(sample.packetPacerAverageSleepMs, 0);
  EXPECT_EQ(sample.transportAdmissionActiveHoldMs, 0);
  EXPECT_EQ(sample.averageEncodeMs, -4.0);
}

TEST(TavrinHostCadencePressureDiagnosticTests, KindsAndLabels) {
  EXPECT_EQ(logLabel(Kind::captureAdmissionPressure), "capture-admission pressure");
  EXPECT_EQ(logLabel(Kind::encodeAttemptDeficit), "encode-attempt deficit");
  EXPECT_EQ(logLabel(Kind::encodeOverBudget), "encode over-budget");
  EXPECT_EQ(logLabel(Kind::captureCadenceDeficit), "capture cadence deficit");
  EXPECT_EQ(fromRawValue<Kind>("encodeOverBudget"), Kind::encodeOverBudget);
  EXPECT_EQ(fromRawValue<Kind>("capture cadence deficit"), std::nullopt);
  EXPECT_EQ(std::hash<Kind>{}(Kind::encodeOverBudget), std::hash<std::string_view>{}("encodeOverBudget"));
}

}  // namespace
}  // namespace tavrin::diagnostics
