// Sending, acknowledgement, retransmission, unreliable sends and lifecycle,
// with the test as the peer.
#include <gtest/gtest.h>

#include <atomic>

#include "Quarn/reliable/tests/ReliableChannelFixture.hpp"
#include "Quarn/session/QuarnQueuedUnreliableSendDrop.hpp"

namespace {

using namespace reltest;
using quarn::QuarnQueuedUnreliableSendProfile;

class ReliableChannelSending : public ChannelFixture {
 protected:
  std::size_t sentCount() { return connection->sent().size(); }
};

std::string protocolText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const QuarnError& e) {
    return e.protocolMessage();
  } catch (...) {
  }
  return "?";
}

TEST_F(ReliableChannelSending, SendsWholeDatagramsUpTo1174BytesAndFragmentsLongerMessages) {
  run(channel->sendMessage(Bytes(1174, 1)));
  run(channel->sendMessage(Bytes(1175, 2)));
  auto sent = connection->waitForSent(3);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].size(), 1200u);
  auto h0 = headerOf(sent[0]);
  EXPECT_EQ(h0.flags, Flags::reliable);
  EXPECT_EQ(h0.sequence, 0u);
  EXPECT_EQ(h0.ackSequence, 0xFFFFFFFFu);
  auto h1 = headerOf(sent[1]);
  auto h2 = headerOf(sent[2]);
  EXPECT_EQ(h1.flags, Flags::reliable | Flags::fragment);
  EXPECT_EQ((std::vector<std::uint32_t>{h1.sequence, h2.sequence}), (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ((std::vector<std::uint16_t>{h1.fragmentIndex, h2.fragmentIndex}), (std::vector<std::uint16_t>{0, 1}));
  EXPECT_EQ(h1.fragmentCount, 2);
  EXPECT_EQ(h1.payloadLength, 1174);
  EXPECT_EQ(h2.payloadLength, 1);
  EXPECT_EQ(state().pendingAckByteCount, 1200 + 1200 + 27);
  run(channel->sendHandshakeMessage(Bytes{7}));
  EXPECT_EQ(headerOf(connection->waitForSent(4).back()).flags, Flags::reliable | Flags::hello);
}

TEST_F(ReliableChannelSending, PausesAfterEvery16thFragment) {
  // 17 fragments: the 17th waits for the pacing pause on the manual clock.
  auto sending = platform::concurrency::Task<void>::spawn(channel->sendMessage(Bytes(16 * 1174 + 1, 3)));
  ASSERT_EQ(connection->waitForSent(16).size(), 16u);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(sentCount(), 16u);
  clock->advance(std::chrono::milliseconds(2));
  run(sending.value());
  EXPECT_EQ(sentCount(), 17u);
  // 16 fragments go without a pause.
  run(channel->sendMessage(Bytes(16 * 1174, 4)));
  EXPECT_EQ(sentCount(), 33u);
}

TEST_F(ReliableChannelSending, RefusesMessagesThatNeedMoreThan65535Fragments) {
  auto error = expectQuarnError(channel->sendMessage(Bytes(76'938'091, 0)));
  EXPECT_TRUE(error.isProtocolError("Message too large to fragment (76938091 bytes)."));
  EXPECT_EQ(state().nextSequence, 0u);
  EXPECT_TRUE(connection->sent().empty());
}

TEST_F(ReliableChannelSending, AppliesCumulativeAndSelectiveAcknowledgements) {
  for (int i = 0; i < 16; ++i) run(channel->sendMessage(Bytes{std::uint8_t(i)}));
  advance(0.1);
  inject(datagram(Flags::ackOnly, 0, {}, 0, 1, 10, 0b101));
  auto s = state();
  EXPECT_EQ(s.pendingAckCount, 3u);  // 11, 13 and 15 remain
  EXPECT_EQ(s.pendingAckByteCount, 3 * 27);
}

TEST_F(ReliableChannelSending, EstimatesTheRoundTripFromOneSample) {
  run(channel->sendMessage(Bytes{1}));
  clock->advance(std::chrono::milliseconds(100));
  // "Nothing" contiguous with bit 0 set acknowledges sequence 0 selectively.
  inject(datagram(Flags::ackOnly, 0, {}, 0, 1, 0xFFFFFFFF, 0b1));
  auto s = state();
  EXPECT_EQ(s.pendingAckCount, 0u);
  EXPECT_NEAR(s.smoothedRTT, 0.1875, 1e-12);
  EXPECT_NEAR(s.rttVariance, 0.096875, 1e-12);
  EXPECT_NEAR(s.rto, 0.575, 1e-12);
}

TEST_F(ReliableChannelSending, RetransmitsWithFreshAcknowledgementFields) {
  enterDataMode();
  run(channel->sendMessage(Bytes{1, 2, 3}));
  inject(datagram(Flags::reliable, 0, Bytes{9}));  // the peer's first packet; we acknowledge it
  advance(0.5);
  auto sent = connection->waitForSent(3);
  std::vector<Bytes> copies;
  for (const auto& bytes : sent) {
    if (headerOf(bytes).flags == Flags::reliable) copies.push_back(bytes);
  }
  ASSERT_GE(copies.size(), 2u);
  EXPECT_EQ(headerOf(copies[0]).ackSequence, 0xFFFFFFFFu);
  EXPECT_EQ(headerOf(copies[1]).ackSequence, 0u);
  EXPECT_EQ(Bytes(copies[1].begin() + 26, copies[1].end()), (Bytes{1, 2, 3}));
}

// Five retransmissions on the timeout schedule, then more only while the
// peer has been heard from within 20 s.
TEST_F(ReliableChannelSending, GivesUpWhenThePeerFallsSilent) {
  enterDataMode();
  inject(datagram(Flags{}, 0, Bytes{1}));  // the peer was heard from now
  run(channel->sendMessage(Bytes{1}));
  for (int second = 1; second <= 19; ++second) {
    advance(1.0);
    ASSERT_FALSE(state().isClosed) << "at " << second << " s";
  }
  EXPECT_EQ(sentCount(), 1u + 38u);  // every 0.5 s: five retries, then deferred ones
  advance(1.0);
  ASSERT_TRUE(testsupport::eventually([&] { return state().isClosed; }));
  EXPECT_EQ(state().terminalFailure->reason(), QuarnConnectionFailureReason::timedOut);
  EXPECT_EQ(state().terminalFailure->detail(), "Reliable UDP transport timed out awaiting acknowledgement.");
  EXPECT_TRUE(expectQuarnError(channel->sendMessage(Bytes{1})).isProtocolError("Reliable channel is closed."));
}

TEST(ReliableChannelGiveUpRule, Table) {
  struct Row {
    const char* name;
    std::int64_t retries;
    double packetAge;
    std::optional<double> inboundAge;
    bool fails;
  };
  const Row rows[] = {
      {"fewer than five retries, however old", 4, 100, std::nullopt, false},
      {"five retries, peer heard 1 s ago", 5, 10, 1.0, false},
      {"five retries, peer silent 21 s", 5, 10, 21.0, true},
      {"five retries, peer silent exactly 20 s", 5, 10, 20.0, true},
      {"five retries, never heard", 5, 1, std::nullopt, true},
      {"five retries, 30 s old, peer active", 5, 30, 0.5, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(QuarnReliableChannel::shouldFailPendingReliablePacket(row.retries, 5, row.packetAge, row.inboundAge, 20, 30),
              row.fails);
  }
  EXPECT_TRUE(QuarnReliableChannel::shouldSendImmediateReliableAck(std::nullopt, 1, 0.05));
  EXPECT_TRUE(QuarnReliableChannel::shouldSendImmediateReliableAck(1.0, 1.05, 0.05));
  EXPECT_FALSE(QuarnReliableChannel::shouldSendImmediateReliableAck(1.0, 1.04, 0.05));
}

// A full unacknowledged table makes the sender wait for acknowledgements
// instead of closing the channel.
TEST_F(ReliableChannelSending, AFullWindowMakesTheSenderWait) {
  start(1, 16'777'216);
  EXPECT_EQ(state().maxPendingReliablePackets, 1);
  run(channel->sendMessage(Bytes{1}));
  auto second = platform::concurrency::Task<void>::spawn(channel->sendMessage(Bytes{2}));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(sentCount(), 1u);
  EXPECT_FALSE(state().isClosed);
  inject(datagram(Flags::ackOnly, 0, {}, 0, 1, 0, 0));
  run(second.value());
  EXPECT_EQ(headerOf(connection->waitForSent(2).back()).sequence, 1u);
  EXPECT_FALSE(state().isClosed);
}

TEST_F(ReliableChannelSending, AMessageLargerThanTheWholeByteWindowIsRefused) {
  start(0, -5);
  EXPECT_EQ(state().maxPendingReliablePackets, 1);
  EXPECT_EQ(state().maxPendingReliableBytes, 1);
  auto error = expectQuarnError(channel->sendMessage(Bytes{1}));
  EXPECT_TRUE(error.isProtocolError("Reliable UDP outbound acknowledgement window exceeded its capacity limit."));
  EXPECT_TRUE(state().isClosed);
}

TEST_F(ReliableChannelSending, AWaitingSenderFailsWhenTheChannelCloses) {
  start(1, 16'777'216);
  run(channel->sendMessage(Bytes{1}));
  auto second = platform::concurrency::Task<void>::spawn(channel->sendMessage(Bytes{2}));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  run(channel->close(std::nullopt));
  try {
    run(second.value());
    ADD_FAILURE() << "the waiting send did not fail";
  } catch (const QuarnError& error) {
    EXPECT_TRUE(error.isProtocolError("Reliable channel is closed."));
  }
}

TEST_F(ReliableChannelSending, ASendFailureKeepsThePacketForRetransmission) {
  connection->setSendFailure(QuarnNetworkError(QuarnNetworkErrorCode::networkDown, "down"));
  auto error = expectQuarnError(channel->sendMessage(Bytes{1}));
  auto failure = carriedFailure(error);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->detail(), "down");
  EXPECT_EQ(state().pendingAckCount, 1u);
  connection->setSendFailure(std::nullopt);
  advance(0.5);
  EXPECT_TRUE(testsupport::eventually([&] { return sentCount() >= 1; }));
}

TEST_F(ReliableChannelSending, UnreliableSendsCarryTheCurrentAcknowledgement) {
  enterDataMode();
  inject(datagram(Flags::reliable, 0, Bytes{1}));
  auto before = connection->waitForSent(1).size();  // our acknowledgement
  run(channel->sendUnreliable(Bytes(65'535, 5)));
  auto sent = connection->waitForSent(before + 1).back();
  EXPECT_EQ(sent.size(), 65'561u);
  auto header = headerOf(sent);
  EXPECT_EQ(header.flags.rawValue, 0);
  EXPECT_EQ(header.ackSequence, 0u);
  EXPECT_EQ(header.sequence, 0u);
  EXPECT_TRUE(expectQuarnError(channel->sendUnreliable(Bytes(65'536, 5)))
                  .isProtocolError("Unreliable UDP payload exceeds the wire length limit."));
}

TEST_F(ReliableChannelSending, QueuedSendsReportEveryOutcomeToTheirCompletion) {
  testsupport::Collector<std::string> outcomes;
  auto record = [&](std::exception_ptr error) { outcomes.add(error ? protocolText(error) : "sent"); };
  run(channel->sendUnreliableQueued(Bytes{1}, QuarnQueuedUnreliableSendProfile::interactiveMedia, record));
  ASSERT_TRUE(outcomes.waitFor(1));
  EXPECT_EQ(outcomes.values()[0], "sent");
  EXPECT_EQ(connection->waitForSent(1).size(), 1u);

  std::vector<quarn::QuarnQueuedUnreliableBatchItem> batch;
  for (std::size_t size : {10u, 70'000u, 10u}) batch.push_back({Bytes(size, 1), {}, record});
  run(channel->sendUnreliableQueuedBatch(std::move(batch), QuarnQueuedUnreliableSendProfile::interactiveMedia));
  ASSERT_TRUE(outcomes.waitFor(4));
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(outcomes.values()[i], "Unreliable UDP payload exceeds the wire length limit.");
  EXPECT_EQ(sentCount(), 1u);

  // After cancelling, a queued send on that profile is dropped as closed.
  run(channel->cancelPendingUnreliableSends());
  std::atomic<bool> droppedClosed{false};
  auto expectDrop = [&](std::exception_ptr error) {
    try {
      std::rethrow_exception(error);
    } catch (const quarn::QuarnQueuedUnreliableSendDrop& drop) {
      droppedClosed = drop.reason() == quarn::QuarnQueuedUnreliableSendDrop::Reason::closed;
    } catch (...) {
    }
  };
  run(channel->sendUnreliableQueued(Bytes{1}, QuarnQueuedUnreliableSendProfile::interactiveMedia, expectDrop));
  EXPECT_TRUE(testsupport::eventually([&] { return droppedClosed.load(); }));
  // A reset profile starts afresh.
  run(channel->resetQueuedUnreliableSends(QuarnQueuedUnreliableSendProfile::interactiveMedia));
  run(channel->sendUnreliableQueued(Bytes{2}, QuarnQueuedUnreliableSendProfile::interactiveMedia, record));
  ASSERT_TRUE(outcomes.waitFor(5));
  EXPECT_EQ(outcomes.values()[4], "sent");
  EXPECT_FALSE(run(channel->consumeQueuedUnreliableSendDiagnostics(QuarnQueuedUnreliableSendProfile::interactiveMedia)));

  // A closed channel: sendUnreliable returns quietly, queued sends complete with the closed text.
  run(channel->close(std::nullopt));
  auto count = sentCount();
  run(channel->sendUnreliable(Bytes{1}));
  EXPECT_EQ(sentCount(), count);
  run(channel->sendUnreliableQueued(Bytes{1}, QuarnQueuedUnreliableSendProfile::throughputProbe, record));
  ASSERT_TRUE(outcomes.waitFor(6));
  EXPECT_EQ(outcomes.values()[5], "Reliable channel is closed.");
}

TEST_F(ReliableChannelSending, LifecycleEdges) {
  // A failed start is a classified connection failure.
  auto failing = std::make_shared<MemoryDatagramConnection>();
  failing->setStartFailure(QuarnNetworkError(QuarnNetworkErrorCode::connectionRefused, "refused"));
  auto refused = QuarnReliableChannel::make(failing, budget, 10, 10'000, clock);
  auto failure = carriedFailure(expectQuarnError(refused->startAndAwaitReady()));
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->reason(), QuarnConnectionFailureReason::connectionRefused);
  EXPECT_FALSE(run(refused->stateSnapshot()).isClosed);
  // Closing a channel that never started records a cancellation and cancels the connection.
  run(refused->closeTransport());
  auto s = run(refused->stateSnapshot());
  EXPECT_EQ(s.terminalFailure->reason(), QuarnConnectionFailureReason::cancelled);
  EXPECT_EQ(s.terminalFailure->detail(), "Reliable channel cancelled.");
  EXPECT_TRUE(failing->isCancelled());
  EXPECT_EQ(channel->receiveSemantics(), quarn::QuarnSessionReceiveSemantics::independentReliableAndUnreliable);
}

TEST_F(ReliableChannelSending, ForwardsConnectionEventsToTheObservationHandler) {
  testsupport::Collector<int> first;
  testsupport::Collector<std::string> second;
  run(channel->setObservationHandler([&](const quarn::QuarnSessionTransportObservation& o) { first.add(int(o.kind())); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  connection->emit(QuarnNetworkConnectionEvent::makeCancelled());
  ASSERT_TRUE(first.waitFor(1));
  run(channel->setObservationHandler([&](const quarn::QuarnSessionTransportObservation& o) { second.add(o.failureText()); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  connection->emit(QuarnNetworkConnectionEvent::makeFailed(QuarnNetworkError(QuarnNetworkErrorCode::networkDown, "lost")));
  ASSERT_TRUE(second.waitFor(1));
  EXPECT_EQ(second.values()[0], "lost");
  run(channel->setObservationHandler(std::nullopt));
  EXPECT_EQ(first.values().size(), 1u);
}

}  // namespace
