// How tests wait on a reliable channel's state snapshot, and how a failed
// wait prints the snapshot it saw last:
//
//   EXPECT_TRUE(eventually([&] { return run(channel->stateSnapshot()); }, reltest::isClosed()));
//   //   ... last observed: { isClosed: false, retrySweepCount: 3, pendingAckCount: 1, ... }
#pragma once

#include <ostream>

#include <gmock/gmock.h>

#include "Quarn/reliable/QuarnReliableChannel.hpp"

namespace quarn {

/// Test failures print a snapshot by the fields that tell where the channel stands.
inline void PrintTo(const QuarnReliableChannel::StateSnapshot& s, std::ostream* out) {
  *out << "{ isClosed: " << std::boolalpha << s.isClosed << ", retrySweepCount: " << s.retrySweepCount
       << ", pendingAckCount: " << s.pendingAckCount << ", sendsInFlight: " << s.sendsInFlight
       << ", fragmentAssemblyCount: " << s.fragmentAssemblyCount << ", nextSequence: " << s.nextSequence
       << ", highestContiguousReceived: " << s.highestContiguousReceived;
  if (s.terminalFailure) *out << ", terminalFailure: " << ::testing::PrintToString(s.terminalFailure->description());
  *out << " }";
}

}  // namespace quarn

namespace reltest {

/// Matches the snapshot of a channel that has closed.
MATCHER(isClosed, "is a closed channel's state") { return arg.isClosed; }

/// Matches the snapshot of a channel that swept for retransmissions more than
/// `before` times, or that has closed (and sweeps no more).
MATCHER_P(sweptPastOrClosed, before,
          "is a state that swept more than " + ::testing::PrintToString(before) + " times or is closed") {
  return arg.retrySweepCount > before || arg.isClosed;
}

}  // namespace reltest
