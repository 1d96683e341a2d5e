#include "tavrin-diagnostics/FrameTimeline.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <unordered_set>

namespace tavrin::diagnostics {
namespace {

FrameTimeline identityOnly() {
  FrameTimeline frame;
  frame.streamID = 2;
  frame.frameNumber = 41;
  frame.dependencyEpoch = DependencyEpoch(7);
  frame.isKeyframe = true;
  frame.fragmentCount = 5;
  return frame;
}

TEST(FrameTimelineTests, DropReasonsConvertByExactRawValue) {
  EXPECT_EQ(fromRawValue<FrameDropReason>("timeout"), FrameDropReason::timeout);
  for (const char* text : {"Timeout", "", " timeout", "timeouts"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(fromRawValue<FrameDropReason>(text), std::nullopt);
  }
  const auto cases = allCases<FrameDropReason>();
  ASSERT_EQ(cases.size(), 13u);
  EXPECT_EQ(rawValue(cases.front()), "stalePacket");
  EXPECT_EQ(rawValue(cases.back()), "generationMismatch");
  for (auto reason : cases) EXPECT_EQ(fromRawValue<FrameDropReason>(rawValue(reason)), reason);
  EXPECT_EQ(std::hash<FrameDropReason>{}(FrameDropReason::decodeFailure), std::hash<std::string_view>{}("decodeFailure"));
}

TEST(FrameTimelineTests, EpochsOrderAsPlainUnsignedNumbers) {
  EXPECT_LT(DependencyEpoch(0), DependencyEpoch(65535));
  EXPECT_FALSE(DependencyEpoch(65535) < DependencyEpoch(0));
  EXPECT_EQ(DependencyEpoch(9), DependencyEpoch(9));
  EXPECT_GE(DependencyEpoch(9), DependencyEpoch(9));
  std::unordered_set<DependencyEpoch> set{DependencyEpoch(1), DependencyEpoch(1)};
  EXPECT_EQ(set.size(), 1u);
}

TEST(FrameTimelineTests, PacketMarksKeepTheFirstTimeAndTheLargestCount) {
  const auto base = identityOnly();
  const auto first = base.markingPacketReceived(10.0, 3);
  EXPECT_EQ(first.firstPacketReceiveTime, 10.0);
  EXPECT_EQ(first.lastPacketReceiveTime, 10.0);
  EXPECT_EQ(first.receivedFragmentCount, 3);
  const auto second = first.markingPacketReceived(12.0, 2);
  EXPECT_EQ(second.firstPacketReceiveTime, 10.0);
  EXPECT_EQ(second.lastPacketReceiveTime, 12.0);
  EXPECT_EQ(second.receivedFragmentCount, 3);
  // The receiver is never changed.
  EXPECT_EQ(base, identityOnly());
  EXPECT_EQ(first, identityOnly().markingPacketReceived(10.0, 3));
}

TEST(FrameTimelineTests, QueueAgeIsReplacedOnReassemblyAndOnlyGrowsOnRenderEnqueue) {
  auto frame = identityOnly().markingReassembled(5.0, 1000, 5, -4);
  EXPECT_EQ(frame.queueAgeMs, 0);
  EXPECT_EQ(frame.reassemblyCompleteTime, 5.0);
  EXPECT_EQ(frame.firstPacketReceiveTime, 5.0);
  EXPECT_EQ(frame.encodedByteCount, 1000);
  frame = frame.markingRenderEnqueued(6.0, 7);
  EXPECT_EQ(frame.queueAgeMs, 7);
  frame = frame.markingRenderEnqueued(6.5, 5);
  EXPECT_EQ(frame.queueAgeMs, 7);
  EXPECT_EQ(frame.renderEnqueueTime, 6.5);
  EXPECT_EQ(frame.markingRenderEnqueued(7.0, std::nan("")).queueAgeMs, 7);

  auto held = identityOnly();
  held.queueAgeMs = 9;
  held.encodedByteCount = 2000;
  const auto reassembled = held.markingReassembled(1.0, 1500, 1, 3);
  EXPECT_EQ(reassembled.queueAgeMs, 3);
  EXPECT_EQ(reassembled.encodedByteCount, 2000);
  EXPECT_EQ(held.markingReassembled(1.0, 1, 1, std::nan("")).queueAgeMs, 0);
}

TEST(FrameTimelineTests, DropsFillTheLastPacketTimeOnlyWhenAbsent) {
  auto received = identityOnly();
  received.lastPacketReceiveTime = 15;
  const auto dropped = received.markingDropped(FrameDropReason::timeout, 20);
  EXPECT_EQ(dropped.lastPacketReceiveTime, 15.0);
  EXPECT_EQ(dropped.dropReason, FrameDropReason::timeout);
  EXPECT_EQ(dropped.markingDropped(FrameDropReason::decodeFailure, 30).dropReason, FrameDropReason::decodeFailure);

  const auto empty = identityOnly().markingDropped(FrameDropReason::timeout, 20);
  EXPECT_EQ(empty.lastPacketReceiveTime, 20.0);
  EXPECT_EQ(empty.firstPacketReceiveTime, std::nullopt);
}

TEST(FrameTimelineTests, StageMarksOverwriteAndAbsentDiffersFromZero) {
  const auto frame = identityOnly().markingDecodeSubmitted(1).markingDecodeSubmitted(2).markingDecodeCallback(3)
                         .markingDisplayAccepted(4).markingDisplayAccepted(5);
  EXPECT_EQ(frame.decodeSubmitTime, 2.0);
  EXPECT_EQ(frame.decodeCallbackTime, 3.0);
  EXPECT_EQ(frame.displayPresentationAcceptedTime, 5.0);
  EXPECT_EQ(frame.fragmentCount, 5);

  auto zero = identityOnly();
  zero.decodeSubmitTime = 0;
  EXPECT_NE(zero, identityOnly());
}

}  // namespace
}  // namespace tavrin::diagnostics
