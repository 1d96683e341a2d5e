// A connected UDP socket whose peer's port refuses its datagrams (ICMP port
// unreachable, read back as ECONNREFUSED on the next receive or send) stays
// open, counts the reports, and delivers once the peer listens.
#include <gtest/gtest.h>

#include "platform/concurrency/Sleep.hpp"
#include "quarn-event-loop-backend/QuarnEventLoopChannelConnection.hpp"
#include "quarn-event-loop-backend/detail/Channel.hpp"
#include "quarn-event-loop-backend/tests/EventLoopTestSupport.hpp"
#include "test-support/RefusingUdpPort.hpp"

using namespace evltest;
using quarn::eventloop::QuarnEventLoopChannelConnection;
namespace detail = quarn::eventloop::detail;

namespace {

using testsupport::RefusingUdpPort;

std::string textOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

class IgnoringHandler final : public detail::DatagramChannel::Handler {
 public:
  void channelRead(detail::DatagramChannel&, const detail::SocketAddress&, Bytes) override {}
  void channelInactive(detail::DatagramChannel&) override {}
  void errorCaught(detail::DatagramChannel&, std::exception_ptr) override { ++errors; }
  std::atomic<int> errors{0};
};

}  // namespace

TEST(QuarnEventLoopRefusedDatagramTests, ARefusedPortLeavesTheConnectionOpenUntilThePeerListens) {
  RefusingUdpPort peer;
  runCheck([&peer]() -> awaitable<void> {
    auto client = std::dynamic_pointer_cast<QuarnEventLoopChannelConnection>(
        backend()->makeConnection(loopback(peer.port()), QuarnTransportKind::udp, plainConnection()));
    co_await client->start();
    // Each refused datagram leaves a report for the socket's next read; send
    // until one has been read and passed over.
    std::uint64_t reported = 0;
    for (int i = 0; i < 200 && reported == 0; ++i) {
      co_await client->send(bytesOf("refused"));
      co_await platform::concurrency::sleepFor(std::chrono::milliseconds(10));
      reported = co_await client->reportedDatagramErrors();
    }
    require(reported > 0, "no refusal was reported: the test saw no ICMP error");
    auto local = co_await client->localEndpoint();
    require(local && local->hostPort(), "the connection has no local port");
    peer.listen(local->hostPort()->port);
    co_await client->send(bytesOf("hello"));
    require(peer.receive() == "hello", "the peer did not receive the datagram sent after it listened");
    peer.send("reply");
    auto reply = co_await client->receive(64);
    require(reply && textOf(*reply) == "reply", "the connection did not receive the peer's reply");
    co_await client->cancel();
  });
}

TEST(QuarnEventLoopRefusedDatagramTests, ASendThatPicksUpARefusalStillSendsItsDatagram) {
  // Without reads, the refusal of one datagram is handed to the next send,
  // which the kernel then fails without sending anything.
  RefusingUdpPort peer;
  auto handler = std::make_shared<IgnoringHandler>();
  auto& loop = detail::EventLoopGroup::shared().next();
  auto channel = platform::concurrency::runBlocking([&]() -> awaitable<std::shared_ptr<detail::DatagramChannel>> {
    auto bound = co_await detail::DatagramChannel::bind(loop, *detail::SocketAddress::numeric("127.0.0.1", 0),
                                                        {.reuseAddress = true, .receiveMany = false}, handler);
    co_await bound->connect(*detail::SocketAddress::numeric("127.0.0.1", peer.port()));
    co_return bound;
  });
  platform::concurrency::runBlocking([&]() -> awaitable<void> {
    for (int i = 0; i < 200 && channel->reportedErrors() == 0; ++i) {
      co_await channel->writeAndFlush(bytesOf("refused"));
      co_await platform::concurrency::sleepFor(std::chrono::milliseconds(10));
    }
  });
  ASSERT_GT(channel->reportedErrors(), 0u) << "no send picked up a refusal";
  // No send threw, and the socket still carries datagrams once the peer listens.
  peer.listen(*channel->localAddress()->port());
  platform::concurrency::runBlocking([&]() -> awaitable<void> { co_await channel->writeAndFlush(bytesOf("one")); });
  EXPECT_EQ(peer.receive(), "one");
  EXPECT_EQ(handler->errors.load(), 0);
  EXPECT_TRUE(channel->isOpen());
  platform::concurrency::runBlocking([&]() -> awaitable<void> { co_await channel->close(); });
}
