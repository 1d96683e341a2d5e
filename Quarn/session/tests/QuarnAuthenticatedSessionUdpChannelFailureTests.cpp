// A ready session over UDP whose reliable channel fails ends `failed` with
// the channel's text, on both backends, whichever of the channel's own
// failures it is: the connection's cancellation that follows the channel's
// close must not end it as `cancelled` first.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "Quarn/reliable/QuarnReliableChannel.hpp"
#include "Quarn/reliable/QuarnReliablePacketHeader.hpp"
#include "Quarn/reliable/tests/ReliableChannelStateMatchers.hpp"
#include "Quarn/session/QuarnAuthenticatedSession.hpp"
#include "Quarn/session/testing/QuarnForwardingConnection.hpp"
#include "Quarn/session/testing/QuarnLoopbackSessionPair.hpp"
#include "Quarn/session/tests/SessionTestSupport.hpp"
#include "Quarn/transport/QuarnNetworkFrameworkBackend.hpp"
#include "platform/concurrency/Clocks.hpp"
#include "quarn-event-loop-backend/QuarnEventLoopNetworkBackend.hpp"
#include "test-support/TestSupport.hpp"

namespace quarn::udpchannelfailuretests {
namespace {

namespace fd = platform::foundation;
namespace pc = platform::concurrency;
using boost::asio::awaitable;
using Pair = testing::QuarnLoopbackSessionPair;
using Connection = Pair::Connection;
using Flags = QuarnReliablePacketFlags;
using State = QuarnAuthenticatedSessionState;
using Datagrams = std::vector<fd::Bytes>;

/// What reaches the channel from the peer: everything, nothing (a silent
/// peer), or everything with its acknowledgement turned back to "nothing
/// received" (a peer whose acknowledgements stop moving).
enum class Inbound { pass, silent, staleAcknowledgements };

class InboundFilterConnection final : public testing::QuarnForwardingConnection {
 public:
  explicit InboundFilterConnection(Connection inner) : QuarnForwardingConnection(std::move(inner)) {}
  std::atomic<Inbound> mode{Inbound::pass};
  std::atomic<int> delivered{0};

  awaitable<std::optional<fd::Bytes>> receive(std::int64_t maximumBytes) override {
    for (;;) {
      auto datagram = co_await inner_->receive(maximumBytes);
      if (!datagram || datagram->size() < quarnReliableHeaderSize) co_return datagram;
      const auto current = mode.load();
      if (current == Inbound::silent) continue;
      if (current == Inbound::staleAcknowledgements) {
        auto header = *QuarnReliablePacketHeader::deserialize(*datagram);
        QuarnReliablePacketHeader stale(header.flags, header.streamID, header.sequence,
                                        QuarnReliableChannel::nothingReceived, 0, header.fragmentIndex,
                                        header.fragmentCount, header.payloadLength);
        stale.serializeInto(datagram->data());
      }
      delivered.fetch_add(1);
      co_return datagram;
    }
  }
};

fd::Bytes packet(Flags flags, std::uint32_t sequence, std::uint16_t fragmentIndex = 0,
                 std::uint16_t fragmentCount = 1) {
  const fd::Bytes payload{1, 2, 3};
  QuarnReliablePacketHeader header(flags, 0, sequence, QuarnReliableChannel::nothingReceived, 0, fragmentIndex,
                                   fragmentCount, static_cast<std::uint16_t>(payload.size()));
  auto bytes = header.serialize();
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return bytes;
}

/// A ready pair whose initiator's channel runs on a manual clock above an inbound filter.
struct FailingPair {
  Pair pair;
  Connection initiatorConnection;
  std::shared_ptr<InboundFilterConnection> filter;
  std::shared_ptr<pc::ManualClock> clock = std::make_shared<pc::ManualClock>();
  std::shared_ptr<QuarnReliableChannel> initiatorChannel;

  explicit FailingPair(const std::shared_ptr<networking::QuarnNetworkBackend>& backend) {
    Pair::Options options{.kind = networking::QuarnTransportKind::udp};
    options.wrapInitiatorConnection = [this](Connection inner) {
      initiatorConnection = inner;
      return inner;
    };
    options.makeSession = [this](Connection connection, QuarnAuthenticatedSession::Configuration configuration) {
      if (configuration.role != QuarnSessionRole::initiator) {
        return QuarnAuthenticatedSession::make(std::move(connection), std::move(configuration));
      }
      filter = std::make_shared<InboundFilterConnection>(connection);
      std::function<std::shared_ptr<QuarnSessionTransport>(std::shared_ptr<QuarnIncomingRetainedCapacityBudget>)>
          factory = [this](std::shared_ptr<QuarnIncomingRetainedCapacityBudget> budget) {
            initiatorChannel = QuarnReliableChannel::make(filter, std::move(budget), 8'192, 16'777'216, clock);
            return std::shared_ptr<QuarnSessionTransport>(initiatorChannel);
          };
      return QuarnAuthenticatedSession::make(QuarnTransportKind::udp, factory, std::move(connection),
                                             std::move(configuration));
    };
    pair = Pair::prepare(backend, options);
    auto initiatorStart = pair.startInitiator();
    pair.acceptReceiver();
    auto receiverStart = pair.startReceiver();
    (void)Pair::contextOf(initiatorStart);
    (void)Pair::contextOf(receiverStart);
  }
  ~FailingPair() { pair.cancel(); }

  std::shared_ptr<QuarnReliableChannel> receiverChannel() const {
    return std::dynamic_pointer_cast<QuarnReliableChannel>(pair.receiver->transport());
  }
  static std::uint32_t contiguous(const std::shared_ptr<QuarnReliableChannel>& channel) {
    return testsupport::runAwaitable(channel->stateSnapshot()).highestContiguousReceived;
  }
  /// Moves the initiator's clock on by `seconds` and waits for a retransmission sweep after it.
  void advance(double seconds) {
    const auto before = testsupport::runAwaitable(initiatorChannel->stateSnapshot()).retrySweepCount;
    clock->advance(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)));
    EXPECT_TRUE(testsupport::eventually([&] { return testsupport::runAwaitable(initiatorChannel->stateSnapshot()); },
                                        reltest::sweptPastOrClosed(before)));
  }
  bool initiatorClosed() { return testsupport::runAwaitable(initiatorChannel->stateSnapshot()).isClosed; }
};

State stateOf(const std::shared_ptr<QuarnAuthenticatedSession>& session) {
  return testsupport::runAwaitable(session->state());
}

TEST(QuarnAuthenticatedSessionUdpChannelFailure, EndsAReadySessionFailedWithTheChannelsText) {
  const std::string invalidMetadata = "Reliable UDP received invalid fragment metadata.";
  const std::string timedOut = "Reliable UDP transport timed out awaiting acknowledgement.";
  enum class Side { initiator, receiver };
  struct Row {
    const char* name;
    Side failing;
    std::function<void(FailingPair&)> fault;
    std::string text;
  };
  // Datagrams from the peer's side, numbered past what the failing channel has taken.
  const auto sendToFailing = [](Side failing, std::function<std::vector<fd::Bytes>(std::uint32_t)> make) {
    return [failing, make](FailingPair& p) {
      const bool atInitiator = failing == Side::initiator;
      auto channel = atInitiator ? p.initiatorChannel : p.receiverChannel();
      auto from = atInitiator ? p.pair.acceptedConnection : p.initiatorConnection;
      for (auto& datagram : make(FailingPair::contiguous(channel))) testsupport::runAwaitable(from->send(datagram));
    };
  };
  const auto fragment = Flags::reliable | Flags::fragment;
  std::vector<Row> rows;
  for (const auto side : {Side::initiator, Side::receiver}) {
    const bool i = side == Side::initiator;
    rows.push_back({i ? "count 0 at the initiator" : "count 0 at the receiver", side,
                    sendToFailing(side, [=](std::uint32_t h) { return Datagrams{packet(fragment, h + 1, 0, 0)}; }),
                    invalidMetadata});
    rows.push_back({i ? "index past count at the initiator" : "index past count at the receiver", side,
                    sendToFailing(side, [=](std::uint32_t h) { return Datagrams{packet(fragment, h + 3, 2, 2)}; }),
                    invalidMetadata});
    rows.push_back({i ? "count 28,583 at the initiator" : "count 28,583 at the receiver", side,
                    sendToFailing(side, [=](std::uint32_t h) { return Datagrams{packet(fragment, h + 1, 0, 28'583)}; }),
                    invalidMetadata});
    rows.push_back({i ? "reordering window at the initiator" : "reordering window at the receiver", side,
                    sendToFailing(side, [](std::uint32_t h) { return Datagrams{packet(Flags::reliable, h + 28'839)}; }),
                    "Reliable UDP receive sequence exceeded the bounded reordering window."});
    rows.push_back(
        {i ? "a new hello at the initiator" : "a new hello at the receiver", side,
         sendToFailing(side, [](std::uint32_t h) { return Datagrams{packet(Flags::reliable | Flags::hello, h + 1)}; }),
         "Reliable UDP received a handshake packet after authentication completed."});
  }
  rows.push_back({"fragment reassembly timed out", Side::initiator,
                  [&](FailingPair& p) {
                    sendToFailing(Side::initiator,
                                  [=](std::uint32_t h) { return Datagrams{packet(fragment, h + 1, 0, 2)}; })(p);
                    ASSERT_TRUE(testsupport::eventually(
                        [&] {
                          return testsupport::runAwaitable(p.initiatorChannel->stateSnapshot()).fragmentAssemblyCount;
                        },
                        1u));
                    p.advance(5.1);
                  },
                  "Reliable UDP fragment reassembly timed out."});
  rows.push_back({"a peer silent for 20 s", Side::initiator,
                  [](FailingPair& p) {
                    p.filter->mode = Inbound::silent;
                    auto stream = testsupport::runAwaitable(p.pair.initiator->openStream("unanswered"));
                    testsupport::runAwaitable(stream->send(fd::Bytes{1}));
                    for (int second = 0; second < 25 && !p.initiatorClosed(); ++second) p.advance(1.0);
                  },
                  timedOut});
  rows.push_back({"acknowledgements that stop moving for 30 s", Side::initiator,
                  [](FailingPair& p) {
                    p.filter->mode = Inbound::staleAcknowledgements;
                    auto stream = testsupport::runAwaitable(p.pair.initiator->openStream("unacknowledged"));
                    testsupport::runAwaitable(stream->send(fd::Bytes{1}));
                    for (int second = 0; second < 35 && !p.initiatorClosed(); ++second) {
                      // Each copy draws the peer's acknowledgement: it is heard from, yet acknowledges nothing.
                      const int heard = p.filter->delivered.load();
                      p.advance(1.0);
                      if (p.initiatorClosed()) break;
                      ASSERT_TRUE(
                          testsupport::eventually([&] { return p.filter->delivered.load(); }, ::testing::Gt(heard)));
                    }
                  },
                  timedOut});

  const std::vector<std::pair<const char*, std::shared_ptr<networking::QuarnNetworkBackend>>> backends = {
      {"asio", std::make_shared<QuarnNetworkFrameworkBackend>()},
      {"event loop", std::make_shared<eventloop::QuarnEventLoopNetworkBackend>()}};
  for (const auto& [backendName, backend] : backends) {
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(backendName) + ": " + row.name);
      FailingPair p(backend);
      row.fault(p);
      if (::testing::Test::HasFatalFailure()) return;
      auto session = row.failing == Side::initiator ? p.pair.initiator : p.pair.receiver;
      ASSERT_TRUE(testsupport::eventually([&] { return stateOf(session); }, sessiontesting::isTerminal()));
      EXPECT_EQ(stateOf(session), State::failed("Connection failed: " + row.text));
    }
  }
}

}  // namespace
}  // namespace quarn::udpchannelfailuretests
