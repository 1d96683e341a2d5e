#include "tavrin-diagnostics/TavrinStreamBottleneckKind.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace tavrin::diagnostics {
namespace {

using BottleneckKind = TavrinStreamBottleneckKind;
using Snapshot = TavrinClientMetricsSnapshot;
constexpr double bottleneckNaN = std::numeric_limits<double>::quiet_NaN();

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
    BottleneckKind expected;
  } rows[] = {
      {"baseline", [](Snapshot&) {}, BottleneckKind::unknown},
      {"no host metrics, whatever the pressure",
       [](Snapshot& s) { s.hasHostMetrics = false; s.hostSendQueueBytes = 5'000'000; s.hostStalePacketDrops = 9; },
       BottleneckKind::unknown},
      {"target 0 behaves as 60", [](Snapshot& s) { s.hostTargetFrameRate = 0; }, BottleneckKind::unknown},
      {"target -5 behaves as 60", [](Snapshot& s) { s.hostTargetFrameRate = -5; s.hostCaptureIngressFPS = 53.99; },
       BottleneckKind::hostCadenceLimited},
      {"one transport drop", [](Snapshot& s) { s.hostStalePacketDrops = 1; }, BottleneckKind::networkBound},
      {"a queued unreliable drop", [](Snapshot& s) { s.hostQueuedUnreliableDropCounts = TavrinHostQueuedUnreliableDropCounts{0, 0, 0, 0, 1}; },
       BottleneckKind::networkBound},
      {"800,000 queued bytes", [](Snapshot& s) { s.hostSendQueueBytes = 800'000; }, BottleneckKind::networkBound},
      {"799,999 queued bytes", [](Snapshot& s) { s.hostSendQueueBytes = 799'999; }, BottleneckKind::unknown},
      {"an admission skip", [](Snapshot& s) { s.hostTransportAdmissionSkips = 1; }, BottleneckKind::networkBound},
      {"admission hold", [](Snapshot& s) { s.hostTransportAdmissionActiveHoldMs = 0.1; }, BottleneckKind::networkBound},
      {"no skips and no hold",
       [](Snapshot& s) { s.hostTransportAdmissionSkips = 0; s.hostTransportAdmissionActiveHoldMs = 0.0; }, BottleneckKind::unknown},
      {"pacer sleep alone", [](Snapshot& s) { s.hostPacketPacerAverageSleepMs = 0.75; }, BottleneckKind::unknown},
      {"pacer sleep with a drop", [](Snapshot& s) { s.hostPacketPacerAverageSleepMs = 0.75; s.hostSenderLocalDeadlineDrops = 1; },
       BottleneckKind::networkBound},
      {"send start delay alone", [](Snapshot& s) { s.hostSendStartDelayAverageMs = 3.0; }, BottleneckKind::unknown},
      {"send completion alone", [](Snapshot& s) { s.hostSendCompletionAverageMs = 15.0; }, BottleneckKind::unknown},
      {"ingress at 53.99", [](Snapshot& s) { s.hostCaptureIngressFPS = 53.99; }, BottleneckKind::hostCadenceLimited},
      {"ingress at 54", [](Snapshot& s) { s.hostCaptureIngressFPS = 54.0; }, BottleneckKind::unknown},
      {"ingress 30 under network pressure", [](Snapshot& s) { s.hostCaptureIngressFPS = 30.0; s.hostStalePacketDrops = 1; },
       BottleneckKind::mixed},
      {"capture 30, attempts 33, network pressure",
       [](Snapshot& s) { s.hostCaptureFPS = 30.0; s.hostEncodeAttemptFPS = 33.0; s.hostStalePacketDrops = 1; }, BottleneckKind::mixed},
      {"capture 30, attempts 33.5, network pressure",
       [](Snapshot& s) { s.hostCaptureFPS = 30.0; s.hostEncodeAttemptFPS = 33.5; s.hostStalePacketDrops = 1; },
       BottleneckKind::networkBound},
      {"encoded 55.2 (slack 4.8)", [](Snapshot& s) { s.hostEncodedFPS = 55.2; }, BottleneckKind::unknown},
      {"encoded 55.1", [](Snapshot& s) { s.hostEncodedFPS = 55.1; }, BottleneckKind::encodeBound},
      {"encode over a 10 ms budget", [](Snapshot& s) { s.hostFrameBudgetMs = 10.0; s.hostAverageEncodeMs = 10.6; },
       BottleneckKind::encodeBound},
      {"encode over budget with capture and attempts at 30",
       [](Snapshot& s) {
         s.hostFrameBudgetMs = 10.0; s.hostAverageEncodeMs = 10.6; s.hostCaptureFPS = 30.0; s.hostEncodeAttemptFPS = 30.0;
       },
       BottleneckKind::hostCadenceLimited},
      {"decoded 54 of 60 received (tolerance 6)", [](Snapshot& s) { s.decodedFPS = 54; }, BottleneckKind::unknown},
      {"decoded 53.9 of 60 received", [](Snapshot& s) { s.decodedFPS = 53.9; }, BottleneckKind::decodeBound},
      {"received 40, decoded 20, healthy decoder", [](Snapshot& s) { s.receivedFPS = 40; s.decodedFPS = 20; }, BottleneckKind::unknown},
      {"received 40, decoded 20, unhealthy decoder",
       [](Snapshot& s) { s.receivedFPS = 40; s.decodedFPS = 20; s.decodeHealthy = false; }, BottleneckKind::decodeBound},
      {"nothing received or decoded, unhealthy decoder",
       [](Snapshot& s) { s.receivedFPS = 0; s.decodedFPS = 0; s.decodeHealthy = false; }, BottleneckKind::decodeBound},
      {"the same with the host encoding at 50",
       [](Snapshot& s) {
         s.receivedFPS = 0; s.decodedFPS = 0; s.decodeHealthy = false; s.hostEncodedFPS = 50; s.hostEncodeAttemptFPS = 50.0;
       },
       BottleneckKind::hostCadenceLimited},
      {"missed vsyncs, display tick 58, submitted 60",
       [](Snapshot& s) { s.clientMissedVSyncCount = 2; s.clientDisplayTickFPS = 58; }, BottleneckKind::unknown},
      {"missed vsyncs, display tick 58, submitted 57",
       [](Snapshot& s) {
         s.clientMissedVSyncCount = 2; s.clientDisplayTickFPS = 58; s.submittedFPS = 57; s.uniqueSubmittedFPS = 57;
       },
       BottleneckKind::presentationBound},
      {"frame interval p99 100 ms, display tick 58",
       [](Snapshot& s) { s.clientFrameIntervalP99Ms = 100; s.clientDisplayTickFPS = 58; }, BottleneckKind::presentationBound},
      {"frame interval p99 100 ms, display at target", [](Snapshot& s) { s.clientFrameIntervalP99Ms = 100; }, BottleneckKind::unknown},
      {"submit backlog", [](Snapshot& s) { s.uniqueSubmittedFPS = 40; s.pendingFrameCount = 2; s.clientDisplayTickFPS = 50; },
       BottleneckKind::presentationBound},
      {"capture gap p99 35 ms", [](Snapshot& s) { s.hostCaptureWallClockGapP99Ms = 35.0; }, BottleneckKind::hostCadenceLimited},
      {"capture gap p99 34.9 ms", [](Snapshot& s) { s.hostCaptureWallClockGapP99Ms = 34.9; }, BottleneckKind::unknown},
      {"capture gap worst 60 ms", [](Snapshot& s) { s.hostCaptureDisplayTimeGapWorstMs = 60.0; }, BottleneckKind::hostCadenceLimited},
      {"target 24, gap p99 80 ms", [](Snapshot& s) { s.hostTargetFrameRate = 24; s.hostCaptureDeliveredFrameGapP99Ms = 80.0; },
       BottleneckKind::unknown},
      {"target 24, gap p99 84 ms", [](Snapshot& s) { s.hostTargetFrameRate = 24; s.hostCaptureDeliveredFrameGapP99Ms = 84.0; },
       BottleneckKind::hostCadenceLimited},
      {"a long capture gap", [](Snapshot& s) { s.hostCaptureLongFrameGapCount = 1; }, BottleneckKind::hostCadenceLimited},
      {"virtual display timing suspect", [](Snapshot& s) { s.hostCaptureVirtualDisplayTimingSuspect = true; },
       BottleneckKind::hostCadenceLimited},
      {"virtual display timing not suspect", [](Snapshot& s) { s.hostCaptureVirtualDisplayTimingSuspect = false; },
       BottleneckKind::unknown},
      {"NaN display tick is never at target",
       [](Snapshot& s) {
         s.clientDisplayTickFPS = bottleneckNaN; s.clientMissedVSyncCount = 1; s.submittedFPS = 57; s.uniqueSubmittedFPS = 57;
       },
       BottleneckKind::presentationBound},
      {"the same with the display at target",
       [](Snapshot& s) { s.clientMissedVSyncCount = 1; s.submittedFPS = 57; s.uniqueSubmittedFPS = 57; }, BottleneckKind::unknown},
      {"a NaN first gap p99 fails the whole fold",
       [](Snapshot& s) { s.hostCaptureDeliveredFrameGapP99Ms = bottleneckNaN; s.hostCaptureWallClockGapP99Ms = 50.0; }, BottleneckKind::unknown},
      {"an absent first gap p99 reads as 0",
       [](Snapshot& s) { s.hostCaptureWallClockGapP99Ms = 50.0; }, BottleneckKind::hostCadenceLimited},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto snapshot = baseline();
    row.change(snapshot);
    EXPECT_EQ(rawValue(snapshot.bottleneckKind()), rawValue(row.expected));
  }
  EXPECT_EQ(TavrinStreamBottleneck::classify(std::nullopt), BottleneckKind::unknown);
}

TEST(TavrinStreamBottleneckKindTests, NamesAndDetails) {
  struct Row {
    BottleneckKind kind;
    const char* raw;
    const char* display;
  } rows[] = {
      {BottleneckKind::captureBound, "captureBound", "Capture-bound"},
      {BottleneckKind::encodeBound, "encodeBound", "Encode-bound"},
      {BottleneckKind::hostCadenceLimited, "hostCadenceLimited", "Host source limited"},
      {BottleneckKind::networkBound, "networkBound", "Network-bound"},
      {BottleneckKind::decodeBound, "decodeBound", "Decode-bound"},
      {BottleneckKind::presentationBound, "presentationBound", "Presentation-bound"},
      {BottleneckKind::mixed, "mixed", "Mixed"},
      {BottleneckKind::unknown, "unknown", "Unknown"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.raw);
    EXPECT_EQ(rawValue(row.kind), row.raw);
    EXPECT_EQ(displayName(row.kind), row.display);
    EXPECT_EQ(fromRawValue<BottleneckKind>(row.raw), row.kind);
    EXPECT_FALSE(detailDescription(row.kind).empty());
  }
  EXPECT_EQ(detailDescription(BottleneckKind::networkBound), "Transport pressure is dropping cadence before frames reach the client.");
  EXPECT_EQ(detailDescription(BottleneckKind::hostCadenceLimited),
            "The host is capturing or encoding below the requested frame rate while transport pressure is not the "
            "primary limiter.");
  EXPECT_EQ(fromRawValue<BottleneckKind>("NetworkBound"), std::nullopt);
}

}  // namespace
}  // namespace tavrin::diagnostics
