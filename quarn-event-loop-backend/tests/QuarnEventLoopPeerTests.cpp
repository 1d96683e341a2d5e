// The backend against Python standard-library peers on 127.0.0.1, and
// against the Asio TCP of platform/network (the Asio backend of the library
// pairs with it once it exists).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <future>
#include <thread>
#include <vector>

#include "platform/concurrency/Sleep.hpp"
#include "platform/concurrency/Task.hpp"
#include "platform/network/TcpConnection.hpp"
#include "platform/network/TcpListener.hpp"
#include "quarn-event-loop-backend/detail/Channel.hpp"
#include "quarn-event-loop-backend/detail/EventLoop.hpp"
#include "quarn-event-loop-backend/tests/EventLoopTestSupport.hpp"
#include "test-support/RawLoopbackClient.hpp"

using namespace evltest;

TEST(QuarnEventLoopPeerTests, BytesQueuedBeforeThePeerClosesArriveBeforeTheEnd) {
  PythonPeer peer({"tcp-send-close", "100000"});
  runCheck([port = peer.port()]() -> awaitable<void> {
    auto client = backend()->makeConnection(loopback(port), QuarnTransportKind::tcp, plainConnection());
    auto events = co_await client->makeEventStream();
    co_await client->start();
    co_await platform::concurrency::sleepFor(std::chrono::milliseconds(200));
    auto all = co_await receiveExactly(*client, 100000);
    require(all.size() == 100000 && all[250] == 250 % 251, "the queued bytes were not all delivered");
    auto end = co_await client->receive(16);
    require(!end.has_value(), "the end of the stream did not read as none");
    auto send = co_await expectError(client->send(bytesOf("x")), "send after the peer closed");
    requireError(send, QuarnNetworkErrorCode::closed, "Connection closed by peer.", "send after close");
    auto final = co_await nextFinalEvent(events);
    require(final && final->error() && final->error()->detail() == "Connection closed by peer.",
            "the stream did not end with closed by peer");
    co_await client->cancel();
  });
}

TEST(QuarnEventLoopPeerTests, AResetFailsTheConnectionWithCodeClosed) {
  PythonPeer peer({"tcp-reset"});
  runCheck([port = peer.port()]() -> awaitable<void> {
    auto client = backend()->makeConnection(loopback(port), QuarnTransportKind::tcp, plainConnection());
    // The reset may reach the connection before its start has returned; the
    // start then reports it, and every receive after it reports the same.
    std::optional<QuarnNetworkError> startError;
    try {
      co_await client->start();
    } catch (const QuarnNetworkError& e) {
      startError = e;
    }
    auto error = co_await expectError(client->receive(16), "a receive after a reset");
    if (startError) {
      requireError(error, startError->networkCode(), startError->detail(), "reset during start");
    } else {
      requireError(error, QuarnNetworkErrorCode::closed, "read failed: Connection reset by peer (errno: 54)", "reset");
    }
    co_await client->cancel();
  });
}

TEST(QuarnEventLoopPeerTests, AClosedPortRefusesTheConnect) {
  PythonPeer peer({"tcp-bound-not-listening"});
  runCheck([port = peer.port()]() -> awaitable<void> {
    auto client = backend()->makeConnection(loopback(port), QuarnTransportKind::tcp, plainConnection());
    auto error = co_await expectError(client->start(), "a connect to a closed port");
    requireError(error, QuarnNetworkErrorCode::connectionRefused, "connect failed: Connection refused (errno: 61)",
                 "closed port");
    auto again = co_await expectError(client->receive(1), "a receive after the failed start");
    requireError(again, QuarnNetworkErrorCode::connectionRefused, "", "stored failure");
  });
}

TEST(QuarnEventLoopPeerTests, OversizeDatagramsFailAndAreConsumed) {
  PythonPeer peer({"udp-reply-sizes", "1500", "100"});
  runCheck([port = peer.port()]() -> awaitable<void> {
    auto client = backend()->makeConnection(loopback(port), QuarnTransportKind::udp, plainConnection());
    co_await client->start();
    co_await client->send(bytesOf("go"));
    auto error = co_await expectError(client->receive(1200), "a 1,500-byte datagram against 1,200");
    requireError(error, QuarnNetworkErrorCode::other, "Received datagram exceeds the caller's bounded receive size.",
                 "oversize");
    auto next = co_await client->receive(1200);
    require(next && next->size() == 100, "the next datagram was not received whole");
    co_await client->cancel();
  });
}

TEST(QuarnEventLoopPeerTests, HubSeparatesPeersAndBoundsEachDatagram) {
  runCheck([]() -> awaitable<void> {
    auto listener = backend()->makeListener(QuarnTransportKind::udp, plainListener());
    auto port = co_await listener->start(0);
    auto incoming = co_await listener->makeConnectionStream();
    PythonPeer first({"udp-send", std::to_string(port), "1500", "100"});
    PythonPeer second({"udp-send", std::to_string(port), "7"});
    std::vector<std::shared_ptr<QuarnNetworkConnection>> peers;
    for (int i = 0; i < 2; ++i) {
      auto next = co_await incoming.next();
      require(next.has_value(), "a peer was not announced");
      co_await (*next)->start();
      peers.push_back(*next);
    }
    bool sawOversize = false, sawSeven = false;
    for (auto& peer : peers) {
      auto host = peer->remoteEndpoint().hostPort()->host.rawValue;
      require(host == "::ffff:127.0.0.1", "a peer shows as " + host);
      std::optional<Bytes> got;
      std::optional<std::string> failure;
      try {
        got = co_await peer->receive(1200);
      } catch (const QuarnNetworkError& error) {
        failure = error.detail();
      }
      if (failure) {
        require(*failure == "Received datagram exceeds the caller's bounded receive size.", *failure);
        sawOversize = true;
        got = co_await peer->receive(1200);
        require(got && got->size() == 100, "the datagram after the oversize one was lost");
        continue;
      }
      sawSeven = got && got->size() == 7;
    }
    require(sawOversize && sawSeven, "the two peers' datagrams were mixed");
    co_await listener->cancel();
  });
}

TEST(QuarnEventLoopPeerTests, EventLoopClientTalksToTheAsioListener) {
  runCheck([]() -> awaitable<void> {
    auto listener = platform::network::TcpListener::create({.port = 0, .bindAddress = "127.0.0.1"});
    auto port = co_await listener->start();
    // Echoes the first five bytes, then holds the connection until the client leaves.
    auto echo = [listener]() -> awaitable<void> {
      auto c = co_await listener->acceptTcp();
      co_await c->start();
      auto got = co_await c->receive(5, 5);
      co_await c->send(Bytes(got.data.begin(), got.data.end()));
      try {
        (void)co_await c->receive(1, 1);
      } catch (const platform::network::NetworkError&) {
      }
      c->cancel();
    };
    auto echoTask = platform::concurrency::Task<void>::spawn(std::move(echo));
    auto client = backend()->makeConnection(loopback(port), QuarnTransportKind::tcp, plainConnection());
    co_await client->start();
    co_await client->send(bytesOf("hello"));
    auto back = co_await receiveExactly(*client, 5);
    require(back == bytesOf("hello"), "the Asio listener's echo did not arrive");
    co_await client->cancel();
    listener->cancel();
    echoTask.cancel();
  });
}

TEST(QuarnEventLoopPeerTests, AsioClientTalksToTheEventLoopListener) {
  runCheck([]() -> awaitable<void> {
    auto listener = backend()->makeListener(QuarnTransportKind::tcp, plainListener());
    auto port = co_await listener->start(0);
    auto incoming = co_await listener->makeConnectionStream();
    auto asio = platform::network::TcpConnection::create("127.0.0.1", port);
    co_await asio->start();
    co_await asio->send(bytesOf("ping"));
    auto accepted = co_await incoming.next();
    require(accepted.has_value(), "the Asio client was not accepted");
    co_await (*accepted)->start();
    auto got = co_await receiveExactly(**accepted, 4);
    require(got == bytesOf("ping"), "the Asio client's bytes did not arrive");
    co_await (*accepted)->send(bytesOf("pong"));
    auto reply = co_await asio->receive(4, 4);
    require(Bytes(reply.data.begin(), reply.data.end()) == bytesOf("pong"), "the Asio client did not get the reply");
    asio->cancel();
    co_await (*accepted)->cancel();
    co_await listener->cancel();
  });
}

// Sends from several tasks at once, each larger than the socket takes at
// once while the reader waits: what a write leaves for later must go out
// before any later write, so every record arrives whole and each sender's
// records in order.
TEST(QuarnEventLoopPeerTests, ConcurrentSendsArriveWholeWhileTheSocketIsFull) {
  runCheck([]() -> awaitable<void> {
    constexpr std::size_t senders = 3, records = 6, recordSize = 1024 * 1024 + 7;
    auto listener = platform::network::TcpListener::create({.port = 0, .bindAddress = "127.0.0.1"});
    auto port = co_await listener->start();
    auto client = backend()->makeConnection(loopback(port), QuarnTransportKind::tcp, plainConnection());
    co_await client->start();
    auto server = co_await listener->acceptTcp();
    co_await server->start();
    std::vector<platform::concurrency::Task<void>> tasks;
    for (std::size_t sender = 0; sender < senders; ++sender) {
      auto body = [client, sender]() -> awaitable<void> {
        for (std::size_t record = 0; record < records; ++record) {
          Bytes bytes(recordSize, static_cast<std::uint8_t>((sender * 31 + record) % 251));
          bytes[0] = static_cast<std::uint8_t>(sender);
          bytes[1] = static_cast<std::uint8_t>(record);
          co_await client->send(std::move(bytes));
        }
      };
      tasks.push_back(platform::concurrency::Task<void>::spawn(std::move(body)));
    }
    co_await platform::concurrency::sleepFor(std::chrono::milliseconds(100));  // the socket fills meanwhile
    Bytes all;
    while (all.size() < senders * records * recordSize) {
      auto got = co_await server->receive(1, 256 * 1024);
      require(!got.data.empty(), "the stream ended early");
      all.insert(all.end(), got.data.begin(), got.data.end());
    }
    for (auto& task : tasks) co_await task.value();
    std::vector<std::size_t> next(senders, 0);
    for (std::size_t at = 0; at < all.size(); at += recordSize) {
      const std::size_t sender = all[at], record = all[at + 1];
      require(sender < senders && record == next[sender], "a record arrived out of order or cut");
      ++next[sender];
      const auto fill = static_cast<std::uint8_t>((sender * 31 + record) % 251);
      const bool whole = std::all_of(all.begin() + static_cast<std::ptrdiff_t>(at + 2),
                                     all.begin() + static_cast<std::ptrdiff_t>(at + recordSize),
                                     [fill](std::uint8_t b) { return b == fill; });
      require(whole, "a record's bytes were interleaved with another's");
    }
    co_await client->cancel();
    server->cancel();
    listener->cancel();
  });
}

TEST(QuarnEventLoopPeerTests, AWriteToAGonePeerOnALoopThreadFailsInsteadOfEndingTheProcess) {
  // SIGPIPE keeps its default action, which ends the process, as in a host
  // application that never changed it.
  struct sigaction byDefault {};
  struct sigaction previous {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  ASSERT_EQ(::sigaction(SIGPIPE, &byDefault, &previous), 0);
  auto& group = quarn::eventloop::detail::EventLoopGroup::shared();
  for (std::size_t i = 0; i < group.size(); ++i) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ::close(pair[1]);
    std::promise<int> outcome;
    // write(2) as libuv issues it: without MSG_NOSIGNAL.
    group.next().execute([fd = pair[0], &outcome] {
      const char byte = 1;
      outcome.set_value(::write(fd, &byte, 1) < 0 ? errno : 0);
    });
    EXPECT_EQ(outcome.get_future().get(), EPIPE);
    ::close(pair[0]);
  }
  ::sigaction(SIGPIPE, &previous, nullptr);
}

TEST(QuarnEventLoopPeerTests, AConnectAfterTheLoopIdledGetsItsWholeTimeout) {
  struct Ignoring final : quarn::eventloop::detail::StreamChannel::Handler {
    void channelRead(quarn::eventloop::detail::StreamChannel&, Bytes) override {}
    void channelInactive(quarn::eventloop::detail::StreamChannel&) override {}
    void errorCaught(quarn::eventloop::detail::StreamChannel&, std::exception_ptr) override {}
  };
  // A listening socket: the kernel completes the connect from its backlog.
  testsupport::RawLoopbackListener listening;
  auto remote = quarn::eventloop::detail::SocketAddress::numeric("127.0.0.1", listening.port());
  ASSERT_TRUE(remote);
  auto& loop = quarn::eventloop::detail::EventLoopGroup::shared().next();
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt == 0 ? "a loop that never ran a pass" : "a loop idle since its last pass");
    // Longer than the connect's deadline, with nothing on the loop.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    auto connect = [&]() -> awaitable<std::shared_ptr<quarn::eventloop::detail::StreamChannel>> {
      co_return co_await quarn::eventloop::detail::StreamChannel::connect(
          loop, *remote, std::nullopt, std::chrono::milliseconds(300), std::make_shared<Ignoring>());
    };
    std::shared_ptr<quarn::eventloop::detail::StreamChannel> channel;
    EXPECT_NO_THROW(channel = platform::concurrency::runBlocking(connect));
    if (channel) {
      auto close = [channel]() -> awaitable<void> { co_await channel->close(); };
      platform::concurrency::runBlocking(close);
    }
  }
}
