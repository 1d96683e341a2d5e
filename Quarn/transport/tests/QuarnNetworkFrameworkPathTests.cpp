// The path an Asio connection reports, from the rtnetlink path monitor: the
// loopback on loopback, and in a namespace of the test's own, a veth link's
// path that turns unsatisfied when the link goes down.
#include <gtest/gtest.h>

#include <string>

#include "Quarn/transport/QuarnNetworkFrameworkConnection.hpp"
#include "platform/network/UdpListener.hpp"
#include "quarn-networking/testing/QuarnNetworkBackendContractTests.hpp"
#include "test-support/NetworkNamespace.hpp"

namespace quarn {
namespace {

namespace pn = platform::network;
using boost::asio::awaitable;
using networking::QuarnNetworkConnectionEvent;
using networking::QuarnNetworkPath;
using networking::QuarnNetworkPathStatus;
using networking::testing::require;
using networking::testing::runCheck;

/// The next path event that satisfies `wanted`, skipping others.
template <typename P>
awaitable<std::optional<QuarnNetworkPath>> nextPath(
    platform::concurrency::AsyncStream<QuarnNetworkConnectionEvent>& events, P wanted) {
  for (int i = 0; i < 64; ++i) {
    auto event = co_await events.next();
    if (!event || event->kind() != QuarnNetworkConnectionEvent::Case::path) co_return std::nullopt;
    if (wanted(*event->path())) co_return *event->path();
  }
  co_return std::nullopt;
}

TEST(QuarnNetworkFrameworkPath, ALoopbackConnectionReportsTheLoopbackPath) {
  runCheck([]() -> awaitable<void> {
    auto listener = pn::UdpListener::create({.port = 0, .bindAddress = "127.0.0.1"});
    auto port = co_await listener->start();
    auto connection = QuarnNetworkFrameworkConnection::make(pn::UdpConnection::create("127.0.0.1", port),
                                                            networking::QuarnTransportKind::udp);
    auto events = co_await connection->makeEventStream();
    co_await connection->start();
    auto path = co_await nextPath(events, [](const QuarnNetworkPath&) { return true; });
    require(path.has_value(), "no path was reported");
    require(path->status() == QuarnNetworkPathStatus::satisfied, "the loopback path is not satisfied");
    require(path->usesLoopback() && !path->usesWiredEthernet(), "the path does not use only the loopback");
    require(path->supportsIPv4(), "the loopback path does not support IPv4");
    auto local = co_await connection->localEndpoint();
    require(path->localEndpoint() == local, "the path's local end is not the connection's");
    auto current = co_await connection->currentPath();
    require(current == path, "currentPath() is not the last path reported");
    co_await connection->cancel();
    listener->cancel();
  });
}

TEST(QuarnNetworkFrameworkPath, APathTurnsUnsatisfiedWhenItsLinkGoesDown) {
  testsupport::NetworkNamespace ns("tvpm");
  if (!ns.created()) GTEST_SKIP() << "network namespaces cannot be made here (needs CAP_SYS_ADMIN and ip)";
  ASSERT_EQ(ns.ip("link add tvp0 type veth peer name tvp1"), 0);
  ASSERT_EQ(ns.ip("addr add 10.205.0.1/24 dev tvp0"), 0);
  ASSERT_EQ(ns.ip("addr add 10.205.0.2/24 dev tvp1"), 0);
  ASSERT_EQ(ns.ip("link set tvp0 up"), 0);
  ASSERT_EQ(ns.ip("link set tvp1 up"), 0);
  const auto path = ns.path();
  runCheck([&ns, path]() -> awaitable<void> {
    auto connection = QuarnNetworkFrameworkConnection::make(
        pn::UdpConnection::create("10.205.0.2", 9, {.networkNamespace = path}), networking::QuarnTransportKind::udp);
    auto events = co_await connection->makeEventStream();
    co_await connection->start();
    auto onVeth = [](const QuarnNetworkPath& p) {
      return p.status() == QuarnNetworkPathStatus::satisfied && !p.interfaces().empty() &&
             p.interfaces()[0].name == "tvp1";
    };
    auto up = co_await nextPath(events, onVeth);
    require(up.has_value(), "no satisfied path through tvp1 was reported");
    require(!up->usesLoopback(), "the veth path uses the loopback");
    require(ns.ip("link set tvp1 down") == 0, "could not take the link down");
    auto down = co_await nextPath(events, [](const QuarnNetworkPath& p) {
      return p.status() == QuarnNetworkPathStatus::unsatisfied;
    });
    require(down.has_value(), "the path did not turn unsatisfied when its link went down");
    co_await connection->cancel();
  });
}

}  // namespace
}  // namespace quarn
