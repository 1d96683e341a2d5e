// Intake, sequencing, ordered delivery and reassembly, with the test as the peer.
#include <gtest/gtest.h>

#include <thread>

#include "Quarn/reliable/tests/ReliableChannelFixture.hpp"

namespace {

using namespace reltest;

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }
Bytes filled(std::size_t n, std::uint8_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
  return b;
}

class ReliableChannelIntake : public ChannelFixture {
 protected:
  void expectClosed(QuarnConnectionFailureReason reason, const std::string& detail) {
    ASSERT_TRUE(testsupport::eventually([&] { return state(); }, isClosed()));
    auto failure = state().terminalFailure;
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->reason(), reason);
    EXPECT_EQ(failure->detail(), detail);
    auto error = expectQuarnError(channel->receiveMessage(100));
    auto carried = carriedFailure(error);
    ASSERT_TRUE(carried);
    EXPECT_EQ(carried->detail(), detail);
  }
  std::vector<quarn::QuarnReliablePacketHeader> acks() {
    std::vector<quarn::QuarnReliablePacketHeader> result;
    for (const auto& header : sentHeaders()) {
      if (header.flags.contains(Flags::ackOnly)) result.push_back(header);
    }
    return result;
  }
};

TEST_F(ReliableChannelIntake, ExpectsSequenceZeroFirstSoALateFirstPacketIsNotSkipped) {
  enterDataMode();
  inject(datagram(Flags::reliable, 1, bytesOf("second")));
  auto s = state();
  EXPECT_EQ(s.highestContiguousReceived, 0xFFFFFFFFu);
  EXPECT_EQ(s.receivedBeyondContiguousCount, 1u);
  auto ack = headerOf(connection->waitForSent(1).back());
  EXPECT_TRUE(ack.flags.contains(Flags::ackOnly));
  EXPECT_EQ(ack.ackSequence, 0xFFFFFFFFu);  // nothing contiguous yet
  EXPECT_EQ(ack.ackBitmap, 0b10u);          // sequence 1 arrived, 0 did not
  EXPECT_EQ(ack.sequence, 0u);
  EXPECT_EQ(ack.payloadLength, 0u);
  EXPECT_EQ(connection->sent().back().size(), 26u);
  inject(datagram(Flags::reliable, 0, bytesOf("first")));
  EXPECT_EQ(run(channel->receiveMessage(100)), bytesOf("first"));
  EXPECT_EQ(run(channel->receiveMessage(100)), bytesOf("second"));
  EXPECT_EQ(state().highestContiguousReceived, 1u);
}

TEST_F(ReliableChannelIntake, MovesTheContiguousPointAcrossFilledGaps) {
  enterDataMode();
  for (std::uint32_t s = 0; s <= 5; ++s) inject(datagram(Flags::reliable, s, Bytes{std::uint8_t(s + 1)}));
  EXPECT_EQ(state().highestContiguousReceived, 5u);
  inject(datagram(Flags::reliable, 7, Bytes{8}));
  EXPECT_EQ(state().receivedBeyondContiguousCount, 1u);
  // The next acknowledgement (coalesced) shows bit 1: sequence 7 = 5 + 1 + 1.
  advance(0.05);
  ASSERT_TRUE(testsupport::eventually(
      [&] {
        const auto sent = acks();
        return sent.empty() ? std::nullopt : std::optional(sent.back().ackBitmap);
      },
      ::testing::Optional(0b10u)));
  EXPECT_EQ(acks().back().ackSequence, 5u);
  inject(datagram(Flags::reliable, 6, Bytes{7}));
  auto s = state();
  EXPECT_EQ(s.highestContiguousReceived, 7u);
  EXPECT_EQ(s.receivedBeyondContiguousCount, 0u);
  for (std::uint8_t expected = 1; expected <= 8; ++expected) EXPECT_EQ(run(channel->receiveMessage(10)), Bytes{expected});
}

TEST_F(ReliableChannelIntake, DeliversExactlyOnceInOrderWhateverTheArrivalOrder) {
  enterDataMode();
  for (std::uint32_t s : {0u, 3u, 1u, 1u, 2u, 5u, 0u, 4u, 3u}) inject(datagram(Flags::reliable, s, Bytes{std::uint8_t(s)}));
  for (std::uint8_t expected = 0; expected <= 5; ++expected) EXPECT_EQ(run(channel->receiveMessage(10)), Bytes{expected});
  EXPECT_EQ(state().pendingDeliveryCount, 0u);
}

TEST_F(ReliableChannelIntake, ADuplicateIsAcknowledgedAgainButNotDeliveredAgain) {
  enterDataMode();
  inject(datagram(Flags::reliable, 0, Bytes{1}));
  auto before = connection->waitForSent(1).size();
  advance(0.05);
  inject(datagram(Flags::reliable, 0, Bytes{1}));
  ASSERT_TRUE(testsupport::eventually([&] { return acks().size(); }, ::testing::Gt(before)));
  EXPECT_EQ(run(channel->receiveMessage(10)), Bytes{1});
  inject(datagram(Flags::reliable, 1, Bytes{2}));
  EXPECT_EQ(run(channel->receiveMessage(10)), Bytes{2});
}

TEST_F(ReliableChannelIntake, EverySixtyFourthReliablePacketIsAcknowledgedAtOnce) {
  // The clock stands still: after the first packet's immediate
  // acknowledgement only the packet count can send another.
  enterDataMode();
  inject(datagram(Flags::reliable, 0, Bytes{1}));
  ASSERT_TRUE(testsupport::eventually([&] { return acks().size(); }, 1));
  for (std::uint32_t sequence = 1; sequence < 64; ++sequence) inject(datagram(Flags::reliable, sequence, Bytes{1}));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(acks().size(), 1u);
  inject(datagram(Flags::reliable, 64, Bytes{1}));
  ASSERT_TRUE(testsupport::eventually([&] { return acks().size(); }, 2));
  EXPECT_EQ(acks().back().ackSequence, 64u);
}

TEST_F(ReliableChannelIntake, BoundsTheReorderingWindow) {
  enterDataMode();
  inject(datagram(Flags::reliable, 28'837, Bytes{1}));  // 28,838 ahead of "nothing"
  EXPECT_FALSE(state().isClosed);
  inject(datagram(Flags::reliable, 28'838, Bytes{1}));
  expectClosed(QuarnConnectionFailureReason::other,
               "Reliable UDP receive sequence exceeded the bounded reordering window.");
}

TEST_F(ReliableChannelIntake, HandshakeModeTakesOnlyHelloPackets) {
  inject(datagram(Flags::reliable, 0, Bytes{1}));
  inject(datagram(Flags{}, 0, Bytes{2}));
  EXPECT_TRUE(connection->sent().empty());  // neither acknowledged
  EXPECT_FALSE(state().hasReceivedFirstPacket);
  inject(datagram(Flags::reliable | Flags::hello, 0, Bytes{3}));
  EXPECT_EQ(run(channel->receiveHandshakeMessage(10)), Bytes{3});
  EXPECT_EQ(connection->waitForSent(1).size(), 1u);
  inject(datagram(Flags::reliable | Flags::hello, 1, Bytes{4}));
  inject(datagram(Flags::reliable | Flags::hello, 2, Bytes{5}));
  enterDataMode();
  EXPECT_EQ(state().nextDeliverySequence, 3u);  // the data lane starts after the handshake
  inject(datagram(Flags::reliable, 3, Bytes{6}));
  EXPECT_EQ(run(channel->receiveMessage(10)), Bytes{6});
}

TEST_F(ReliableChannelIntake, ARepeatedHelloInDataModeIsAcknowledgedAndANewOneEndsTheChannel) {
  inject(datagram(Flags::reliable | Flags::hello, 0, Bytes{1}));
  EXPECT_EQ(run(channel->receiveHandshakeMessage(10)), Bytes{1});
  enterDataMode();
  auto before = connection->waitForSent(1).size();
  advance(0.05);
  // The peer missed our acknowledgement and sends its hello again.
  inject(datagram(Flags::reliable | Flags::hello, 0, Bytes{1}));
  ASSERT_TRUE(testsupport::eventually([&] { return acks().size(); }, ::testing::Gt(before)));
  EXPECT_FALSE(state().isClosed);
  inject(datagram(Flags::reliable | Flags::hello, 1, Bytes{2}));
  expectClosed(QuarnConnectionFailureReason::other,
               "Reliable UDP received a handshake packet after authentication completed.");
}

TEST_F(ReliableChannelIntake, AppliesAcknowledgementFieldsOnlyOnceSomethingWasReceived) {
  enterDataMode();
  run(channel->sendMessage(Bytes{1}));
  EXPECT_EQ(state().pendingAckCount, 1u);
  // A reliable packet's acknowledgement fields are ignored while nothing was received...
  inject(datagram(Flags::reliable, 0, Bytes{9}, 0, 1, 0, 0));
  EXPECT_EQ(state().pendingAckCount, 1u);
  // ...then applied, even from a datagram whose payload is cut short.
  auto shortened = datagram(Flags{}, 0, Bytes(100, 1), 0, 1, 0, 0);
  shortened.resize(26 + 50);
  inject(shortened);
  EXPECT_EQ(state().pendingAckCount, 0u);
}

TEST_F(ReliableChannelIntake, AckOnlyIsAppliedBeforeAnythingWasReceived) {
  enterDataMode();
  run(channel->sendMessage(Bytes{1}));
  inject(datagram(Flags::ackOnly, 0, {}, 0, 1, 0, 0));
  EXPECT_EQ(state().pendingAckCount, 0u);
}

TEST_F(ReliableChannelIntake, RoutesUnreliableDatagramsByTheirFirstByte) {
  inject(datagram(Flags{}, 0, Bytes{3, 1}));  // handshake mode: dropped
  enterDataMode();
  inject(datagram(Flags{}, 0, Bytes{3, 2}));
  inject(datagram(Flags{}, 0, Bytes{4, 2}));
  inject(datagram(Flags{}, 0, Bytes{}));
  EXPECT_EQ(run(channel->receivePriorityUnreliable(10)), (Bytes{3, 2}));
  EXPECT_EQ(run(channel->receiveUnreliableBatch(10, 8)), std::vector<Bytes>{(Bytes{4, 2})});
  EXPECT_EQ(state().droppedUnreliableDeliveryPayloadCount, 0u);
  EXPECT_TRUE(connection->sent().empty());
}

TEST_F(ReliableChannelIntake, ReceiveLimitsFailTheOneMessageAndKeepTheChannelOpen) {
  enterDataMode();
  inject(datagram(Flags::reliable, 0, Bytes(20, 1)));
  inject(datagram(Flags::reliable, 1, Bytes(5, 2)));
  auto error = expectQuarnError(channel->receiveMessage(10));
  EXPECT_TRUE(error.isProtocolError("Received message exceeds limit: 20 > 10"));
  EXPECT_EQ(run(channel->receiveMessage(10)), Bytes(5, 2));
  inject(datagram(Flags{}, 0, Bytes(20, 1)));
  inject(datagram(Flags{}, 0, Bytes(2, 1)));
  EXPECT_TRUE(expectQuarnError(channel->receiveUnreliableBatch(10, 4))
                  .isProtocolError("Received unreliable message exceeds limit: 20 > 10"));
  for (auto [bytes, count] : {std::pair{1, 0}, std::pair{0, 1}}) {
    EXPECT_TRUE(expectQuarnError(channel->receiveUnreliableBatch(bytes, count))
                    .isProtocolError("Invalid unreliable receive batch limit."));
  }
  EXPECT_TRUE(expectQuarnError(channel->prepareUnreliableReceive(0)).isProtocolError("Invalid unreliable receive size limit."));
  EXPECT_TRUE(expectQuarnError(channel->receiveMessageBatch(10, 0)).isProtocolError("Invalid reliable receive batch size."));
  EXPECT_FALSE(state().isClosed);
}

TEST_F(ReliableChannelIntake, CancellingAReaderEndsItsLaneButNotTheChannel) {
  enterDataMode();
  auto reader = platform::concurrency::Task<Bytes>::spawn(channel->receiveMessage(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  reader.cancel();
  EXPECT_THROW(run(reader.value()), std::exception);
  auto error = expectQuarnError(channel->receiveMessage(10));
  auto failure = carriedFailure(error);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->reason(), QuarnConnectionFailureReason::cancelled);
  EXPECT_EQ(failure->detail(), "Reliable channel cancelled.");
  EXPECT_FALSE(state().isClosed);
  run(channel->sendMessage(Bytes{1}));
}

TEST_F(ReliableChannelIntake, ReassemblesFragmentsInAnyOrder) {
  enterDataMode();
  auto message = filled(3 * 1174 - 100, 5);
  std::vector<Bytes> parts;
  for (std::size_t i = 0; i < 3; ++i) {
    auto begin = message.begin() + static_cast<long>(i * 1174);
    auto end = message.begin() + static_cast<long>(std::min(message.size(), (i + 1) * 1174));
    parts.emplace_back(begin, end);
  }
  for (int i : {2, 0, 1}) {
    inject(datagram(Flags::reliable | Flags::fragment, static_cast<std::uint32_t>(i), parts[i], std::uint16_t(i), 3));
  }
  inject(datagram(Flags::reliable | Flags::fragment, 3, Bytes{9}, 0, 1));  // a one-fragment message
  EXPECT_EQ(run(channel->receiveMessage(1 << 20)), message);
  EXPECT_EQ(run(channel->receiveMessage(10)), Bytes{9});
  auto s = state();
  EXPECT_EQ(s.nextDeliverySequence, 4u);
  EXPECT_EQ(s.pendingFragmentCount, 0);
  EXPECT_EQ(s.fragmentAssemblyCount, 0u);
}

TEST_F(ReliableChannelIntake, RefusesBadFragmentMetadata) {
  struct Row {
    const char* name;
    bool handshake;
    std::uint16_t index;
    std::uint16_t count;
    bool accepted;
  };
  const Row rows[] = {
      {"handshake 56", true, 0, 56, true},        {"handshake 57", true, 0, 57, false},
      {"reliable 28582", false, 0, 28'582, true}, {"reliable 28583", false, 0, 28'583, false},
      {"count 0", false, 0, 0, false},            {"index equal to count", false, 2, 2, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    start(8192, 16'777'216);
    if (!row.handshake) enterDataMode();
    auto flags = Flags::reliable | Flags::fragment | (row.handshake ? Flags::hello : Flags{});
    inject(datagram(flags, row.index, Bytes{1}, row.index, row.count));
    if (row.accepted) {
      EXPECT_FALSE(state().isClosed);
      EXPECT_EQ(state().fragmentAssemblyCount, 1u);
    } else {
      expectClosed(QuarnConnectionFailureReason::other, "Reliable UDP received invalid fragment metadata.");
    }
  }
}

TEST_F(ReliableChannelIntake, AFragmentThatChangesItsAssemblysCountEndsTheChannel) {
  enterDataMode();
  inject(datagram(Flags::reliable | Flags::fragment, 0, Bytes{1}, 0, 3));
  inject(datagram(Flags::reliable | Flags::fragment, 1, Bytes{1}, 1, 4));
  expectClosed(QuarnConnectionFailureReason::other, "Reliable UDP fragment metadata changed within one assembly.");
  EXPECT_EQ(budget->retainedBytes(), 0);
}

// A reader that has not taken its messages holds the sender back: once the
// reliable lane holds as many messages as it may, a new one is left
// unacknowledged (its retransmission comes later) instead of closing the
// channel, and messages beyond a gap leave room for the gap's own.
TEST_F(ReliableChannelIntake, AFullReliableLaneLeavesNewMessagesUnacknowledged) {
  enterDataMode();
  const auto bound = static_cast<std::uint32_t>(QuarnReliableChannel::maxPendingDeliveryMessages);
  for (std::uint32_t s = 0; s <= bound; ++s) inject(datagram(Flags::reliable, s, Bytes{std::uint8_t(s)}));
  EXPECT_EQ(state().highestContiguousReceived, bound - 1);
  EXPECT_FALSE(state().isClosed);
  // A duplicate is still acknowledged; the left-out message is kept once the reader took one.
  inject(datagram(Flags::reliable, 3, Bytes{3}));
  EXPECT_EQ(run(channel->receiveMessage(10)), Bytes{0});
  inject(datagram(Flags::reliable, bound, Bytes{std::uint8_t(bound)}));
  EXPECT_EQ(state().highestContiguousReceived, bound);
  for (std::uint32_t s = 1; s <= bound; ++s) EXPECT_EQ(run(channel->receiveMessage(10)), Bytes{std::uint8_t(s)});

  // Beyond a gap at `first`, one message's room stays free for the gap's own.
  const std::uint32_t first = bound + 1;
  for (std::uint32_t s = first + 1; s <= first + bound; ++s) inject(datagram(Flags::reliable, s, Bytes{1}));
  EXPECT_EQ(state().pendingDeliveryCount, bound - 1);
  inject(datagram(Flags::reliable, first, Bytes{2}));
  EXPECT_EQ(state().pendingDeliveryCount, 0u);
  EXPECT_EQ(state().highestContiguousReceived, first + bound - 1);
  EXPECT_EQ(run(channel->receiveMessage(10)), Bytes{2});
  EXPECT_FALSE(state().isClosed);
}

TEST_F(ReliableChannelIntake, BoundsConcurrentAssembliesAndKeepsRoomForTheNextMessage) {
  enterDataMode();
  // 64 incomplete two-fragment messages, each at its own pair of sequences.
  // The first is the next to deliver; the others are beyond it, and they
  // leave one of the 64 assemblies free for it: the last is neither kept
  // nor acknowledged, and the channel stays open.
  for (std::uint32_t m = 0; m < 64; ++m) inject(datagram(Flags::reliable | Flags::fragment, 2 * m + 1, Bytes{1}, 1, 2));
  EXPECT_EQ(state().fragmentAssemblyCount, 63u);
  EXPECT_EQ(state().receivedBeyondContiguousCount, 63u);
  EXPECT_FALSE(state().isClosed);
  // Completing the first delivers it and makes room; the left-out fragment's
  // retransmission is kept then.
  inject(datagram(Flags::reliable | Flags::fragment, 0, Bytes{1}, 0, 2));
  EXPECT_EQ(run(channel->receiveMessage(10)), (Bytes{1, 1}));
  inject(datagram(Flags::reliable | Flags::fragment, 127, Bytes{1}, 1, 2));
  EXPECT_EQ(state().fragmentAssemblyCount, 63u);
  EXPECT_EQ(state().receivedBeyondContiguousCount, 63u);
  EXPECT_FALSE(state().isClosed);
  run(channel->close(std::nullopt));
  EXPECT_EQ(budget->retainedBytes(), 0);
  EXPECT_EQ(budget->retainedPayloadCount(), 0);
}

TEST_F(ReliableChannelIntake, AnEmptyFragmentOfAStartedAssemblyIsRefusedByTheBudget) {
  enterDataMode();
  inject(datagram(Flags::reliable | Flags::fragment, 0, Bytes{}, 0, 3));  // an empty first fragment is admitted
  EXPECT_FALSE(state().isClosed);
  inject(datagram(Flags::reliable | Flags::fragment, 1, Bytes{}, 1, 3));
  expectClosed(QuarnConnectionFailureReason::other, "Reliable UDP fragment storage exceeded its retained-capacity limit.");
}

// A slow sender whose fragments keep coming is not cut off: the age limit
// counts from the last new fragment.
TEST_F(ReliableChannelIntake, ReassemblyAgeCountsFromTheLastNewFragment) {
  enterDataMode();
  const std::uint16_t count = 9;
  for (std::uint16_t i = 0; i < count; ++i) {
    inject(datagram(Flags::reliable | Flags::fragment, i, Bytes{std::uint8_t(i)}, i, count));
    if (i + 1 < count) advance(1.0);
    ASSERT_FALSE(state().isClosed) << "after fragment " << i;
  }
  Bytes expected;
  for (std::uint8_t i = 0; i < count; ++i) expected.push_back(i);
  EXPECT_EQ(run(channel->receiveMessage(100)), expected);
}

TEST_F(ReliableChannelIntake, AStalledAssemblyStillEndsTheChannel) {
  enterDataMode();
  inject(datagram(Flags::reliable | Flags::fragment, 0, Bytes{1}, 0, 2));
  advance(5.0);
  EXPECT_FALSE(state().isClosed);
  advance(0.1);
  expectClosed(QuarnConnectionFailureReason::timedOut, "Reliable UDP fragment reassembly timed out.");
}

// While the reader holds the lane full, the fragments that would complete
// an assembly are left unacknowledged; the sender keeps sending them, so the
// assembly does not age however long the reader takes.
TEST_F(ReliableChannelIntake, AnAssemblyWaitingForTheReaderDoesNotAge) {
  enterDataMode();
  const std::uint32_t unread = 252;  // 0 ... 251, delivered and not read
  for (std::uint32_t s = 0; s < unread; ++s) inject(datagram(Flags::reliable, s, Bytes{1}));
  const std::uint32_t gap1 = 252, gap2 = 253, assembly = 254;
  inject(datagram(Flags::reliable | Flags::fragment, assembly, Bytes{4}, 0, 2));
  inject(datagram(Flags::reliable, 256, Bytes{6}));
  inject(datagram(Flags::reliable, 257, Bytes{7}));
  inject(datagram(Flags::reliable, gap1, Bytes{2}));  // delivered: the lane is now full
  EXPECT_EQ(state().highestContiguousReceived, gap1);
  for (int i = 0; i < 12; ++i) {
    inject(datagram(Flags::reliable, gap2, Bytes{3}));
    inject(datagram(Flags::reliable | Flags::fragment, assembly + 1, Bytes{5}, 1, 2));
    advance(0.5);
    ASSERT_FALSE(state().isClosed) << "after " << (i + 1) * 0.5 << " s";
  }
  EXPECT_EQ(state().highestContiguousReceived, gap1);
  for (std::uint32_t s = 0; s <= gap1; ++s) ASSERT_EQ(run(channel->receiveMessage(10)), Bytes{std::uint8_t(s < unread ? 1 : 2)});
  inject(datagram(Flags::reliable, gap2, Bytes{3}));
  inject(datagram(Flags::reliable | Flags::fragment, assembly + 1, Bytes{5}, 1, 2));
  EXPECT_EQ(run(channel->receiveMessage(10)), Bytes{3});
  EXPECT_EQ(run(channel->receiveMessage(10)), (Bytes{4, 5}));
  EXPECT_EQ(run(channel->receiveMessage(10)), Bytes{6});
  EXPECT_EQ(run(channel->receiveMessage(10)), Bytes{7});
  EXPECT_FALSE(state().isClosed);
}

TEST_F(ReliableChannelIntake, ClosingDiscardsUndeliveredMessagesAndWakesReaders) {
  enterDataMode();
  inject(datagram(Flags::reliable, 0, Bytes{1}));
  inject(datagram(Flags::reliable, 2, Bytes{3}));
  auto reader = platform::concurrency::Task<Bytes>::spawn(channel->receivePriorityUnreliable(10));
  run(channel->close(QuarnConnectionFailure(QuarnConnectionFailureReason::transportLoss, std::nullopt, "gone")));
  run(channel->close(std::nullopt));  // the first reason stays
  EXPECT_THROW(run(reader.value()), QuarnError);
  auto failure = carriedFailure(expectQuarnError(channel->receiveMessage(10)));
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->reason(), QuarnConnectionFailureReason::transportLoss);
  EXPECT_EQ(budget->retainedBytes(), 0);
  EXPECT_TRUE(testsupport::eventually([&] { return connection->isCancelled(); }, true));
}

TEST_F(ReliableChannelIntake, APeersFinEndsTheChannelAfterWhatWasDeliveredIsRead) {
  enterDataMode();
  inject(datagram(Flags::reliable, 0, bytesOf("last words")));
  inject(datagram(Flags{}, 0, Bytes{9, 9}));
  inject(datagram(Flags::ackOnly | Flags::fin, 0, {}));
  ASSERT_TRUE(state().isClosed);
  EXPECT_GT(budget->retainedBytes(), 0);  // still readable, so still held
  EXPECT_EQ(run(channel->receiveMessage(100)), bytesOf("last words"));
  EXPECT_EQ(run(channel->receiveUnreliable(100)), (Bytes{9, 9}));
  auto failure = carriedFailure(expectQuarnError(channel->receiveMessage(100)));
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->reason(), QuarnConnectionFailureReason::closed);
  EXPECT_EQ(failure->detail(), "UDP connection closed by the peer.");
  run(channel->close(std::nullopt));  // the owner's close after the peer's changes nothing
  EXPECT_EQ(state().terminalFailure->detail(), "UDP connection closed by the peer.");
  EXPECT_EQ(budget->retainedBytes(), 0);
  EXPECT_EQ(budget->retainedPayloadCount(), 0);
}

TEST_F(ReliableChannelIntake, TheConnectionsEndClosesTheChannel) {
  connection->end();
  ASSERT_TRUE(testsupport::eventually([&] { return state(); }, isClosed()));
  EXPECT_EQ(state().terminalFailure->reason(), QuarnConnectionFailureReason::closed);
  EXPECT_EQ(state().terminalFailure->detail(), "UDP connection closed.");
}

}  // namespace
