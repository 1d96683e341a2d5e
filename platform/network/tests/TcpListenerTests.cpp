#include <gtest/gtest.h>

#include "platform/network/TcpListener.hpp"
#include "platform/network/tests/NetworkTestSupport.hpp"

namespace {

using namespace platform::network;
using platform::foundation::PosixErrorCode;
using test_support::Collector;

struct StartedListener {
  std::shared_ptr<TcpListener> listener;
  std::shared_ptr<Collector<ListenerState>> states = std::make_shared<Collector<ListenerState>>();
  std::shared_ptr<Collector<std::shared_ptr<TcpConnection>>> accepted =
      std::make_shared<Collector<std::shared_ptr<TcpConnection>>>();
};

StartedListener startListener(TcpListenerParameters parameters) {
  StartedListener s;
  s.listener = TcpListener::create(platform::concurrency::poolExecutor(), std::move(parameters));
  s.listener->setStateUpdateHandler([states = s.states](const ListenerState& state) { states->add(state); });
  s.listener->setNewConnectionHandler([accepted = s.accepted](std::shared_ptr<TcpConnection> c) { accepted->add(c); });
  s.listener->start();
  EXPECT_TRUE(s.states->waitFor(1));
  return s;
}

TEST(TcpListener, BindsReportsItsPortAndAcceptsOnEachKindOfAddress) {
  struct Row {
    const char* name;
    std::optional<std::string> bind;
    const char* connectTo;
    const char* remotePrefix;
  };
  const Row rows[] = {
      {"loopback only", "127.0.0.1", "127.0.0.1", "127.0.0.1:"},
      {"dual stack, IPv4 client shown as IPv4", std::nullopt, "127.0.0.1", "127.0.0.1:"},
      {"dual stack, IPv6 client", std::nullopt, "::1", "[::1]:"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto s = startListener({.port = 0, .bindAddress = row.bind});
    ASSERT_EQ(s.states->values().front().kind, ListenerState::Kind::ready);
    auto port = s.listener->port();
    ASSERT_TRUE(port && *port != 0);
    auto client = TcpConnection::create(platform::concurrency::poolExecutor(), row.connectTo, *port);
    client->start();
    ASSERT_TRUE(s.accepted->waitFor(1));
    auto server = s.accepted->values().front();
    EXPECT_EQ(server->remoteEndpointDescription().rfind(row.remotePrefix, 0), 0u) << server->remoteEndpointDescription();
    EXPECT_EQ(server->state(), ConnectionState::Kind::setup);
    client->cancel();
    server->cancel();
    s.listener->cancel();
    EXPECT_TRUE(s.states->waitFor(2));
    EXPECT_EQ(s.states->values().back().kind, ListenerState::Kind::cancelled);
  }
}

TEST(TcpListener, FailsWhenItCannotBind) {
  auto first = startListener({.port = 0, .bindAddress = "127.0.0.1"});
  struct Row {
    const char* name;
    TcpListenerParameters parameters;
    PosixErrorCode code;
  };
  const Row rows[] = {
      {"port in use", {.port = *first.listener->port(), .bindAddress = "127.0.0.1"}, PosixErrorCode::eaddrinuse},
      {"not an address", {.port = 0, .bindAddress = "localhost"}, PosixErrorCode::eaddrnotavail},
      {"address not on this machine", {.port = 0, .bindAddress = "192.0.2.1"}, PosixErrorCode::eaddrnotavail},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto s = startListener(row.parameters);
    auto state = s.states->values().front();
    ASSERT_EQ(state.kind, ListenerState::Kind::failed);
    ASSERT_TRUE(state.error);
    EXPECT_EQ(state.error->posixCode(), row.code);
    EXPECT_EQ(state.error->domain(), "NSPOSIXErrorDomain");
    EXPECT_FALSE(s.listener->port());
  }
  first.listener->cancel();
}

}  // namespace
