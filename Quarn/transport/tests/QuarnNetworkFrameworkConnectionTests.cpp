// The Asio connection's own rules beyond the contract kit: one start for
// many waiters, cancel during a start, the waiting rule, the actor-isolated
// datagram path, TCP through the stream pump's platform driver, and an
// accepted connection before its start.
#include "Quarn/transport/QuarnNetworkFrameworkConnection.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <chrono>
#include <future>
#include <string>

#include "Quarn/transport/QuarnNetworkFrameworkBackend.hpp"
#include "platform/concurrency/Runtime.hpp"
#include "platform/concurrency/Task.hpp"
#include "platform/network/TcpConnection.hpp"
#include "platform/network/TcpListener.hpp"
#include "platform/network/UdpListener.hpp"
#include "quarn-networking/testing/QuarnNetworkBackendContractTests.hpp"
#include "test-support/NetworkNamespace.hpp"
#include "test-support/RawLoopbackClient.hpp"
#include "test-support/TestSupport.hpp"

namespace quarn {
namespace {

namespace pn = platform::network;
using boost::asio::awaitable;
using networking::QuarnNetworkConnectionEvent;
using networking::QuarnNetworkError;
using networking::QuarnNetworkErrorCode;
using networking::testing::bytesOf;
using networking::testing::expectNetworkError;
using networking::testing::require;
using networking::testing::runCheck;
using platform::foundation::Bytes;

/// The code and detail of the QuarnNetworkError `operation` throws.
template <typename A>
awaitable<std::pair<QuarnNetworkErrorCode, std::string>> networkFailureOf(A operation) {
  try {
    co_await std::move(operation);
  } catch (const QuarnNetworkError& error) {
    co_return std::make_pair(error.networkCode(), error.detail());
  }
  throw std::runtime_error("did not throw");
}

/// A new Asio TCP listener on 127.0.0.1, a raw client connected to it, and
/// the connection the listener accepted from it, not started.
struct AcceptedTcp {
  std::shared_ptr<networking::QuarnNetworkListener> listener;
  std::unique_ptr<testsupport::RawLoopbackClient> client;
  std::shared_ptr<QuarnNetworkFrameworkConnection> connection;

  AcceptedTcp() {
    listener = QuarnNetworkFrameworkBackend().makeListener(
        networking::QuarnTransportKind::tcp,
        networking::QuarnNetworkListenerConfiguration(false, networking::QuarnNetworkServiceClass::bestEffort));
    const auto port = testsupport::runAwaitable(listener->start(0));
    client = std::make_unique<testsupport::RawLoopbackClient>(port, std::chrono::milliseconds(3000));
    auto stream = testsupport::runAwaitable(listener->makeConnectionStream());
    auto next = testsupport::runAwaitable(stream.next());
    if (next) connection = std::dynamic_pointer_cast<QuarnNetworkFrameworkConnection>(*next);
  }
  ~AcceptedTcp() { testsupport::runAwaitable(listener->cancel()); }
  [[nodiscard]] int descriptor() const {
    return std::get<std::shared_ptr<pn::TcpConnection>>(connection->nativeConnection())->nativeHandle();
  }
};

int descriptorOption(int fd, int level, int option) {
  int value = -1;
  socklen_t length = sizeof value;
  if (::getsockopt(fd, level, option, &value, &length) != 0) return -1;
  return value;
}

TEST(QuarnNetworkFrameworkConnection, ConcurrentStartsShareOneStartAndEndWithReady) {
  runCheck([]() -> awaitable<void> {
    auto listener = pn::TcpListener::create({.port = 0, .bindAddress = "127.0.0.1"});
    auto port = co_await listener->start();
    auto connection = QuarnNetworkFrameworkConnection::make(pn::TcpConnection::create("127.0.0.1", port),
                                                            networking::QuarnTransportKind::tcp);
    auto first = platform::concurrency::Task<void>::spawn([connection] { return connection->start(); });
    auto second = platform::concurrency::Task<void>::spawn([connection] { return connection->start(); });
    co_await first.value();
    co_await second.value();
    auto accepted = co_await listener->acceptTcp();
    co_await accepted->start();
    co_await connection->cancel();
    co_await connection->start();  // ready once: a start after the cancel still returns at once
    // Exactly one connection was made.
    bool another = true;
    auto probe = platform::concurrency::Task<std::shared_ptr<pn::TcpConnection>>::spawn(
        [listener] { return listener->acceptTcp(); });
    co_await platform::concurrency::sleepFor(std::chrono::milliseconds(100));
    another = probe.isFinished();
    probe.cancel();
    require(!another, "the platform connection was started twice");
    accepted->cancel();
    listener->cancel();
  });
}

TEST(QuarnNetworkFrameworkConnection, CancelDuringAStartLeftWaitingOnARefusalEndsItOnce) {
  testsupport::ReservedPort refusing;
  runCheck([&refusing]() -> awaitable<void> {
    auto connection = QuarnNetworkFrameworkConnection::make(
        pn::TcpConnection::create("127.0.0.1", refusing.port(), {.waitingRetryInterval = std::chrono::milliseconds(200)}),
        networking::QuarnTransportKind::tcp);
    auto events = co_await connection->makeEventStream();
    auto starting = platform::concurrency::Task<std::pair<QuarnNetworkErrorCode, std::string>>::spawn(
        [connection] { return networkFailureOf(connection->start()); });
    // A refusal keeps the start waiting past the waiting rule's 2 seconds.
    co_await platform::concurrency::sleepFor(std::chrono::milliseconds(2300));
    require(!starting.isFinished(), "a refused connect ended the start by itself");
    co_await connection->cancel();
    co_await connection->cancel();
    auto failure = co_await starting.value();
    require(failure.first == QuarnNetworkErrorCode::cancelled && failure.second == "Connection cancelled.",
            "the waiting start did not end with \"Connection cancelled.\": " + failure.second);
    auto event = co_await events.next();
    require(event && event->kind() == QuarnNetworkConnectionEvent::Case::cancelled, "no cancelled event");
    auto end = co_await events.next();
    require(!end, "the stream did not end after one cancelled event");
    auto late = co_await networkFailureOf(connection->start());
    require(late.second == "Connection cancelled.", "start after cancel: " + late.second);
  });
}

TEST(QuarnNetworkFrameworkConnection, AStartWaitingOnAnUnreachableNetworkFailsAfterTwoSeconds) {
  testsupport::NetworkNamespace ns("tvwr");
  if (!ns.created()) GTEST_SKIP() << "network namespaces cannot be made here (needs CAP_SYS_ADMIN and ip)";
  const auto path = ns.path();
  runCheck([path]() -> awaitable<void> {
    // The namespace has only its loopback: every other network is unreachable.
    auto connection = QuarnNetworkFrameworkConnection::make(
        pn::TcpConnection::create("10.204.0.1", 9, {.networkNamespace = path}), networking::QuarnTransportKind::tcp);
    const auto started = std::chrono::steady_clock::now();
    auto failure = co_await networkFailureOf(connection->start());
    const auto waited = std::chrono::steady_clock::now() - started;
    require(failure.first == QuarnNetworkErrorCode::unreachable, "not unreachable: " + failure.second);
    require(waited >= std::chrono::milliseconds(1900), "the start failed before the waiting rule's 2 seconds");
    auto events = co_await connection->makeEventStream();
    auto event = co_await events.next();
    require(event && event->kind() == QuarnNetworkConnectionEvent::Case::failed, "a late stream did not get failed");
    co_await connection->cancel();
  });
}

TEST(QuarnNetworkFrameworkConnection, TheActorIsolatedDatagramPathReadsOneDatagramPerReceive) {
  runCheck([]() -> awaitable<void> {
    auto listener = pn::UdpListener::create({.port = 0, .bindAddress = "127.0.0.1"});
    auto port = co_await listener->start();
    auto connection = QuarnNetworkFrameworkConnection::make(
        pn::UdpConnection::create("127.0.0.1", port), networking::QuarnTransportKind::udp, std::nullopt,
        QuarnNetworkFrameworkDatagramReceiveStrategy::actorIsolated);
    co_await connection->start();
    co_await connection->send(bytesOf("hi"));
    auto peer = co_await listener->accept();
    co_await peer->start();
    co_await peer->send(Bytes(1500, 1));
    co_await peer->send(bytesOf("next"));
    auto zero = co_await networkFailureOf(connection->receive(0));
    require(zero.second == "Receive limit must be positive.", "limit 0: " + zero.second);
    auto oversize = co_await networkFailureOf(connection->receive(1000));
    require(oversize.first == QuarnNetworkErrorCode::other &&
                oversize.second == "Received datagram exceeds the caller's bounded receive size (1500 bytes).",
            "oversize: " + oversize.second);
    auto next = co_await connection->receive(1000);
    require(next && *next == bytesOf("next"), "the next receive did not read the next datagram");
    require(connection->datagramReceiveDiagnostics()->snapshot().callbackCount == 2,
            "the actor-isolated reads did not reach the diagnostics");
    co_await connection->cancel();
    peer->cancel();
    listener->cancel();
  });
}

TEST(QuarnNetworkFrameworkConnection, TcpBytesFlowThroughTheStreamPumpInOrderAndEndAtThePeersClose) {
  runCheck([]() -> awaitable<void> {
    auto listener = pn::TcpListener::create({.port = 0, .bindAddress = "127.0.0.1"});
    auto port = co_await listener->start();
    auto connection = QuarnNetworkFrameworkConnection::make(pn::TcpConnection::create("127.0.0.1", port),
                                                            networking::QuarnTransportKind::tcp);
    co_await connection->start();
    auto peer = co_await listener->acceptTcp();
    co_await peer->start();
    // More than one platform read and more than the pump's queue: the pump pauses and resumes.
    Bytes sent(12 * 1024 * 1024);
    for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<std::uint8_t>(i * 7 + i / 4096);
    auto sending = platform::concurrency::Task<void>::spawn(
        [peer, sent]() -> awaitable<void> { co_await peer->send(sent, true); });
    Bytes got;
    for (int reads = 0; reads < 100000; ++reads) {
      auto chunk = co_await connection->receive(300'000);
      if (!chunk || chunk->empty()) break;
      require(static_cast<std::int64_t>(chunk->size()) <= QuarnNetworkFrameworkConnection::streamReadBytes,
              "a chunk above one platform read");
      got.insert(got.end(), chunk->begin(), chunk->end());
    }
    co_await sending.value();
    require(got == sent, "the bytes arrived changed or incomplete");
    co_await connection->cancel();
    peer->cancel();
    listener->cancel();
  });
}

// A connection refused as it arrives is cancelled before it starts, most
// often from another loop than its own: the peer reads the end of the
// stream even while the connection's own loop is busy.
TEST(QuarnNetworkFrameworkConnection, ACancelBeforeTheStartEndsThePeersStreamWithoutTheConnectionsLoop) {
  AcceptedTcp accepted;
  ASSERT_TRUE(accepted.client->connected());
  ASSERT_TRUE(accepted.connection);
  auto connection = accepted.connection;
  // Hold the connection's own loop until the peer has read.
  std::promise<std::size_t> holding;
  std::promise<void> release;
  auto held = holding.get_future();
  auto released = release.get_future().share();
  boost::asio::post(connection->homeExecutor(), [&holding, released] {
    holding.set_value(platform::concurrency::currentEventLoop().value_or(0));
    (void)released.wait_for(std::chrono::seconds(20));
  });
  ASSERT_EQ(held.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const auto busyLoop = held.get();
  const auto otherLoop = (busyLoop + 1) % platform::concurrency::eventLoopCount();
  ASSERT_NE(otherLoop, busyLoop);
  auto cancelling = platform::concurrency::Task<void>::spawn(platform::concurrency::eventLoopExecutor(otherLoop),
                                                            [connection] { return connection->cancel(); });
  EXPECT_EQ(accepted.client->readAll(), "");
  EXPECT_FALSE(accepted.client->lastReadTimedOut()) << "the peer's stream did not end while the loop was busy";
  release.set_value();
  testsupport::runAwaitable(cancelling.value());
  // The cancel is whole: a start now fails as cancelled.
  try {
    testsupport::runAwaitable(connection->start());
    ADD_FAILURE() << "a cancelled connection started";
  } catch (const QuarnNetworkError& error) {
    EXPECT_EQ(error.networkCode(), QuarnNetworkErrorCode::cancelled);
  }
}

TEST(QuarnNetworkFrameworkConnection, AnAcceptedConnectionTakesItsSocketOptionsWhenItStarts) {
  AcceptedTcp accepted;
  ASSERT_TRUE(accepted.client->connected());
  ASSERT_TRUE(accepted.connection);
  const int fd = accepted.descriptor();
  ASSERT_GE(fd, 0);
  // Not yet: a connection refused as it arrives costs no option calls.
  EXPECT_EQ(descriptorOption(fd, IPPROTO_TCP, TCP_NODELAY), 0);
  EXPECT_EQ(descriptorOption(fd, SOL_SOCKET, SO_KEEPALIVE), 0);
  testsupport::runAwaitable(accepted.connection->start());
  EXPECT_EQ(descriptorOption(fd, IPPROTO_TCP, TCP_NODELAY), 1);
  EXPECT_EQ(descriptorOption(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
  EXPECT_EQ(descriptorOption(fd, IPPROTO_TCP, TCP_KEEPIDLE), 5);
  EXPECT_EQ(descriptorOption(fd, IPPROTO_TCP, TCP_KEEPINTVL), 5);
  testsupport::runAwaitable(accepted.connection->cancel());
}

}  // namespace
}  // namespace quarn
