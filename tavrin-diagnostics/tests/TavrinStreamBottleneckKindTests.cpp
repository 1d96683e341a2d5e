#include "tavrin-diagnostics/TavrinStreamBottleneckKind.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace tavrin::diagnostics {
namespace {

using Kind = TavrinStreamBottleneckKind;
using Snapshot = TavrinClientMetricsSnapshot;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

/// Target 60, every client and host rate at 60, a healthy decoder, everything else 0 or absent.
Snapshot baseline() {
  TavrinClientMetricsSnapshotArguments a;
  a.decodedFPS = a.receivedFPS = a.clientDisplayTickFPS = a.clientSubmitAttemptFPS = a.clientLayerAcceptedFPS =
      a.clientPresentedFPS = a.submittedFPS = a.uniqueSubmittedFPS = a.hostEncodedFPS = 60;
  a.hostCaptureIngressFPS = a.hostCaptureFPS = a.hostEncodeAttemptFPS = 60.0;
  a.hostTargetFrameRate = 60;
  a.decodeHealthy = true;
  a.hasHostMetrics = true;
  return Snapshot(a);
}

TEST(TavrinStreamBottleneckKindTests, Classification) {
  struct Row {
    const char* name;
    std::function<void(Snapshot&)> change;
    Kind expected;
  } rows[] = {
      {"baseline", [](Snapshot&) {}, Kind::unknown},
      {"no host metrics, whatever the pressure",
       [](Snapshot& s) { s.hasHostMetrics = false; s.hostSendQueueBytes = 5'000'000; s.hostStalePacketDrops = 9; },
       Kind::unknown},
      {"target 0 behaves as 60", [](Snapshot& s) { s.hostTargetFrameRate = 0; }, Kind::unknown},
      {"target -5 behaves as 60", [](Snapshot& s) { s.hostTargetFrameRate = -5; s.hostCaptureIngressFPS = 53.99; },
       Kind::hostCadenceLimited},
      {"one transport drop", [](Snapshot& s) { s.hostStalePacketDrops = 1; }, Kind::networkBound},
      {"a queued unreliable drop", [](Snapshot& s) { s.hostQueuedUnreliableDropCounts = TavrinHostQueuedUnreliableDropCounts{0, 0, 0, 0, 1}; },
       Kind::networkBound},
      {"800,000 queued bytes", [](Snapshot& s) { s.hostSendQueueBytes = 800'000; }, Kind::networkBound},
      {"799,999 queued bytes", [](Snapshot& s) { s.hostSendQueueBytes = 799'999; }, Kind::unknown},
      {"an admission skip", [](Snapshot& s) { s.hostTransportAdmissionSkips = 1; }, Kind::networkBound},
      {"admission hold", [](Snapshot& s) { s.hostTransportAdmissionActiveHoldMs = 0.1; }, Kind::networkBound},
      {"no skips and no hold",
       [](Snapshot& s) { s.hostTransportAdmissionSkips = 0; s.hostTransportAdmissionActiveHoldMs = 0.0; }, Kind::unknown},
      {"pacer sleep alone", [](Snapshot& s) { s.hostPacketPacerAverageSleepMs = 0.75; }, Kind::unknown},
      {"pacer sleep with a drop", [](Snapshot& s) { s.hostPacketPacerAverageSleepMs = 0.75; s.hostSenderLocalDeadlineDrops = 1; },
       Kind::networkBound},
      {"send start delay alone", [](Snapshot& s) { s.hostSendStartDelayAverageMs = 3.0; }, Kind::unknown},
      {"send completion alone", [](Snapshot& s) { s.hostSendCompletionAverageMs = 15.0; }, Kind::unknown},
      {"ingress at 53.99", [](Snapshot& s) { s.hostCaptureIngressFPS = 53.99; }, Kind::hostCadenceLimited},
      {"ingress at 54", [](Snapshot& s) { s.hostCaptureIngressFPS = 54.0; }, Kind::unknown},
      {"ingress 30 under network pressure", [](Snapshot& s) { s.hostCaptureIngressFPS = 30.0; s.hostStalePacketDrops = 1; },
       Kind::mixed},
      {"capture 30, attempts 33, network pressure",
       [](Snapshot& s) { s.hostCaptureFPS = 30.0; s.hostEncodeAttemptFPS = 33.0; s.hostStalePacketDrops = 1; }, Kind::mixed},
      {"capture 30, attempts 33.5, network pressure",
       [](Snapshot& s) { s.hostCaptureFPS = 30.0; s.hostEncodeAttemptFPS = 33.5; s.hostStalePacketDrops = 1; },
       Kind::networkBound},
      {"encoded 55.2 (slack 4.8)", [](Snapshot& s) { s.hostEncodedFPS = 55.2; }, Kind::unknown},
      {"encoded 55.1", [](Snapshot& s) { s.hostEncodedFPS = 55.1; }, Kind::encodeBound},
      {"encode over a 10 ms budget", [](Snapshot& s) { s.hostFrameBudgetMs = 10.0; s.hostAverageEncodeMs = 10.6; },
       Kind::encodeBound},
      {"encode over budget with capture and attempts at 30",
       [](Snapshot& s) {
         s.hostFrameBudgetMs = 10.0; s.hostAverageEncodeMs = 10.6; s.hostCaptureFPS = 30.0; s.hostEncodeAttemptFPS = 30.0;
       },
       Kind::hostCadenceLimited},
      {"decoded 54 of 60 received (tolerance 6)", [](Snapshot& s) { s.decodedFPS = 54; }, Kind::unknown},
      {"decoded 53.9 of 60 received", [](Snapshot& s) { s.decodedFPS = 53.9; }, Kind::decodeBound},
      {"received 40, decoded 20, healthy decoder", [](Snapshot& s) { s.receivedFPS = 40; s.decodedFPS = 20; }, Kind::unknown},
      {"received 40, decoded 20, unhealthy decoder",
       [](Snapshot& s) { s.receivedFPS = 40; s.decodedFPS = 20; s.decodeHealthy = false; }, Kind::decodeBound},
      {"nothing received or decoded, unhealthy decoder",
       [](Snapshot& s) { s.receivedFPS = 0; s.decodedFPS = 0; s.decodeHealthy = false; }, Kind::decodeBound},
      {"the same with the host encoding at 50",
       [](Snapshot& s) {
         s.receivedFPS = 0; s.decodedFPS = 0; s.decodeHealthy = false; s.hostEncodedFPS = 50; s.hostEncodeAttemptFPS = 50.0;
       },
       Kind::hostCadenceLimited},
      {"missed vsyncs, display tick 58, submitted 60",
       [](Snapshot& s) { s.clientMissedVSyncCount = 2; s.clientDisplayTickFPS = 58; }, Kind::unknown},
      {"missed vsyncs, display tick 58, submitted 57",
       [](Snapshot& s) {
         s.clientMissedVSyncCount = 2; s.clientDisplayTickFPS = 58; s.submittedFPS = 57; s.uniqueSubmittedFPS = 57;
       },
       Kind::presentationBound},
      {"frame interval p99 100 ms, display tick 58",
       [](Snapshot& s) { s.clientFrameIntervalP99Ms = 100; s.clientDisplayTickFPS = 58; }, Kind::presentationBound},
      {"frame interval p99 100 ms, display at target", [](Snapshot& s) { s.clientFrameIntervalP99Ms = 100; }, Kind::unknown},
      {"submit backlog", [](Snapshot& s) { s.uniqueSubmittedFPS = 40; s.pendingFrameCount = 2; s.clientDisplayTickFPS = 50; },
       Kind::presentationBound},
      {"capture gap p99 35 ms", [](Snapshot& s) { s.hostCaptureWallClockGapP99Ms = 35.0; }, Kind::hostCadenceLimited},
      {"capture gap p99 34.9 ms", [](Snapshot& s) { s.hostCaptureWallClockGapP99Ms = 34.9; }, Kind::unknown},
      {"capture gap worst 60 ms", [](Snapshot& s) { s.hostCaptureDisplayTimeGapWorstMs = 60.0; }, Kind::hostCadenceLimited},
      {"target 24, gap p99 80 ms", [](Snapshot& s) { s.hostTargetFrameRate = 24; s.hostCaptureDeliveredFrameGapP99Ms = 80.0; },
       Kind::unknown},
      {"target 24, gap p99 84 ms", [](Snapshot& s) { s.hostTargetFrameRate = 24; s.hostCaptureDeliveredFrameGapP99Ms = 84.0; },
       Kind::hostCadenceLimited},
      {"a long capture gap", [](Snapshot& s) { s.hostCaptureLongFrameGapCount = 1; }, Kind::hostCadenceLimited},
      {"virtual display timing suspect", [](Snapshot& s) { s.hostCaptureVirtualDisplayTimingSuspect = true; },
       Kind::hostCadenceLimited},
      {"virtual display timing not suspect", [](Snapshot& s) { s.hostCaptureVirtualDisplayTimingSuspect = false; },
       Kind::unknown},
      {"NaN display tick is never at target",
       [](Snapshot& s) {
         s.clientDisplayTickFPS = nan; s.clientMissedVSyncCount = 1; s.submittedFPS = 57; s.uniqueSubmittedFPS = 57;
       },
       Kind::presentationBound},
      {"the same with the display at target",
       [](Snapshot& s) { s.clientMissedVSyncCount = 1; s.submittedFPS = 57; s.uniqueSubmittedFPS = 57; }, Kind::unknown},
      {"a NaN first gap p99 fails the whole fold",
       [](Snapshot& s) { s.hostCaptureDeliveredFrameGapP99Ms = nan; s.hostCaptureWallClockGapP99Ms = 50.0; }, Kind::unknown},
      {"an absent first gap p99 reads as 0",
       [](Snapshot& s) { s.hostCaptureWallClockGapP99Ms = 50.0; }, Kind::hostCadenceLimited},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto snapshot = baseline();
    row.change(snapshot);
    EXPECT_EQ(rawValue(snapshot.bottleneckKind()), rawValue(row.expected));
  }
  EXPECT_EQ(TavrinStreamBottleneck::classify(std::nullopt), Kind::unknown);
}

TEST(TavrinStreamBottleneckKindTests, NamesAndDetails) {
  struct Row {
    Kind kind;
    const char* raw;
    const char* display;
  } rows[] = {
      {Kind::captureBound, "captureBound", "Capture-bound"},
      {Kind::encodeBound, "encodeBound", "Encode-bound"},
      {Kind::hostCadenceLimited, "hostCadenceLimited", "Host source limited"},
      {Kind::networkBound, "networkBound", "Network-bound"},
      {Kind::decodeBound, "decodeBound", "Decode-bound"},
      {Kind::presentationBound, "presentationBound", "Presentation-bound"},
      {Kind::mixed, "mixed", "Mixed"},
      {Kind::unknown, "unknown", "Unknown"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.raw);
    EXPECT_EQ(rawValue(row.kind), row.raw);
    EXPECT_EQ(displayName(row.kind), row.display);
    EXPECT_EQ(fromRawValue<Kind>(row.raw), row.kind);
    EXPECT_FALSE(detailDescription(row.kind).empty());
  }
  EXPECT_EQ(detailDescription(Kind::networkBound), "Transport pressure is dropping cadence before frames reach the client.");
  EXPECT_EQ(detailDescription(Kind::hostCadenceLimited),
            "The host is capturing or encoding below the requested frame rate while transport pressure is not the "
            "primary limiter.");
  EXPECT_EQ(fromRawValue<Kind>("NetworkBound"), std::nullopt);
}

}  // namespace
}  // namespace tavrin::diagnostics
