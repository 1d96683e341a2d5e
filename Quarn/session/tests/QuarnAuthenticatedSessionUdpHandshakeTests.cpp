// Handshakes over UDP on 127.0.0.1, on both backends and in both roles:
// against our own peer, and against a scripted peer whose channel drops
// session data in handshake mode and keeps none of it, as a channel
// written to the letter of the protocol does. Our side never drops session
// data in handshake mode (it keeps what the race brings early), every
// handshake completes, and the scripted peer's drops are made good, in
// order (the handshake reads the receiver's trust status before its
// challenge).
//
// The test also prints, per configuration, the median and longest time
// from the initiator's first datagram to both sides ready, beside the same
// handshake over framed TCP in the same run, and the copies that only the
// retransmission timeout sent (figures, not checked: a loaded machine
// delays a side's steps by more than the timeout now and then).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>

#include "Quarn/reliable/QuarnReliableChannel.hpp"
#include "Quarn/session/QuarnAuthenticatedSession.hpp"
#include "Quarn/session/testing/QuarnForwardingConnection.hpp"
#include "Quarn/session/testing/QuarnLoopbackSessionPair.hpp"
#include "Quarn/session/testing/QuarnRewritingConnection.hpp"
#include "Quarn/transport/QuarnNetworkFrameworkBackend.hpp"
#include "platform/concurrency/Sleep.hpp"
#include "quarn-event-loop-backend/QuarnEventLoopNetworkBackend.hpp"
#include "test-support/TestSupport.hpp"

namespace quarn::udphandshaketests {
namespace {

namespace fd = platform::foundation;
namespace pc = platform::concurrency;
using boost::asio::awaitable;
using Kind = networking::QuarnTransportKind;
using Pair = testing::QuarnLoopbackSessionPair;
using Connection = Pair::Connection;
using SteadyClock = std::chrono::steady_clock;

constexpr int handshakesPerConfiguration = 50;

// The reliable header's flags at offset 5; the sequence number little-endian at 8.
bool isReliableData(const fd::Bytes& datagram) {
  return datagram.size() >= 26 && (datagram[5] & 0x01) != 0 && (datagram[5] & 0x08) == 0;
}
std::uint32_t sequenceOf(const fd::Bytes& datagram) {
  return std::uint32_t(datagram[8]) | std::uint32_t(datagram[9]) << 8 | std::uint32_t(datagram[10]) << 16 |
         std::uint32_t(datagram[11]) << 24;
}

/// What one side put on the wire: sends of session data (reliable packets
/// but hellos, whose copies depend on how soon the peer's side is made) per
/// sequence number, and when it first sent.
struct WireRecord {
  std::mutex lock;
  std::map<std::uint32_t, int> reliableSends;
  std::optional<SteadyClock::time_point> firstSend;
  /// Told of the first send.
  std::condition_variable sent;

  /// Waits (at most `limit`) for the first send, without holding the lock
  /// that the sending loop needs to write it down.
  void waitForFirstSend(std::chrono::seconds limit) {
    std::unique_lock guard(lock);
    (void)sent.wait_for(guard, limit, [this] { return firstSend.has_value(); });
  }

  /// Session-data packets sent more than once, copies counted.
  int copies() {
    std::lock_guard guard(lock);
    int count = 0;
    for (const auto& [sequence, sends] : reliableSends) count += sends - 1;
    return count;
  }
};

/// `inner` with its sends written down in `record`, which it keeps as long
/// as it sends (a closing channel still sends its fin after the test is done).
Connection recorded(Connection inner, std::shared_ptr<WireRecord> record, bool udp) {
  auto rewrite = [record, udp](std::size_t, fd::Bytes& bytes) {
    std::lock_guard guard(record->lock);
    if (!record->firstSend) {
      record->firstSend = SteadyClock::now();
      record->sent.notify_all();
    }
    if (udp && isReliableData(bytes)) ++record->reliableSends[sequenceOf(bytes)];
  };
  return std::make_shared<testing::QuarnRewritingConnection>(std::move(inner), rewrite);
}

/// Shared by the scripted peer's transport and connection.
struct LiteralHandshakeMode {
  std::atomic<bool> hasLeft{false};
  std::atomic<int> dropped{0};
  /// Weak: the channel's connection holds this.
  std::weak_ptr<QuarnReliableChannel> channel;
};

/// Beneath the scripted peer's channel: in handshake mode every reliable
/// packet but a hello is dropped, unacknowledged.
class HandshakeModeDroppingConnection final : public testing::QuarnForwardingConnection {
 public:
  HandshakeModeDroppingConnection(Connection inner, std::shared_ptr<LiteralHandshakeMode> mode)
      : QuarnForwardingConnection(std::move(inner)), mode_(std::move(mode)) {}
  awaitable<std::optional<fd::Bytes>> receive(std::int64_t maximumBytes) override {
    for (;;) {
      auto datagram = co_await inner_->receive(maximumBytes);
      if (datagram && !mode_->hasLeft.load() && isReliableData(*datagram)) {
        mode_->dropped.fetch_add(1);
        continue;
      }
      co_return datagram;
    }
  }

 private:
  std::shared_ptr<LiteralHandshakeMode> mode_;
};

/// Above it: leaves handshake mode where the protocol's text does, at the
/// first sendMessage, receiveMessage or prepareUnreliableReceive. The first
/// receive leaves 5 ms late, as a slower hello check would, so that our
/// side's session data meets the scripted initiator in handshake mode.
class LiteralHandshakeModeTransport final : public QuarnSessionTransport {
 public:
  LiteralHandshakeModeTransport(std::shared_ptr<LiteralHandshakeMode> mode,
                                std::shared_ptr<QuarnReliableChannel> channel)
      : mode_(std::move(mode)), channel_(std::move(channel)) {}
  QuarnSessionReceiveSemantics receiveSemantics() const override { return channel_->receiveSemantics(); }
  awaitable<void> startAndAwaitReady() override { co_await channel_->startAndAwaitReady(); }
  awaitable<void> sendMessage(Bytes data) override {
    leave();
    co_await channel_->sendMessage(std::move(data));
  }
  awaitable<Bytes> receiveMessage(std::int64_t maxBytes) override {
    co_await leaveLate();
    co_return co_await channel_->receiveMessage(maxBytes);
  }
  awaitable<std::vector<Bytes>> receiveMessageBatch(std::int64_t maxBytes, std::int64_t maximumMessages) override {
    co_await leaveLate();
    co_return co_await channel_->receiveMessageBatch(maxBytes, maximumMessages);
  }
  awaitable<void> sendHandshakeMessage(Bytes data) override {
    co_await channel_->sendHandshakeMessage(std::move(data));
  }
  awaitable<Bytes> receiveHandshakeMessage(std::int64_t maxBytes) override {
    co_return co_await channel_->receiveHandshakeMessage(maxBytes);
  }
  awaitable<void> sendUnreliable(Bytes data) override { co_await channel_->sendUnreliable(std::move(data)); }
  using QuarnSessionTransport::sendUnreliableQueued;
  awaitable<void> sendUnreliableQueued(Bytes data, QuarnQueuedUnreliableSendProfile profile,
                                       QuarnQueuedUnreliableSendOptions options,
                                       QuarnQueuedUnreliableSendCompletion onComplete) override {
    co_await channel_->sendUnreliableQueued(std::move(data), profile, options, std::move(onComplete));
  }
  awaitable<void> resetQueuedUnreliableSends(QuarnQueuedUnreliableSendProfile profile) override {
    co_await channel_->resetQueuedUnreliableSends(profile);
  }
  awaitable<Bytes> receiveUnreliable(std::int64_t maxBytes) override {
    co_return co_await channel_->receiveUnreliable(maxBytes);
  }
  awaitable<std::vector<Bytes>> receiveUnreliableBatch(std::int64_t maxBytes, std::int64_t maximumMessages) override {
    co_return co_await channel_->receiveUnreliableBatch(maxBytes, maximumMessages);
  }
  awaitable<void> prepareUnreliableReceive(std::int64_t maxBytes) override {
    leave();
    co_await channel_->prepareUnreliableReceive(maxBytes);
  }
  awaitable<Bytes> receivePriorityUnreliable(std::int64_t maxBytes) override {
    co_return co_await channel_->receivePriorityUnreliable(maxBytes);
  }
  awaitable<void> cancelPendingUnreliableSends() override { co_await channel_->cancelPendingUnreliableSends(); }
  awaitable<void> closeTransport() override { co_await channel_->closeTransport(); }
  awaitable<void> setObservationHandler(std::optional<QuarnSessionTransportObservationHandler> handler) override {
    co_await channel_->setObservationHandler(std::move(handler));
  }

 private:
  void leave() { mode_->hasLeft.store(true); }
  awaitable<void> leaveLate() {
    if (!mode_->hasLeft.load()) co_await pc::sleepFor(std::chrono::milliseconds(5));
    leave();
  }

  std::shared_ptr<LiteralHandshakeMode> mode_;
  std::shared_ptr<QuarnReliableChannel> channel_;
};

enum class Peer { ours, scriptedInitiator, scriptedReceiver };

struct Figures {
  std::vector<double> milliseconds;
  int dropped = 0;
  int timeoutCopies = 0;
  [[nodiscard]] double median() const {
    auto sorted = milliseconds;
    std::sort(sorted.begin(), sorted.end());
    return sorted.empty() ? 0 : sorted[sorted.size() / 2];
  }
  [[nodiscard]] double longest() const {
    return milliseconds.empty() ? 0 : *std::max_element(milliseconds.begin(), milliseconds.end());
  }
};

std::shared_ptr<QuarnReliableChannel> channelOf(const std::shared_ptr<QuarnAuthenticatedSession>& session,
                                                const std::shared_ptr<LiteralHandshakeMode>& scripted) {
  if (scripted) return scripted->channel.lock();
  return std::dynamic_pointer_cast<QuarnReliableChannel>(session->transport());
}

/// One handshake; adds its time to `figures`.
void handshakeOnce(const std::shared_ptr<networking::QuarnNetworkBackend>& backend, Kind kind, Peer peer,
                   Figures& figures, const char*& step) {
  auto initiatorWire = std::make_shared<WireRecord>();
  auto receiverWire = std::make_shared<WireRecord>();
  std::shared_ptr<LiteralHandshakeMode> scripted;
  const bool udp = kind == Kind::udp;
  Pair::Options options{.kind = kind};
  options.wrapInitiatorConnection = [initiatorWire, udp](Connection inner) {
    return recorded(std::move(inner), initiatorWire, udp);
  };
  options.makeSession = [&](Connection connection, QuarnAuthenticatedSession::Configuration configuration) {
    const bool isInitiator = configuration.role == QuarnSessionRole::initiator;
    if (!isInitiator) connection = recorded(std::move(connection), receiverWire, udp);
    const bool isScripted = isInitiator ? peer == Peer::scriptedInitiator : peer == Peer::scriptedReceiver;
    if (!isScripted) return QuarnAuthenticatedSession::make(std::move(connection), std::move(configuration));
    scripted = std::make_shared<LiteralHandshakeMode>();
    auto below = std::make_shared<HandshakeModeDroppingConnection>(connection, scripted);
    std::function<std::shared_ptr<QuarnSessionTransport>(std::shared_ptr<QuarnIncomingRetainedCapacityBudget>)>
        factory = [mode = scripted, below](std::shared_ptr<QuarnIncomingRetainedCapacityBudget> budget) {
          auto channel = QuarnReliableChannel::make(below, std::move(budget), 8'192, 16'777'216);
          mode->channel = channel;
          return std::shared_ptr<QuarnSessionTransport>(std::make_shared<LiteralHandshakeModeTransport>(mode, channel));
        };
    return QuarnAuthenticatedSession::make(QuarnTransportKind::udp, factory, std::move(connection),
                                           std::move(configuration));
  };
  step = "prepare";
  auto pair = Pair::prepare(backend, options);
  auto initiatorStart = pair.startInitiator();
  // The receiver's side is made once the initiator has sent (its port is
  // known by then, so the accept does not poll for it): both transports
  // then start their receiver alike. The wait sleeps: one that spun on the
  // record's lock could keep the initiator's loop, which takes that lock to
  // write its first send down, from sending for as long as it spun, and
  // that time counts against the handshake's deadline.
  initiatorWire->waitForFirstSend(std::chrono::seconds(10));
  step = "accept";
  pair.acceptReceiver();
  auto receiverStart = pair.startReceiver();
  step = "handshake";
  EXPECT_NO_THROW((void)Pair::contextOf(initiatorStart));
  EXPECT_NO_THROW((void)Pair::contextOf(receiverStart));
  const auto ready = SteadyClock::now();
  {
    std::lock_guard guard(initiatorWire->lock);
    if (initiatorWire->firstSend) {
      figures.milliseconds.push_back(
          std::chrono::duration<double, std::milli>(ready - *initiatorWire->firstSend).count());
    }
  }
  if (udp) {
    // Copies on the wire first, then the channel's count of early resends,
    // which a copy on its way is already counted in: any copy beyond them
    // came from the retransmission timeout.
    step = "snapshots";
    const int initiatorCopies = initiatorWire->copies();
    const int receiverCopies = receiverWire->copies();
    auto initiatorChannel = channelOf(pair.initiator, peer == Peer::scriptedInitiator ? scripted : nullptr);
    auto receiverChannel = channelOf(pair.receiver, peer == Peer::scriptedReceiver ? scripted : nullptr);
    ASSERT_TRUE(initiatorChannel && receiverChannel);
    const auto initiatorState = testsupport::runAwaitable(initiatorChannel->stateSnapshot());
    const auto receiverState = testsupport::runAwaitable(receiverChannel->stateSnapshot());
    figures.timeoutCopies += std::max(0, initiatorCopies - static_cast<int>(initiatorState.handshakeResendCount)) +
                             std::max(0, receiverCopies - static_cast<int>(receiverState.handshakeResendCount));
    // Below the scripted peer's channel its connection drops; our channels keep.
    EXPECT_EQ(initiatorState.handshakeModeDropCount, 0u);
    EXPECT_EQ(receiverState.handshakeModeDropCount, 0u);
    if (scripted) figures.dropped += scripted->dropped.load();
  }
  step = "cancel";
  pair.cancel();
}

TEST(QuarnAuthenticatedSessionUdpHandshake, NoSessionDataIsLostToHandshakeModeInEitherRoleOnEitherBackend) {
  const std::vector<std::pair<const char*, std::shared_ptr<networking::QuarnNetworkBackend>>> backends = {
      {"asio", std::make_shared<QuarnNetworkFrameworkBackend>()},
      {"event loop", std::make_shared<eventloop::QuarnEventLoopNetworkBackend>()}};
  struct Configuration {
    const char* name;
    Kind kind;
    Peer peer;
  };
  const std::vector<Configuration> configurations = {
      {"tcp", Kind::tcp, Peer::ours},
      {"udp, our peer", Kind::udp, Peer::ours},
      {"udp, our receiver, scripted initiator", Kind::udp, Peer::scriptedInitiator},
      {"udp, our initiator, scripted receiver", Kind::udp, Peer::scriptedReceiver},
  };
  for (const auto& [backendName, backend] : backends) {
    for (const auto& configuration : configurations) {
      SCOPED_TRACE(std::string(backendName) + ": " + configuration.name);
      Figures figures;
      for (int i = 0; i < handshakesPerConfiguration; ++i) {
        const char* step = "";
        try {
          handshakeOnce(backend, configuration.kind, configuration.peer, figures, step);
        } catch (const std::exception& error) {
          ADD_FAILURE() << "handshake " << i << ", " << step << ": " << error.what();
        }
        if (::testing::Test::HasFailure()) return;
      }
      // The scripted initiator leaves handshake mode late: our receiver's
      // trust status and challenge meet it there in nearly every handshake.
      if (configuration.peer == Peer::scriptedInitiator) {
        EXPECT_GT(figures.dropped, 0);
      }
      std::cout << "[ figures  ] " << backendName << ", " << configuration.name << ": first datagram to ready, median "
                << figures.median() << " ms, longest " << figures.longest() << " ms over "
                << figures.milliseconds.size() << " handshakes; dropped in handshake mode " << figures.dropped
                << ", copies sent by the retransmission timeout " << figures.timeoutCopies << std::endl;
    }
  }
}

}  // namespace
}  // namespace quarn::udphandshaketests
