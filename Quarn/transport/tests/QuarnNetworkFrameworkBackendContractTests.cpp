// The backend contract checks against the Asio backend, TCP and UDP, and
// what the kit does not cover: an empty datagram is data, and a refused
// earlier datagram does not end a UDP connection.
#include "quarn-networking/testing/QuarnNetworkBackendContractTests.hpp"

#include "Quarn/transport/QuarnNetworkFrameworkBackend.hpp"
#include "test-support/RefusingUdpPort.hpp"

namespace asio_backend {

struct AsioBackendTraits {
  static std::shared_ptr<quarn::networking::QuarnNetworkBackend> makeBackend() {
    return std::make_shared<quarn::QuarnNetworkFrameworkBackend>();
  }
  static constexpr bool supportsTCP = true;
  static constexpr bool supportsUDP = true;
};

}  // namespace asio_backend

namespace quarn::networking::testing {
INSTANTIATE_TYPED_TEST_SUITE_P(AsioBackend, QuarnNetworkBackendContractTests,
                               ::testing::Types<asio_backend::AsioBackendTraits>);
}  // namespace quarn::networking::testing

namespace {

using namespace quarn::networking;
using namespace quarn::networking::testing;
using boost::asio::awaitable;

TEST(QuarnNetworkFrameworkBackend, AnEmptyDatagramIsDataNotTheEnd) {
  runCheck([]() -> awaitable<void> {
    auto backend = asio_backend::AsioBackendTraits::makeBackend();
    auto pair = co_await connectPair(*backend, QuarnTransportKind::udp, bytesOf("hello"));
    auto first = co_await pair.server->receive(64);
    require(first && *first == bytesOf("hello"), "the first datagram did not arrive");
    co_await pair.client->send(platform::foundation::Bytes{});
    auto empty = co_await pair.server->receive(64);
    require(empty.has_value(), "an empty datagram read as the end of the stream");
    require(empty->empty(), "an empty datagram arrived with bytes");
    co_await pair.server->send(platform::foundation::Bytes{});
    auto back = co_await pair.client->receive(64);
    require(back.has_value() && back->empty(), "the empty reply did not arrive as an empty datagram");
    co_await pair.client->cancel();
    co_await pair.server->cancel();
    co_await pair.listener->cancel();
  });
}

TEST(QuarnNetworkFrameworkBackend, ARefusedDatagramLeavesTheUdpConnectionOpen) {
  testsupport::RefusingUdpPort peer;
  runCheck([&peer]() -> awaitable<void> {
    auto backend = asio_backend::AsioBackendTraits::makeBackend();
    auto client = backend->makeConnection(loopback(peer.port()), QuarnTransportKind::udp, plainConnection());
    co_await client->start();
    auto native = std::get<std::shared_ptr<platform::network::UdpConnection>>(
        std::dynamic_pointer_cast<quarn::QuarnNetworkFrameworkConnection>(client)->nativeConnection());
    for (int i = 0; i < 200 && native->reportedErrorCount() == 0; ++i) {
      co_await client->send(bytesOf("refused"));
      co_await platform::concurrency::sleepFor(std::chrono::milliseconds(10));
    }
    require(native->reportedErrorCount() > 0, "no refusal was reported: the test saw no ICMP error");
    auto local = co_await client->localEndpoint();
    require(local && local->hostPort(), "the connection has no local port");
    peer.listen(local->hostPort()->port);
    co_await client->send(bytesOf("hello"));
    require(peer.receive() == "hello", "the peer did not receive the datagram sent after it listened");
    peer.send("reply");
    auto reply = co_await client->receive(64);
    require(reply && *reply == bytesOf("reply"), "the connection did not receive the peer's reply");
    co_await client->cancel();
  });
}

TEST(QuarnNetworkFrameworkBackend, RefusesWhatItCannotServeInOrder) {
  quarn::QuarnNetworkFrameworkBackend backend;
  struct Row {
    const char* name;
    QuarnNetworkEndpoint endpoint;
    QuarnTransportKind transport;
    QuarnNetworkConnectionConfiguration configuration;
    std::string detail;
  };
  const QuarnNetworkInterface en0{"en0", 4, QuarnNetworkInterfaceType::wiredEthernet};
  const std::vector<Row> rows = {
      {"interface before QUIC", loopback(9), QuarnTransportKind::quic,
       QuarnNetworkConnectionConfiguration(false, en0, std::nullopt, std::nullopt, QuarnNetworkServiceClass::bestEffort),
       "A native Network.framework interface handle is required for exact interface binding."},
      {"service endpoint", QuarnNetworkEndpoint::makeService("Mac", "_quarn._tcp", "local", "en0"),
       QuarnTransportKind::tcp, plainConnection(),
       "Endpoint cannot be represented by Network.framework without losing interface scope."},
      {"service class before QUIC", loopback(9), QuarnTransportKind::quic,
       QuarnNetworkConnectionConfiguration(false, QuarnNetworkServiceClass("responsiveData")),
       "Network.framework does not recognize service class responsiveData."},
      {"QUIC", loopback(9), QuarnTransportKind::quic, plainConnection(), "QUIC transport has been removed."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    try {
      (void)backend.makeConnection(row.endpoint, row.transport, row.configuration);
      ADD_FAILURE() << "not refused";
    } catch (const QuarnNetworkError& error) {
      EXPECT_EQ(error.networkCode(), QuarnNetworkErrorCode::unsupported);
      EXPECT_EQ(error.detail(), row.detail);
    }
  }
}

}  // namespace
