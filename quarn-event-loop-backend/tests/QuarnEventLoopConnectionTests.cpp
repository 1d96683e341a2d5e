// The channel connection, the listeners and the backend on loopback, with
// the backend's own peers and Python standard-library peers.
#include <gtest/gtest.h>

#include "platform/concurrency/Actor.hpp"
#include "platform/concurrency/Sleep.hpp"
#include "quarn-event-loop-backend/QuarnEventLoopChannelConnection.hpp"
#include "quarn-event-loop-backend/QuarnEventLoopStreamListener.hpp"
#include "quarn-event-loop-backend/detail/Channel.hpp"
#include "quarn-event-loop-backend/tests/EventLoopTestSupport.hpp"

using namespace evltest;
using quarn::eventloop::QuarnEventLoopChannelConnection;
using platform::concurrency::Task;

namespace {

awaitable<ConnectedPair> tcpPair() { co_return co_await connectPair(*backend(), QuarnTransportKind::tcp, {}); }

std::shared_ptr<QuarnEventLoopChannelConnection> asChannel(const std::shared_ptr<QuarnNetworkConnection>& c) {
  return std::dynamic_pointer_cast<QuarnEventLoopChannelConnection>(c);
}

awaitable<void> closeAll(ConnectedPair& pair) {
  co_await pair.client->cancel();
  co_await pair.server->cancel();
  co_await pair.listener->cancel();
}

/// Waits until the server has queued `bytes` unread bytes (bounded).
awaitable<void> waitForQueued(QuarnEventLoopChannelConnection& connection, std::int64_t bytes) {
  for (int i = 0; i < 500; ++i) {
    auto counts = co_await connection.queuedReadCounts();
    if (counts.second >= bytes) co_return;
    co_await platform::concurrency::sleepFor(std::chrono::milliseconds(5));
  }
  throw std::runtime_error("the bytes never arrived");
}

}  // namespace

TEST(QuarnEventLoopConnectionTests, StreamReceiveSplitsAChunkAtTheLimit) {
  runCheck([]() -> awaitable<void> {
    auto pair = co_await tcpPair();
    co_await pair.client->send(filledBytes(10, 7));
    auto server = asChannel(pair.server);
    co_await waitForQueued(*server, 10);
    std::vector<std::size_t> sizes;
    std::vector<std::int64_t> left;
    for (int i = 0; i < 3; ++i) {
      auto chunk = co_await server->receive(4);
      sizes.push_back(chunk ? chunk->size() : 0);
      left.push_back((co_await server->queuedReadCounts()).second);
    }
    require(sizes == std::vector<std::size_t>{4, 4, 2}, "a 10-byte chunk was not served as 4, 4, 2");
    require(left == std::vector<std::int64_t>{6, 2, 0}, "the queue's byte count did not follow the split");
    co_await closeAll(pair);
  });
}

TEST(QuarnEventLoopConnectionTests, ContractErrorsLeaveTheConnectionOpen) {
  runCheck([]() -> awaitable<void> {
    auto idle = backend()->makeConnection(loopback(9), QuarnTransportKind::tcp, plainConnection());
    auto notReady = co_await expectError(idle->send(bytesOf("x")), "send before start");
    requireError(notReady, QuarnNetworkErrorCode::closed, "Connection is not ready.", "send before start");
    co_await idle->cancel();
    auto zero = co_await expectError(idle->receive(0), "receive(0) after the end");
    requireError(zero, QuarnNetworkErrorCode::invalidConfiguration, "Receive limit must be positive.", "limit 0");

    auto pair = co_await tcpPair();
    auto first = Task<std::optional<Bytes>>::spawn([server = pair.server] { return server->receive(64); });
    co_await platform::concurrency::sleepFor(std::chrono::milliseconds(50));
    auto second = co_await expectError(pair.server->receive(64), "a second waiting receive");
    requireError(second, QuarnNetworkErrorCode::invalidConfiguration,
                 "Concurrent receives on one Quarn network connection are not supported.", "second receive");
    co_await pair.client->send(bytesOf("abc"));
    auto got = co_await first.value();
    require(got == bytesOf("abc"), "the first receive did not get the next bytes");

    // Cancelling the task of a waiting receive ends that receive only.
    auto waiting = Task<std::optional<Bytes>>::spawn([server = pair.server] { return server->receive(64); });
    co_await platform::concurrency::sleepFor(std::chrono::milliseconds(50));
    waiting.cancel();
    bool cancelled = false;
    try {
      (void)co_await waiting.value();
    } catch (const platform::foundation::CancellationError&) {
      cancelled = true;
    }
    require(cancelled, "a cancelled receive task did not throw the cancellation error");
    co_await pair.client->send(bytesOf("next"));
    auto later = co_await receiveExactly(*pair.server, 4);
    require(later == bytesOf("next"), "the connection did not stay usable after a cancelled receive");
    co_await closeAll(pair);
  });
}

TEST(QuarnEventLoopConnectionTests, ConcurrentStartsOpenOneChannelAndPublishOnePath) {
  runCheck([]() -> awaitable<void> {
    auto listener = backend()->makeListener(QuarnTransportKind::tcp, plainListener());
    auto port = co_await listener->start(0);
    auto incoming = co_await listener->makeConnectionStream();
    auto client = backend()->makeConnection(loopback(port), QuarnTransportKind::tcp, plainConnection());
    auto events = co_await client->makeEventStream();
    auto a = Task<void>::spawn([client] { return client->start(); });
    auto b = Task<void>::spawn([client] { return client->start(); });
    co_await a.value();
    co_await b.value();
    auto accepted = co_await incoming.next();
    require(accepted.has_value(), "no connection accepted");
    auto path = co_await events.next();
    require(path && path->kind() == QuarnNetworkConnectionEvent::Case::path, "no path event");
    require(path->path()->usesLoopback() && path->path()->supportsIPv4(), "the path is not IPv4 loopback");
    auto local = co_await client->localEndpoint();
    require(local && local->hostPort()->host.rawValue == "127.0.0.1", "the local endpoint is not 127.0.0.1");
    co_await client->cancel();
    auto end = co_await events.next();
    require(end && end->kind() == QuarnNetworkConnectionEvent::Case::cancelled, "a second path or no cancelled event");
    auto after = co_await client->makeEventStream();
    auto replayed = co_await after.next();
    require(replayed && replayed->kind() == QuarnNetworkConnectionEvent::Case::path, "a late stream got no path");
    auto final = co_await after.next();
    require(final && final->kind() == QuarnNetworkConnectionEvent::Case::cancelled, "a late stream got no end");
    auto started = co_await expectError(client->start(), "start after cancel");
    requireError(started, QuarnNetworkErrorCode::cancelled, "Connection cancelled.", "start after cancel");
    co_await (*accepted)->cancel();
    co_await listener->cancel();
  });
}

TEST(QuarnEventLoopConnectionTests, BackendRefusesWhatItCannotServe) {
  struct Row {
    const char* name;
    QuarnNetworkEndpoint endpoint;
    QuarnTransportKind kind;
    bool withInterface;
    const char* detail;
  };
  const Row rows[] = {
      {"interface first", QuarnNetworkEndpoint::makeService("a", "_x._tcp", "local"), QuarnTransportKind::tcp, true,
       "The event-loop backend cannot bind by interface identity without a local address."},
      {"service endpoint", QuarnNetworkEndpoint::makeService("a", "_x._tcp", "local"), QuarnTransportKind::tcp, false,
       "The event-loop direct backend requires a resolved host/port endpoint."},
      {"opaque endpoint", QuarnNetworkEndpoint::makeOpaque("x"), QuarnTransportKind::udp, false,
       "The event-loop direct backend requires a resolved host/port endpoint."},
      {"quic", loopback(9), QuarnTransportKind::quic, false,
       "QUIC transport is not implemented by Quarn's event-loop backend."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto configuration = plainConnection();
    if (row.withInterface) configuration.requiredInterfaceType = QuarnNetworkInterfaceType::wifi;
    try {
      (void)backend()->makeConnection(row.endpoint, row.kind, configuration);
      ADD_FAILURE() << "not refused";
    } catch (const QuarnNetworkError& error) {
      EXPECT_EQ(error.networkCode(), QuarnNetworkErrorCode::unsupported);
      EXPECT_EQ(error.detail(), row.detail);
    }
  }
  EXPECT_THROW((void)backend()->makeListener(QuarnTransportKind::quic, plainListener()), QuarnNetworkError);
  EXPECT_EQ(backend()->makeListener(QuarnTransportKind::udp, plainListener())->transportKind(),
            QuarnTransportKind::udp);
}

TEST(QuarnEventLoopConnectionTests, ListenerRefusesASecondStartAndStartsAfterCancel) {
  runCheck([]() -> awaitable<void> {
    for (auto kind : {QuarnTransportKind::tcp, QuarnTransportKind::udp}) {
      auto listener = backend()->makeListener(kind, plainListener());
      (void)co_await listener->start(0);
      auto again = co_await expectError(listener->start(0), "a second start");
      std::string text = kind == QuarnTransportKind::tcp
                             ? "Event-loop stream listener has already started or was cancelled."
                             : "Event-loop datagram listener has already started or was cancelled.";
      requireError(again, QuarnNetworkErrorCode::invalidConfiguration, text, "second start");
      co_await listener->cancel();
      auto after = co_await expectError(listener->start(0), "a start after cancel");
      requireError(after, QuarnNetworkErrorCode::invalidConfiguration, text, "start after cancel");
    }
  });
}

TEST(QuarnEventLoopConnectionTests, SixtyFifthWaitingConnectionPushesOutTheOldest) {
  runCheck([]() -> awaitable<void> {
    auto listener = backend()->makeListener(QuarnTransportKind::tcp, plainListener());
    auto streamListener = std::dynamic_pointer_cast<quarn::eventloop::QuarnEventLoopStreamListener>(listener);
    require(streamListener != nullptr, "the backend's TCP listener is not the event-loop stream listener");
    auto port = co_await listener->start(0);
    std::vector<std::shared_ptr<QuarnNetworkConnection>> clients;
    for (int i = 0; i < 65; ++i) {
      auto client = backend()->makeConnection(loopback(port), QuarnTransportKind::tcp, plainConnection());
      co_await client->start();
      co_await client->send(Bytes(1, static_cast<std::uint8_t>(i)));
      clients.push_back(client);
      // Accepted sockets go to several loops: wait until this one has reached
      // the stream, so that the next one is younger whatever the load.
      while (streamListener->handedOverConnectionCount() < clients.size())
        co_await platform::concurrency::sleepFor(std::chrono::milliseconds(1));
    }
    auto incoming = co_await listener->makeConnectionStream();
    // The oldest waiting connection was cancelled: its client reads the end.
    auto end = co_await clients[0]->receive(16);
    require(!end.has_value(), "the pushed-out connection was not closed");
    auto first = co_await incoming.next();
    require(first.has_value(), "no connection waited");
    co_await (*first)->start();
    auto tag = co_await (*first)->receive(1);
    require(tag && (*tag)[0] == 1, "the oldest connection still waiting is not the second one");
    for (auto& client : clients) co_await client->cancel();
    co_await listener->cancel();
  });
}

TEST(QuarnEventLoopConnectionTests, TcpSocketsSetNoDelayAndKeepAliveOnBothEnds) {
  runCheck([]() -> awaitable<void> {
    auto pair = co_await tcpPair();
    for (auto& side : {pair.client, pair.server}) {
      auto options = co_await asChannel(side)->socketOptions();
      require(options.has_value(), "no socket options");
      require(options->noDelay, "TCP_NODELAY is off");
      require(options->keepAlive, "SO_KEEPALIVE is off");
      require(!options->debug, "SO_DEBUG is on");
    }
    auto server = asChannel(pair.server);
    auto remote = server->remoteEndpoint().hostPort()->host.rawValue;
    require(remote == "::ffff:127.0.0.1", "an IPv4 peer of the dual-stack listener shows as " + remote);
    co_await closeAll(pair);
  });
}

namespace {

}  // namespace

TEST(QuarnEventLoopConnectionTests, AConnectionLivesOnTheLoopOfItsSocketAndOfItsMaker) {
  // Both ends: the strand that takes the channel's callbacks runs on the
  // loop the connection names as its home, so nothing hops between them;
  // the client, made on a loop, lives on that loop.
  runCheck([]() -> awaitable<void> {
    const auto maker = platform::concurrency::currentEventLoop();
    auto pair = co_await tcpPair();
    for (const auto& connection : {pair.client, pair.server}) {
      auto home = co_await loopOf(connection->homeExecutor());
      require(home.has_value(), "the home executor runs on no runtime loop");
      require(co_await loopOf(asChannel(connection)->executor()) == home, "the connection's strand runs elsewhere");
    }
    require(co_await loopOf(pair.client->homeExecutor()) == maker, "the client does not live where it was made");
    co_await closeAll(pair);
  });
}

TEST(QuarnEventLoopConnectionTests, ARecycledBufferCarriesTheNextRead) {
  // A read goes into storage the reader gave back, not into fresh memory;
  // a buffer far larger than the read is kept for a larger one.
  runCheck([]() -> awaitable<void> {
    auto pair = co_await tcpPair();
    auto server = asChannel(pair.server);
    Bytes spare;
    spare.reserve(8 * 1024);
    const auto* storage = spare.data();
    Bytes huge;
    huge.reserve(200 * 1024);
    server->recycleReceivedBytes(std::move(huge));
    server->recycleReceivedBytes(std::move(spare));
    // One send of loopback's size arrives as one read.
    co_await pair.client->send(filledBytes(3'000, 0x2B));
    auto got = co_await pair.server->receive(3'000);
    require(got && *got == filledBytes(3'000, 0x2B), "the bytes read into a recycled buffer differ");
    require(got->data() == storage, "the read did not go into the recycled storage");
    co_await closeAll(pair);
  });
}
