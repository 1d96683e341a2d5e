#include "tavrin-diagnostics/TavrinClientMetricsSnapshot.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tavrin::diagnostics {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();

TEST(TavrinClientMetricsSnapshotTests, TheConstructorClampsOnlyItsFourteenFields) {
  struct Row {
    double argument;
    double stored;
  } rows[] = {{-3.5, 0}, {nan, 0}, {4.25, 4.25}, {0, 0}, {std::numeric_limits<double>::infinity(), INFINITY}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.argument);
    TavrinClientMetricsSnapshotArguments arguments;
    arguments.clientReceiverIngressJitterP95Ms = row.argument;
    arguments.clientReceiverIngressJitterP99Ms = row.argument;
    arguments.clientSmoothestDisplayDebtMs = row.argument;
    arguments.clientSmoothestDisplayDebtCapMs = row.argument;
    arguments.clientSmoothestTargetDelayMs = row.argument;
    arguments.clientFrameCompletionLatencyP50Ms = row.argument;
    arguments.clientKeyframeCompletionLatencyMaxMs = row.argument;
    arguments.clientPFrameCompletionLatencyMaxMs = row.argument;
    const TavrinClientMetricsSnapshot snapshot(arguments);
    for (double value : {snapshot.clientReceiverIngressJitterP95Ms, snapshot.clientReceiverIngressJitterP99Ms,
                         snapshot.clientSmoothestDisplayDebtMs, snapshot.clientSmoothestDisplayDebtCapMs,
                         snapshot.clientSmoothestTargetDelayMs, snapshot.clientFrameCompletionLatencyP50Ms,
                         snapshot.clientKeyframeCompletionLatencyMaxMs, snapshot.clientPFrameCompletionLatencyMaxMs})
      EXPECT_EQ(value, row.stored);
  }
  TavrinClientMetricsSnapshotArguments arguments;
  arguments.clientReceivedWorstGapMs = -1;
  arguments.clientPFrameCompletionLatencyMaxMs = -1;
  TavrinClientMetricsSnapshot snapshot(arguments);
  EXPECT_EQ(snapshot.clientReceivedWorstGapMs, -1);
  EXPECT_EQ(snapshot.clientPFrameCompletionLatencyMaxMs, 0);
  // Setters store what they are given.
  snapshot.clientSmoothestTargetDelayMs = -1;
  EXPECT_EQ(snapshot.clientSmoothestTargetDelayMs, -1);
}

TEST(TavrinClientMetricsSnapshotTests, FieldsThatAreNoArgumentStartAtZeroOrAbsent) {
  TavrinClientMetricsSnapshotArguments arguments;
  arguments.decodedFPS = 60;
  arguments.hostUsingHardwareEncoder = true;
  arguments.clientUsingHardwareDecoder = false;
  arguments.hasHostMetrics = true;
  const TavrinClientMetricsSnapshot snapshot(arguments);
  EXPECT_EQ(snapshot.clientRepeatedDeliveredSourceFrameCount, 0u);
  EXPECT_EQ(snapshot.clientDecodeBacklogFrameCount, 0);
  EXPECT_EQ(snapshot.hostCaptureWallClockGapWorstMs, std::nullopt);
  EXPECT_EQ(snapshot.hostSCKSampleDurationSeconds, std::nullopt);
  EXPECT_EQ(snapshot.hostVirtualDisplayID, std::nullopt);
  EXPECT_EQ(snapshot.hostQueuedUnreliableDropCounts, std::nullopt);
  EXPECT_EQ(snapshot.hostQueuedUnreliableContentProcessedP99Ms, std::nullopt);
  EXPECT_EQ(snapshot.hostUsingHardwareEncoder, true);
  EXPECT_EQ(snapshot.clientUsingHardwareDecoder, false);
  EXPECT_TRUE(snapshot.hasHostMetrics);
}

TEST(TavrinClientMetricsSnapshotTests, TransportPressureDropCountSumsThreeSourcesWithoutOverflow) {
  TavrinClientMetricsSnapshot snapshot;
  EXPECT_EQ(snapshot.hostTransportPressureDropCount(), 0u);
  snapshot.hostStalePacketDrops = 5;
  snapshot.hostQueuedUnreliableDropCounts = TavrinHostQueuedUnreliableDropCounts{1, 0, 1, 0, 0};
  EXPECT_EQ(snapshot.hostTransportPressureDropCount(), 7u);
  snapshot.hostGenerationAbortDrops = largest;
  snapshot.hostNonKeyframeHoldDrops = largest;
  EXPECT_EQ(snapshot.hostTransportPressureDropCount(), 7u);
  snapshot.hostQueuedUnreliableDropCounts.reset();
  snapshot.hostStalePacketDrops = largest;
  snapshot.hostSenderLocalDeadlineDrops = 1;
  EXPECT_EQ(snapshot.hostTransportPressureDropCount(), largest);
}

TEST(TavrinClientMetricsSnapshotTests, ThrottlingReadsThreeExactStates) {
  TavrinClientMetricsSnapshot snapshot;
  EXPECT_FALSE(snapshot.hostRealtimeBudgetIsActivelyThrottling());
  for (const char* state : {"pressure", "severe", "recovery"}) {
    snapshot.hostRealtimePressureState = state;
    EXPECT_TRUE(snapshot.hostRealtimeBudgetIsActivelyThrottling()) << state;
  }
  for (const char* state : {"Pressure", "Severe", "Recovery", "", "normal"}) {
    snapshot.hostRealtimePressureState = state;
    EXPECT_FALSE(snapshot.hostRealtimeBudgetIsActivelyThrottling()) << state;
  }
}

TEST(TavrinClientMetricsSnapshotTests, EqualityCoversEveryFieldAndNaNEqualsNothing) {
  TavrinClientMetricsSnapshot a;
  TavrinClientMetricsSnapshot b;
  EXPECT_EQ(a, b);
  b.hasHostMetrics = true;
  EXPECT_NE(a, b);
  b = a;
  b.hostQueuedUnreliableContentProcessedP99Ms = 0;  // absent differs from 0
  EXPECT_NE(a, b);
  a.decodedFPS = nan;
  b = a;
  EXPECT_NE(a, b);

  TavrinClientVideoIngressMetricsSnapshot ingress{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
  auto other = ingress;
  EXPECT_EQ(ingress, other);
  other.processorWakeDelayMaxMs = nan;
  EXPECT_NE(ingress, other);
}

TEST(TavrinHostQueuedUnreliableDropCountsTests, SaturatingSum) {
  EXPECT_EQ(tavrinSaturatingSum({}), 0u);
  EXPECT_EQ(tavrinSaturatingSum({largest, 1}), largest);
  EXPECT_EQ(tavrinSaturatingSum({largest - 1, 1}), largest);
  EXPECT_EQ(tavrinSaturatingSum({1, 2, 3}), 6u);
  EXPECT_TRUE(TavrinHostQueuedUnreliableDropCounts{}.isEmpty());
  EXPECT_FALSE((TavrinHostQueuedUnreliableDropCounts{0, 0, 0, 0, 1}.isEmpty()));
  EXPECT_EQ((TavrinHostQueuedUnreliableDropCounts{largest, largest, 0, 0, 0}.total()), largest);
}

}  // namespace
}  // namespace tavrin::diagnostics
