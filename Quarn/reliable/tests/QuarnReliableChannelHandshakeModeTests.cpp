// Session data that meets a side still in handshake mode: kept by the
// receiver, sent again by the sender as soon as the peer shows it has left,
// and the end of a running channel as its observation handler hears it.
#include <gtest/gtest.h>

#include <thread>

#include "Quarn/reliable/tests/ReliableChannelFixture.hpp"

namespace {

using namespace reltest;
using quarn::QuarnSessionTransportObservation;

class ReliableChannelHandshakeMode : public ChannelFixture {
 protected:
  /// Datagrams we sent as reliable packets with `sequence`, copies included.
  std::size_t copiesOf(std::uint32_t sequence) {
    std::size_t count = 0;
    for (const auto& header : sentHeaders()) {
      if (header.flags.contains(Flags::reliable) && header.sequence == sequence) ++count;
    }
    return count;
  }
  std::vector<quarn::QuarnReliablePacketHeader> acks() {
    std::vector<quarn::QuarnReliablePacketHeader> result;
    for (const auto& header : sentHeaders()) {
      if (header.flags.contains(Flags::ackOnly)) result.push_back(header);
    }
    return result;
  }
  /// The peer's hello (sequence 0) taken in; the peer may now drop our session data.
  void peerSendsHello() {
    inject(datagram(Flags::reliable | Flags::hello, 0, Bytes{'h'}));
    EXPECT_EQ(run(channel->receiveHandshakeMessage(10)), Bytes{'h'});
  }
};

TEST_F(ReliableChannelHandshakeMode, KeepsEarlySessionDataUnacknowledgedAndTakesItInOrderOnLeaving) {
  peerSendsHello();
  ASSERT_EQ(connection->waitForSent(1).size(), 1u);  // the hello's acknowledgement
  // The peer left its handshake mode first: its data comes before ours does.
  inject(datagram(Flags::reliable, 2, Bytes{'b'}));
  inject(datagram(Flags::reliable, 1, Bytes{'a'}));
  inject(datagram(Flags::reliable, 2, Bytes{'b'}));  // a copy is kept once
  auto s = state();
  EXPECT_EQ(s.heldDataPacketCount, 2u);
  EXPECT_EQ(s.highestContiguousReceived, 0u);
  EXPECT_EQ(connection->sent().size(), 1u);  // nothing acknowledged in handshake mode
  EXPECT_EQ(run(channel->receiveMessage(10)), Bytes{'a'});
  EXPECT_EQ(run(channel->receiveMessage(10)), Bytes{'b'});
  EXPECT_EQ(state().heldDataPacketCount, 0u);
  advance(0.05);  // the coalesced acknowledgement
  ASSERT_FALSE(acks().empty());
  EXPECT_EQ(acks().back().ackSequence, 2u);
  EXPECT_EQ(budget->retainedPayloadCount(), 0);
}

TEST_F(ReliableChannelHandshakeMode, KeepsAtMostTheHandshakeLanesLimitsAndDropsTheRestForThePeerToResend) {
  struct Row {
    const char* name;
    std::vector<std::size_t> sizes;  // payload bytes of sequences 1, 2, ...
    std::uint32_t contiguousAfterLeaving;
  };
  const std::vector<Row> rows = {
      {"eight packets", std::vector<std::size_t>(10, 100), 8},
      {"64 KiB", {40'000, 20'000, 10'000}, 2},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    start(8192, 16'777'216);
    peerSendsHello();
    for (std::size_t i = 0; i < row.sizes.size(); ++i) {
      inject(datagram(Flags::reliable, static_cast<std::uint32_t>(i + 1), Bytes(row.sizes[i], std::uint8_t(i))));
    }
    EXPECT_EQ(state().heldDataPacketCount, row.contiguousAfterLeaving);
    EXPECT_EQ(state().handshakeModeDropCount, row.sizes.size() - row.contiguousAfterLeaving);
    enterDataMode();
    EXPECT_EQ(state().highestContiguousReceived, row.contiguousAfterLeaving);
    EXPECT_EQ(state().heldDataPacketCount, 0u);
    // What was dropped comes again and is taken as any data-mode packet.
    const auto next = row.contiguousAfterLeaving + 1;
    inject(datagram(Flags::reliable, next, Bytes(row.sizes[next - 1], std::uint8_t(next - 1))));
    EXPECT_EQ(state().highestContiguousReceived, next);
    for (std::uint32_t sequence = 1; sequence <= next; ++sequence) {
      EXPECT_EQ(run(channel->receiveMessage(65'536)), Bytes(row.sizes[sequence - 1], std::uint8_t(sequence - 1)));
    }
  }
}

TEST_F(ReliableChannelHandshakeMode, ClosingReleasesWhatWasKept) {
  peerSendsHello();
  inject(datagram(Flags::reliable, 1, Bytes(1000, 1)));
  EXPECT_GT(budget->retainedBytes(), 0);
  run(channel->close(std::nullopt));
  EXPECT_EQ(state().heldDataPacketCount, 0u);
  EXPECT_EQ(budget->retainedBytes(), 0);
  EXPECT_EQ(budget->retainedPayloadCount(), 0);
}

// The peer may have dropped our session data while it was in handshake
// mode; what shows that it left makes us send the data again at once,
// without waiting for the retransmission timeout (the clock does not move).
TEST_F(ReliableChannelHandshakeMode, SendsAgainAtOnceWhenThePeerShowsItLeftHandshakeMode) {
  struct Row {
    const char* name;
    Bytes sign;  // what the peer sends; we sent our hello as 0 and data as 1 and 2
    std::size_t copiesOfOne;
  };
  const std::vector<Row> rows = {
      {"its first session data", datagram(Flags::reliable, 1, Bytes{'d'}, 0, 1, 0, 0), 2},
      {"an acknowledgement of our data", datagram(Flags::ackOnly, 0, {}, 0, 1, 0, 0b10), 2},
      {"an acknowledgement of our hello only", datagram(Flags::ackOnly, 0, {}, 0, 1, 0, 0), 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    start(8192, 16'777'216);
    run(channel->sendHandshakeMessage(Bytes{'H'}));
    peerSendsHello();
    run(channel->sendMessage(Bytes{1}));
    run(channel->sendMessage(Bytes{2}));
    ASSERT_EQ(copiesOf(1), 1u);
    inject(row.sign);
    const bool shows = row.copiesOfOne == 2;
    EXPECT_EQ(state().peerHasLeftHandshake, shows);
    if (shows) {
      ASSERT_TRUE(testsupport::eventually([&] { return copiesOf(1); }, 2));
    }
    EXPECT_EQ(copiesOf(1), row.copiesOfOne);
    EXPECT_EQ(copiesOf(0), 1u);  // the hello was never in doubt
    // Data sent once the peer has left is in no doubt either.
    run(channel->sendMessage(Bytes{3}));
    EXPECT_EQ(copiesOf(3), 1u);
    inject(datagram(Flags::ackOnly, 0, {}, 0, 1, 3, 0));  // all of it, so that the close need not wait
  }
}

// A peer that drops our data in handshake mode and sends nothing before it
// gets it gives no sign: the data goes again after 10 ms, then 20, 40 and
// so on, until the peer shows that it left or the timeout takes over.
TEST_F(ReliableChannelHandshakeMode, SendsAgainEarlyAndEverLaterWhileThePeerGivesNoSign) {
  peerSendsHello();
  run(channel->sendMessage(Bytes{1}));
  const auto copiesAfter = [&](std::chrono::milliseconds step, std::uint64_t resends) {
    clock->advance(step);
    EXPECT_TRUE(testsupport::eventually([&] { return state().handshakeResendCount; }, ::testing::Ge(resends)));
    return state().handshakeResendCount;
  };
  clock->advance(std::chrono::milliseconds(9));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(state().handshakeResendCount, 0u);
  EXPECT_EQ(copiesAfter(std::chrono::milliseconds(1), 1), 1u);   // at 10 ms
  EXPECT_EQ(copiesAfter(std::chrono::milliseconds(20), 2), 2u);  // at 30 ms
  ASSERT_TRUE(testsupport::eventually([&] { return copiesOf(0); }, 3));
  // The peer's session data shows it left: no more early copies.
  inject(datagram(Flags::reliable, 1, Bytes{'d'}, 0, 1, 0, 0));
  EXPECT_TRUE(state().peerHasLeftHandshake);
  clock->advance(std::chrono::milliseconds(100));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(state().handshakeResendCount, 2u);
  EXPECT_EQ(state().pendingAckCount, 0u);  // its acknowledgement came with it
}

TEST_F(ReliableChannelHandshakeMode, ARunningChannelsFailureReachesTheHandlerBeforeTheConnectionsEnd) {
  testsupport::Collector<QuarnSessionTransportObservation> seen;
  run(channel->setObservationHandler([&](const QuarnSessionTransportObservation& o) { seen.add(o); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  peerSendsHello();
  enterDataMode();
  inject(datagram(Flags::reliable | Flags::hello, 1, Bytes{2}));
  ASSERT_TRUE(seen.waitFor(1));
  EXPECT_EQ(seen.values()[0], QuarnSessionTransportObservation::makeFailed(
                                  "Connection failed: Reliable UDP received a handshake packet after "
                                  "authentication completed."));
  ASSERT_TRUE(testsupport::eventually([&] { return connection->isCancelled(); }, true));
  // The connection's own end that follows (its cancellation) is not reported again.
  connection->emit(QuarnNetworkConnectionEvent::makeCancelled());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(seen.values().size(), 1u);
}

}  // namespace
