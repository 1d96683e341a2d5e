// The connection factory on the Asio backend (options read back from the
// sockets) and on another backend (what reaches it), and the direct listener
// over the Asio listener.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "Quarn/transport/QuarnConnectionFactory.hpp"
#include "Quarn/transport/QuarnDirectListener.hpp"
#include "Quarn/transport/QuarnNetworkFrameworkBackend.hpp"
#include "platform/network/TcpListener.hpp"
#include "platform/network/UdpListener.hpp"
#include "quarn-networking/testing/QuarnNetworkBackendContractTests.hpp"
#include "test-support/RawLoopbackClient.hpp"
#include "test-support/TestSupport.hpp"

namespace quarn {
namespace {

namespace pn = platform::network;
using boost::asio::awaitable;
using networking::QuarnNetworkConnection;
using networking::QuarnNetworkConnectionConfiguration;
using networking::QuarnNetworkEndpoint;
using networking::QuarnNetworkError;
using networking::QuarnNetworkErrorCode;
using networking::QuarnNetworkListener;
using networking::QuarnNetworkListenerConfiguration;
using networking::QuarnNetworkServiceClass;
using networking::testing::require;
using networking::testing::runCheck;

int intOption(int fd, int level, int option) {
  int value = -1;
  socklen_t length = sizeof value;
  if (::getsockopt(fd, level, option, &value, &length) != 0) return -1;
  return value;
}

QuarnNetworkConfiguration configurationWith(std::string serviceClass, bool peerToPeer = true) {
  return QuarnNetworkConfiguration("_quarn-test._tcp", 0, 0, 0, std::nullopt, 1200, false, peerToPeer, false,
                                   {QuarnTransportKind::tcp, QuarnTransportKind::udp},
                                   QuarnNetworkServiceClass(std::move(serviceClass)));
}

int nativeHandleOf(const std::shared_ptr<QuarnNetworkConnection>& connection) {
  auto asio = std::dynamic_pointer_cast<QuarnNetworkFrameworkConnection>(connection);
  return std::visit([](const auto& native) { return native->nativeHandle(); }, asio->nativeConnection());
}

TEST(QuarnConnectionFactory, BuildsAsioConnectionsWithTheTransportsOwnOptions) {
  QuarnNetworkFrameworkBackend backend;
  auto udpPeer = pn::UdpListener::create({.port = 0, .bindAddress = "127.0.0.1"});
  auto tcpPeer = pn::TcpListener::create({.port = 0, .bindAddress = "127.0.0.1"});
  const auto udpPort = testsupport::runAwaitable(udpPeer->start());
  const auto tcpPort = testsupport::runAwaitable(tcpPeer->start());
  struct Row {
    const char* name;
    QuarnTransportKind transport;
    std::string serviceClass;
    int tos;
  };
  const Row rows[] = {
      {"udp with its class", QuarnTransportKind::udp, "interactive-video", 34 << 2},
      {"udp with an unknown class travels as best effort", QuarnTransportKind::udp, "interactiveVideo", 0},
      {"tcp never carries the class", QuarnTransportKind::tcp, "interactive-voice", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const bool udp = row.transport == QuarnTransportKind::udp;
    auto connection = QuarnConnectionFactory::makeBackendConnection(
        QuarnNativeHostPort{"127.0.0.1", udp ? udpPort : tcpPort}, row.transport, configurationWith(row.serviceClass), backend);
    testsupport::runAwaitable(connection->start());
    const int fd = nativeHandleOf(connection);
    EXPECT_EQ(intOption(fd, IPPROTO_IP, IP_TOS), row.tos);
    if (!udp) {
      EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_NODELAY), 1);
      EXPECT_EQ(intOption(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
      EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_KEEPINTVL), 5);
    }
    testsupport::runAwaitable(connection->cancel());
  }
  try {
    (void)QuarnConnectionFactory::makeBackendConnection({"127.0.0.1", 9}, QuarnTransportKind::quic,
                                                        configurationWith("best-effort"), backend);
    ADD_FAILURE() << "QUIC was not refused";
  } catch (const QuarnNetworkError& error) {
    EXPECT_EQ(error.networkCode(), QuarnNetworkErrorCode::unsupported);
    EXPECT_EQ(error.detail(), "QUIC transport has been removed.");
  }
  udpPeer->cancel();
  tcpPeer->cancel();
}

class RecordingBackend final : public networking::QuarnNetworkBackend {
 public:
  std::shared_ptr<QuarnNetworkConnection> makeConnection(const QuarnNetworkEndpoint& endpoint,
                                                         networking::QuarnTransportKind transport,
                                                         const QuarnNetworkConnectionConfiguration& configuration) override {
    endpoints.push_back(endpoint);
    transports.push_back(transport);
    configurations.push_back(configuration);
    throw QuarnNetworkError(QuarnNetworkErrorCode::other, "recorded");
  }
  std::shared_ptr<QuarnNetworkListener> makeListener(networking::QuarnTransportKind,
                                                     const QuarnNetworkListenerConfiguration&) override {
    return nullptr;
  }
  std::vector<QuarnNetworkEndpoint> endpoints;
  std::vector<networking::QuarnTransportKind> transports;
  std::vector<QuarnNetworkConnectionConfiguration> configurations;
};

TEST(QuarnConnectionFactory, GivesAnotherBackendThePortableValuesAndItsErrorsPassUnchanged) {
  RecordingBackend backend;
  pn::NetworkInterfaceInfo eth;
  eth.name = "EN0";
  eth.index = 4;
  eth.kind = pn::NetworkInterfaceKind::wired;
  try {
    (void)QuarnConnectionFactory::makeBackendConnection({"10.0.0.7", 38451}, QuarnTransportKind::quic,
                                                        configurationWith("interactiveVideo", true), backend, false,
                                                        eth, pn::NetworkInterfaceKind::wireless, 5000);
    ADD_FAILURE() << "the backend's error did not pass";
  } catch (const QuarnNetworkError& error) {
    EXPECT_EQ(error.detail(), "recorded");
  }
  ASSERT_EQ(backend.configurations.size(), 1u);
  EXPECT_EQ(backend.transports[0], networking::QuarnTransportKind::quic) << "QUIC is that backend's decision";
  EXPECT_EQ(backend.endpoints[0], QuarnNetworkEndpoint::makeHostPort(networking::QuarnNetworkHost{"10.0.0.7"}, 38451));
  const auto& c = backend.configurations[0];
  EXPECT_FALSE(c.enablePeerToPeer) << "the override did not win";
  ASSERT_TRUE(c.requiredInterface.has_value());
  EXPECT_EQ(*c.requiredInterface, networking::QuarnNetworkInterface("EN0", 4, networking::QuarnNetworkInterfaceType::wiredEthernet));
  EXPECT_EQ(c.requiredInterfaceType, networking::QuarnNetworkInterfaceType::wifi) << "both are passed";
  EXPECT_EQ(c.requiredLocalPort, std::optional<std::uint16_t>(5000));
  EXPECT_EQ(c.datagramServiceClass, QuarnNetworkServiceClass::bestEffort);
}

/// Counts the cancel() calls of the listener it wraps.
class CountingListener final : public QuarnNetworkListener {
 public:
  explicit CountingListener(std::shared_ptr<QuarnNetworkListener> inner) : inner_(std::move(inner)) {}
  networking::QuarnTransportKind transportKind() const override { return inner_->transportKind(); }
  awaitable<std::uint16_t> start(std::uint16_t port) override { return inner_->start(port); }
  awaitable<platform::concurrency::AsyncStream<std::shared_ptr<QuarnNetworkConnection>>> makeConnectionStream()
      override {
    return inner_->makeConnectionStream();
  }
  awaitable<void> cancel() override {
    ++cancels;
    return inner_->cancel();
  }
  std::atomic<int> cancels{0};

 private:
  std::shared_ptr<QuarnNetworkListener> inner_;
};

std::shared_ptr<CountingListener> tcpListener() {
  QuarnNetworkFrameworkBackend backend;
  return std::make_shared<CountingListener>(
      backend.makeListener(networking::QuarnTransportKind::tcp,
                           QuarnNetworkListenerConfiguration(false, QuarnNetworkServiceClass::bestEffort)));
}

TEST(QuarnDirectListener, HandsConnectionsOverInOrderOneAtATimeAndStops) {
  auto counting = tcpListener();
  auto direct = QuarnDirectListener::make(counting);
  std::mutex lock;
  std::vector<std::uint16_t> seen;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  auto handler = [&](std::shared_ptr<QuarnNetworkConnection> connection) -> awaitable<void> {
    if (inside.fetch_add(1) != 0) overlapped = true;
    co_await connection->start();
    co_await platform::concurrency::sleepFor(std::chrono::milliseconds(30));
    auto remote = connection->remoteEndpoint().hostPort();
    {
      std::lock_guard guard(lock);
      seen.push_back(remote ? remote->port : 0);
    }
    inside.fetch_sub(1);
    co_await connection->cancel();
  };
  auto port = testsupport::runAwaitable(direct->start(0, handler));
  ASSERT_NE(port, 0);
  std::vector<std::unique_ptr<testsupport::RawLoopbackClient>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(std::make_unique<testsupport::RawLoopbackClient>(port));
    // One at a time, so the listener sees them in this order.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(testsupport::eventually(
      [&] {
        std::lock_guard guard(lock);
        return seen.size();
      },
      3));
  EXPECT_FALSE(overlapped) << "a callback ran before the previous one returned";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(seen[i], clients[i]->localPort()) << i;
  testsupport::runAwaitable(direct->stop());
  EXPECT_TRUE(testsupport::eventually([&] { return counting->cancels.load(); }, 2))
      << "the loop did not cancel the listener a second time: " << counting->cancels.load();
}

TEST(QuarnDirectListener, AFailedStartOrAStopBeforeStartCancelsTheListener) {
  {
    SCOPED_TRACE("stop before start");
    auto counting = tcpListener();
    auto direct = QuarnDirectListener::make(counting);
    testsupport::runAwaitable(direct->stop());
    EXPECT_EQ(counting->cancels.load(), 1);
  }
  {
    SCOPED_TRACE("port in use");
    auto holder = tcpListener();
    auto holderDirect = QuarnDirectListener::make(holder);
    auto ignore = [](std::shared_ptr<QuarnNetworkConnection> c) -> awaitable<void> { co_await c->cancel(); };
    auto port = testsupport::runAwaitable(holderDirect->start(0, ignore));
    auto counting = tcpListener();
    auto direct = QuarnDirectListener::make(counting);
    EXPECT_THROW(testsupport::runAwaitable(direct->start(port, ignore)), QuarnNetworkError);
    EXPECT_GE(counting->cancels.load(), 1);
    testsupport::runAwaitable(holderDirect->stop());
  }
}

}  // namespace
}  // namespace quarn
