// Sending, acknowledgement, retransmission, unreliable sends and lifecycle,
// with the test as the peer.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "Quarn/reliable/QuarnConcurrentQueuedSendConnection.hpp"
#include "Quarn/reliable/tests/ReliableChannelFixture.hpp"
#include "Quarn/session-records/QuarnQueuedUnreliableSendDrop.hpp"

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
  // The pause reads the clock when it starts: move it only once the pause
  // waits (the one wake-up due within 2 ms).
  ASSERT_TRUE(testsupport::eventually(
      [&] {
        const auto next = clock->nextDeadline();
        return next ? std::optional((*next - clock->now()).count()) : std::nullopt;
      },
      ::testing::Optional(::testing::Le(std::chrono::nanoseconds(std::chrono::milliseconds(2)).count()))));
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
  // Every half second (the timeout backs off no further) from 0.5 s to 19 s: five
  // retries, then deferred ones (each sweep's sent by a task of its own).
  EXPECT_EQ(connection->waitForSent(1 + 38).size(), 1u + 38u);
  advance(1.0);  // the retry due at 20 s finds the peer silent for 20 s
  ASSERT_TRUE(testsupport::eventually([&] { return state(); }, isClosed()));
  EXPECT_EQ(connection->waitForSent(1 + 39).size(), 1u + 39u);  // the one at 19.5 s
  EXPECT_EQ(state().terminalFailure->reason(), QuarnConnectionFailureReason::timedOut);
  EXPECT_EQ(state().terminalFailure->detail(), "Reliable UDP transport timed out awaiting acknowledgement.");
  EXPECT_TRUE(expectQuarnError(channel->sendMessage(Bytes{1})).isProtocolError("Reliable channel is closed."));
}

// A retransmitted packet's acknowledgement is no sample (it may answer
// either copy, or a copy the receiver held back for room): the timeout
// backs off instead, doubling up to half a second, and packets sent once
// set it from the estimate again.
TEST_F(ReliableChannelSending, TimesOnlyPacketsSentOnceAndBacksOffToHalfASecond) {
  run(channel->sendMessage(Bytes{1}));
  advance(0.5);
  EXPECT_EQ(sentCount(), 2u);
  EXPECT_DOUBLE_EQ(state().rto, 0.5);
  advance(0.45);  // not due again before 1 s
  EXPECT_EQ(sentCount(), 2u);
  inject(datagram(Flags::ackOnly, 0, {}, 0, 1, 0xFFFFFFFF, 0b1));
  auto s = state();
  EXPECT_EQ(s.pendingAckCount, 0u);
  EXPECT_DOUBLE_EQ(s.smoothedRTT, 0.2);
  EXPECT_DOUBLE_EQ(s.rttVariance, 0.1);
  EXPECT_DOUBLE_EQ(s.rto, 0.5);

  run(channel->sendMessage(Bytes{2}));
  advance(0.1);
  inject(datagram(Flags::ackOnly, 0, {}, 0, 1, 0, 0b1));
  s = state();
  EXPECT_NEAR(s.smoothedRTT, 0.1875, 1e-9);
  EXPECT_NEAR(s.rttVariance, 0.096875, 1e-9);
  EXPECT_NEAR(s.rto, 0.575, 1e-9);  // an estimate above the back-off's limit stands

  // Quick acknowledgements bring the estimate well below half a second.
  for (std::uint32_t sequence = 2; sequence < 16; ++sequence) {
    run(channel->sendMessage(Bytes{3}));
    advance(0.05);
    inject(datagram(Flags::ackOnly, 0, {}, 0, 1, sequence - 1, 0b1));
  }
  const double estimate = state().rto;
  ASSERT_LT(estimate, 0.25);

  // A packet the peer never acknowledges: sent again after the estimate,
  // after twice that, then every half second however long it stays lost.
  run(channel->sendMessage(Bytes{4}));
  std::vector<double> copiesAt;
  for (int step = 1; step <= 200; ++step) {
    const auto before = sentCount();
    advance(0.05);
    ASSERT_TRUE(testsupport::eventually([&] { return state().sendsInFlight; }, 0));
    if (sentCount() > before) copiesAt.push_back(step * 0.05);
  }
  ASSERT_GE(copiesAt.size(), 3u);
  constexpr double slack = 0.05 + 1e-6;  // the sweep's period
  EXPECT_GE(copiesAt[0], estimate);
  EXPECT_LE(copiesAt[0], estimate + slack);
  EXPECT_GE(copiesAt[1] - copiesAt[0], 2 * estimate);
  EXPECT_LE(copiesAt[1] - copiesAt[0], 2 * estimate + slack);
  for (std::size_t i = 2; i < copiesAt.size(); ++i) {
    EXPECT_GE(copiesAt[i] - copiesAt[i - 1], 0.5 - 1e-6) << "copy " << i;
    EXPECT_LE(copiesAt[i] - copiesAt[i - 1], 0.5 + slack) << "copy " << i;
  }
  EXPECT_GE(copiesAt.size(), 18u);
  EXPECT_DOUBLE_EQ(state().rto, 0.5);
}

// After a stall the whole window is due at once; a sweep resends its oldest
// 256 packets in order, 16 at a time with 2 ms between, and no sweep resends
// while they are still going out.
TEST_F(ReliableChannelSending, ASweepResendsTheOldestTwoHundredFiftySixInOrderAndPaced) {
  // 20 messages of 16 fragments: 320 packets.
  for (int i = 0; i < 20; ++i) run(channel->sendMessage(Bytes(16 * 1174, std::uint8_t(i))));
  advance(0.5);
  auto resent = [&] {
    std::vector<std::uint32_t> sequences;
    auto sent = connection->sent();
    for (std::size_t i = 320; i < sent.size(); ++i) sequences.push_back(headerOf(sent[i]).sequence);
    return sequences;
  };
  // Each step of the manual clock ends one pause.
  ASSERT_TRUE(testsupport::eventually([&] { return resent().size(); }, 16u));
  auto stepUntil = [&](std::size_t count) {
    for (int step = 0; step < 100 && resent().size() < count; ++step) {
      advance(0.05);
      (void)testsupport::eventually([&] { return resent().size() % 16; }, 0);
    }
    return resent().size();
  };
  // The peer acknowledges the oldest 256 while the burst is going out (the
  // burst sends what it took all the same); the rest then go at the first
  // sweep after the burst, in order.
  ASSERT_GE(stepUntil(240), 240u);
  inject(datagram(Flags::ackOnly, 0, {}, 0, 1, 255, 0));
  ASSERT_GE(stepUntil(256), 256u);
  auto sequences = resent();
  std::vector<std::uint32_t> oldest(256);
  for (std::uint32_t i = 0; i < 256; ++i) oldest[i] = i;
  EXPECT_EQ(std::vector<std::uint32_t>(sequences.begin(), sequences.begin() + 256), oldest);
  ASSERT_GE(stepUntil(320), 320u);
  sequences = resent();
  std::vector<std::uint32_t> rest(64);
  for (std::uint32_t i = 0; i < 64; ++i) rest[i] = 256 + i;
  EXPECT_EQ(std::vector<std::uint32_t>(sequences.begin() + 256, sequences.begin() + 320), rest);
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

// A send cancelled while it waits for room takes no sequence number: the
// next message carries the number the cancelled one would have had, so the
// peer's ordered delivery has no gap to stall at.
TEST_F(ReliableChannelSending, ASendCancelledWhileWaitingForRoomLeavesNoGap) {
  start(1, 16'777'216);
  enterDataMode();
  run(channel->sendMessage(Bytes{1}));
  for (const std::size_t size : {std::size_t{1}, std::size_t{3000}}) {
    SCOPED_TRACE(size);
    auto waiting = platform::concurrency::Task<void>::spawn(channel->sendMessage(Bytes(size, 2)));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    waiting.cancel();
    EXPECT_THROW(run(waiting.value()), platform::foundation::CancellationError);
  }
  EXPECT_EQ(sentCount(), 1u);
  inject(datagram(Flags::ackOnly, 0, {}, 0, 1, 0, 0));
  run(channel->sendMessage(Bytes{3}));
  auto later = headerOf(connection->waitForSent(2).back());
  EXPECT_EQ(later.sequence, 1u);
  EXPECT_EQ(state().nextSequence, 2u);
  EXPECT_FALSE(state().isClosed);
}

TEST_F(ReliableChannelSending, NoMoreMessagesRunAheadOfTheOldestUnacknowledgedOneThanThePeerHolds) {
  // The peer closes the channel once more than 256 messages wait beyond a
  // gap, so however large the packet window, no more than 256 messages are
  // out past the oldest one not wholly acknowledged.
  enterDataMode();
  const auto bound = static_cast<std::size_t>(QuarnReliableChannel::maxPendingDeliveryMessages);
  auto sendAll = [sender = channel, bound]() -> awaitable<void> {
    for (std::size_t i = 0; i < bound + 40; ++i) {
      Bytes message(1, static_cast<std::uint8_t>(i));
      co_await sender->sendMessage(std::move(message));
    }
  };
  auto sending = platform::concurrency::Task<void>::spawn(std::move(sendAll));
  ASSERT_EQ(connection->waitForSent(bound).size(), bound);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(sentCount(), bound);
  // Acknowledging 1 to 9 selectively while 0 is missing makes no room; a
  // cumulative acknowledgement of 0 to 9 lets ten more out.
  inject(datagram(Flags::ackOnly, 0, {}, 0, 1, 0xFFFFFFFF, 0x1FF << 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(sentCount(), bound);
  inject(datagram(Flags::ackOnly, 0, {}, 0, 1, 9, 0));
  ASSERT_EQ(connection->waitForSent(bound + 10).size(), bound + 10);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(sentCount(), bound + 10);
  EXPECT_EQ(headerOf(connection->sent().back()).sequence, bound + 9);
  inject(datagram(Flags::ackOnly, 0, {}, 0, 1, static_cast<std::uint32_t>(bound + 9), 0));
  run(sending.value());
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
  EXPECT_TRUE(testsupport::eventually([&] { return sentCount(); }, ::testing::Ge(1)));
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
  EXPECT_TRUE(testsupport::eventually([&] { return droppedClosed.load(); }, true));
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

/// A memory connection with a queued send of its own: it keeps each queued
/// datagram with its completion until the test completes it (or completes it
/// at once, inside sendQueued, when asked to).
class QueuedSendConnection final : public QuarnNetworkConnection, public quarn::QuarnConcurrentQueuedSendConnection {
 public:
  struct Queued {
    Bytes datagram;
    std::function<void(std::exception_ptr)> completion;
  };
  explicit QueuedSendConnection(std::shared_ptr<MemoryDatagramConnection> inner) : inner_(std::move(inner)) {}

  void sendQueued(Bytes data, std::function<void(std::exception_ptr)> completion) override {
    if (completeAtOnce) {
      {
        std::lock_guard guard(lock_);
        taken_.push_back(data);
      }
      completion(nullptr);
      return;
    }
    std::lock_guard guard(lock_);
    taken_.push_back(data);
    queued_.push_back({std::move(data), std::move(completion)});
  }
  /// Every datagram sendQueued took, in the order it took them.
  std::vector<Bytes> taken() {
    std::lock_guard guard(lock_);
    return taken_;
  }
  std::vector<Queued> takeQueued() {
    std::lock_guard guard(lock_);
    return std::exchange(queued_, {});
  }
  std::atomic<bool> completeAtOnce{false};

  QuarnTransportKind transportKind() const override { return inner_->transportKind(); }
  QuarnNetworkEndpoint remoteEndpoint() const override { return inner_->remoteEndpoint(); }
  awaitable<std::optional<QuarnNetworkEndpoint>> localEndpoint() override { return inner_->localEndpoint(); }
  awaitable<void> start() override { return inner_->start(); }
  awaitable<void> send(Bytes data) override { return inner_->send(std::move(data)); }
  awaitable<std::optional<Bytes>> receive(std::int64_t limit) override { return inner_->receive(limit); }
  awaitable<platform::concurrency::AsyncStream<QuarnNetworkConnectionEvent>> makeEventStream() override {
    return inner_->makeEventStream();
  }
  awaitable<void> cancel() override { return inner_->cancel(); }

 private:
  std::shared_ptr<MemoryDatagramConnection> inner_;
  std::mutex lock_;
  std::vector<Bytes> taken_;
  std::vector<Queued> queued_;
};

TEST_F(ReliableChannelSending, QueuedSendsGoThroughTheConnectionsOwnQueueInOrder) {
  run(channel->closeTransport());
  auto inner = std::make_shared<MemoryDatagramConnection>();
  connection = inner;
  auto queuing = std::make_shared<QueuedSendConnection>(inner);
  channel = QuarnReliableChannel::make(queuing, budget, 8192, 16'777'216, clock);
  run(channel->startAndAwaitReady());
  enterDataMode();

  std::mutex lock;
  std::map<int, std::vector<std::string>> outcomes;  // payload byte -> every outcome it saw
  auto recordFor = [&](int tag) {
    return [&, tag](std::exception_ptr error) {
      std::string outcome = "sent";
      if (error) {
        try {
          std::rethrow_exception(error);
        } catch (const QuarnError& e) {
          auto failure = carriedFailure(e);
          outcome = failure ? "failed: " + std::string(rawValue(failure->reason())) : "other QuarnError";
        } catch (const quarn::QuarnQueuedUnreliableSendDrop& drop) {
          outcome = drop.reason() == quarn::QuarnQueuedUnreliableSendDrop::Reason::closed ? "dropped closed"
                                                                                          : "dropped";
        } catch (...) {
          outcome = "unknown";
        }
      }
      std::lock_guard guard(lock);
      outcomes[tag].push_back(outcome);
    };
  };
  auto outcomeCount = [&] {
    std::lock_guard guard(lock);
    std::size_t n = 0;
    for (auto& [tag, seen] : outcomes) n += seen.size();
    return n;
  };

  // Singles, then a reliable packet from the peer, then a batch: each reaches
  // the connection's queue as it was submitted, acknowledging what had
  // arrived when it was built.
  const auto profile = QuarnQueuedUnreliableSendProfile::interactiveMedia;
  for (int tag = 0; tag < 3; ++tag) run(channel->sendUnreliableQueued(Bytes{std::uint8_t(tag)}, profile, recordFor(tag)));
  inject(datagram(Flags::reliable, 0, Bytes{42}));
  std::vector<quarn::QuarnQueuedUnreliableBatchItem> batch;
  for (int tag = 3; tag < 6; ++tag) batch.push_back({Bytes{std::uint8_t(tag)}, {}, recordFor(tag)});
  run(channel->sendUnreliableQueuedBatch(std::move(batch), profile));

  auto taken = queuing->taken();
  ASSERT_EQ(taken.size(), 6u);
  for (int tag = 0; tag < 6; ++tag) {
    SCOPED_TRACE(tag);
    auto header = headerOf(taken[tag]);
    EXPECT_EQ(header.flags, QuarnReliablePacketFlags{});
    EXPECT_EQ(header.ackSequence, tag < 3 ? 0xFFFFFFFFu : 0u);
    EXPECT_EQ(Bytes(taken[tag].begin() + 26, taken[tag].end()), Bytes{std::uint8_t(tag)});
  }
  // Nothing went through the plain send: only the acknowledgement of the peer's packet.
  for (const auto& bytes : inner->sent()) EXPECT_EQ(headerOf(bytes).flags, Flags::ackOnly);
  EXPECT_EQ(outcomeCount(), 0u) << "a completion ran before the connection completed its send";

  // The connection completes out of order, from its own thread, one with an
  // error: each caller hears exactly its own outcome, the error classified.
  auto queued = queuing->takeQueued();
  ASSERT_EQ(queued.size(), 6u);
  std::thread completer([&queued] {
    for (int i = 5; i >= 0; --i) {
      queued[i].completion(i == 4 ? std::make_exception_ptr(QuarnNetworkError(QuarnNetworkErrorCode::connectionRefused,
                                                                              "refused"))
                                  : nullptr);
    }
  });
  completer.join();
  ASSERT_TRUE(testsupport::eventually([&] { return outcomeCount(); }, ::testing::Ge(6)));

  // A connection that completes inside sendQueued itself; a cancelled profile
  // never reaches the connection.
  queuing->completeAtOnce = true;
  run(channel->sendUnreliableQueued(Bytes{6}, profile, recordFor(6)));
  run(channel->cancelPendingUnreliableSends());
  run(channel->sendUnreliableQueued(Bytes{7}, profile, recordFor(7)));
  ASSERT_TRUE(testsupport::eventually([&] { return outcomeCount(); }, ::testing::Ge(8)));
  EXPECT_EQ(queuing->taken().size(), 7u);

  std::lock_guard guard(lock);
  std::map<int, std::vector<std::string>> expected{
      {0, {"sent"}}, {1, {"sent"}}, {2, {"sent"}},
      {3, {"sent"}}, {4, {"failed: " + std::string(rawValue(QuarnConnectionFailureReason::connectionRefused))}},
      {5, {"sent"}}, {6, {"sent"}}, {7, {"dropped closed"}}};
  EXPECT_EQ(outcomes, expected);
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
