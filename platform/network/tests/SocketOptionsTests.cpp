// The options the connections put on their sockets, read back with
// getsockopt from real loopback sockets, and interface binding inside a
// network namespace of the test's own.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <string>

#include "platform/concurrency/OneShot.hpp"
#include "platform/concurrency/Sleep.hpp"
#include "platform/network/TcpConnection.hpp"
#include "platform/network/TcpListener.hpp"
#include "platform/network/UdpConnection.hpp"
#include "platform/network/UdpListener.hpp"
#include "platform/network/tests/NetworkTestSupport.hpp"
#include "test-support/NetworkNamespace.hpp"

namespace {

using namespace platform::network;
using boost::asio::awaitable;
using platform::foundation::Bytes;

int intOption(int fd, int level, int option) {
  int value = -1;
  socklen_t length = sizeof value;
  if (::getsockopt(fd, level, option, &value, &length) != 0) return -1;
  return value;
}

std::string boundDevice(int fd) {
  char name[IFNAMSIZ + 1] = {};
  socklen_t length = sizeof name;
  if (::getsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, name, &length) != 0) return "?";
  return std::string(name, strnlen(name, sizeof name));
}

TEST(SocketOptions, TcpConnectionsCarryNoDelayKeepAliveTrafficClassAndInterface) {
  auto listener = TcpListener::create({.port = 0, .bindAddress = "127.0.0.1"});
  auto port = test_support::runAwaitable(listener->start());
  TcpParameters parameters;
  parameters.keepAliveInterval = std::chrono::seconds(5);
  parameters.serviceClass = ServiceClass::interactiveVideo;
  parameters.requiredInterface = "lo";
  auto connection = TcpConnection::create("127.0.0.1", port, parameters);
  test_support::runAwaitable(connection->start());
  const int fd = connection->nativeHandle();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_NODELAY), 1);
  EXPECT_EQ(intOption(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
  EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_KEEPIDLE), 5);
  EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_KEEPINTVL), 5);
  EXPECT_EQ(intOption(fd, IPPROTO_IP, IP_TOS), 34 << 2);
  EXPECT_EQ(boundDevice(fd), "lo");
  connection->cancel();

  // Without them the socket keeps the system's defaults.
  auto plain = TcpConnection::create("127.0.0.1", port, TcpParameters{.noDelay = false});
  test_support::runAwaitable(plain->start());
  EXPECT_EQ(intOption(plain->nativeHandle(), IPPROTO_TCP, TCP_NODELAY), 0);
  EXPECT_EQ(intOption(plain->nativeHandle(), SOL_SOCKET, SO_KEEPALIVE), 0);
  EXPECT_EQ(intOption(plain->nativeHandle(), IPPROTO_IP, IP_TOS), 0);
  EXPECT_EQ(boundDevice(plain->nativeHandle()), "");
  plain->cancel();
  listener->cancel();
}

TEST(SocketOptions, UdpConnectionsCarryTheirServiceClassAsTrafficClass) {
  struct Row {
    ServiceClass serviceClass;
    int tos;
  };
  const Row rows[] = {{ServiceClass::bestEffort, 0},          {ServiceClass::background, 8 << 2},
                      {ServiceClass::interactiveVideo, 34 << 2}, {ServiceClass::interactiveVoice, 46 << 2},
                      {ServiceClass::responsiveData, 18 << 2},   {ServiceClass::signaling, 40 << 2}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.tos);
    for (const char* host : {"127.0.0.1", "::1"}) {
      SCOPED_TRACE(host);
      auto connection = UdpConnection::create(host, 9, {.serviceClass = row.serviceClass, .requiredInterface = "lo"});
      test_support::runAwaitable(connection->start());
      const int fd = connection->nativeHandle();
      ASSERT_GE(fd, 0);
      if (std::string(host) == "::1") {
        EXPECT_EQ(intOption(fd, IPPROTO_IPV6, IPV6_TCLASS), row.tos);
      } else {
        EXPECT_EQ(intOption(fd, IPPROTO_IP, IP_TOS), row.tos);
      }
      EXPECT_EQ(boundDevice(fd), "lo");
      connection->cancel();
    }
  }
}

TEST(SocketOptions, UdpConnectionWithARequiredLocalPortBindsItWithReuse) {
  // A port the system chose for another socket of ours, which then lets it go to us through reuse.
  auto holder = UdpListener::create({.port = 0, .bindAddress = "0.0.0.0"});
  auto port = test_support::runAwaitable(holder->start());
  auto connection = UdpConnection::create("127.0.0.1", 9, {.requiredLocalPort = port});
  test_support::runAwaitable(connection->start());
  EXPECT_EQ(connection->localEndpoint()->port(), port);
  EXPECT_EQ(intOption(connection->nativeHandle(), SOL_SOCKET, SO_REUSEADDR), 1);
  connection->cancel();
  holder->cancel();
}

// In a namespace of the test's own: a veth link beside the loopback. A
// socket bound to the loopback reaches a listener on 127.0.0.1; one bound to
// the veth link cannot.
TEST(SocketOptions, ARequiredInterfaceKeepsTrafficOnThatInterface) {
  testsupport::NetworkNamespace ns("tvbd");
  if (!ns.created()) GTEST_SKIP() << "network namespaces cannot be made here (needs CAP_SYS_ADMIN and ip)";
  ASSERT_EQ(ns.ip("link add tvd0 type veth peer name tvd1"), 0);
  ASSERT_EQ(ns.ip("addr add 10.203.0.1/24 dev tvd0"), 0);
  ASSERT_EQ(ns.ip("link set tvd0 up"), 0);
  ASSERT_EQ(ns.ip("link set tvd1 up"), 0);

  test_support::runAwaitable([&ns]() -> awaitable<void> {
    auto listener = UdpListener::create({.port = 0, .bindAddress = "127.0.0.1", .networkNamespace = ns.path()});
    auto port = co_await listener->start();
    auto viaLoopback = UdpConnection::create("127.0.0.1", port,
                                             {.requiredInterface = "lo", .networkNamespace = ns.path()});
    co_await viaLoopback->start();
    EXPECT_EQ(boundDevice(viaLoopback->nativeHandle()), "lo");
    Bytes hello{'h', 'i'};
    co_await viaLoopback->send(hello);
    auto accepted = co_await listener->accept();
    EXPECT_EQ(accepted->remoteEndpoint()->port(), viaLoopback->localEndpoint()->port());

    auto viaDummy = UdpConnection::create("127.0.0.1", port,
                                          {.requiredInterface = "tvd0", .networkNamespace = ns.path()});
    bool started = true;
    try {
      co_await viaDummy->start();
      EXPECT_EQ(boundDevice(viaDummy->nativeHandle()), "tvd0");
      try {
        co_await viaDummy->send(hello);
      } catch (const NetworkError&) {
      }
    } catch (const NetworkError&) {
      started = false;  // the kernel refused the route through the veth link outright
    }
    co_await platform::concurrency::sleepFor(std::chrono::milliseconds(150));
    EXPECT_EQ(listener->pendingConnectionCount(), 0u)
        << "a datagram bound to the veth link reached the loopback listener (started: " << started << ")";
    viaDummy->cancel();
    viaLoopback->cancel();
    accepted->cancel();
    listener->cancel();
  }());
}

}  // namespace
