#include "platform/network/TcpListener.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/concurrency/Task.hpp"
#include "platform/foundation/Error.hpp"
#include "test-support/RawLoopbackClient.hpp"

namespace {

using namespace platform::network;
using namespace std::chrono_literals;
using platform::concurrency::runBlocking;
using platform::concurrency::spawnTask;
using platform::foundation::CancellationError;
using platform::foundation::PosixErrorCode;

std::uint16_t start(const std::shared_ptr<TcpListener>& listener) {
  return runBlocking([listener]() { return listener->start(); });
}

PosixErrorCode startFailure(const std::shared_ptr<TcpListener>& listener) {
  try {
    start(listener);
  } catch (const NetworkError& e) {
    EXPECT_EQ(e.domain(), "NSPOSIXErrorDomain");
    return *e.posixCode();
  }
  ADD_FAILURE() << "started";
  return PosixErrorCode::eio;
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
    auto listener = TcpListener::create({.port = 0, .bindAddress = row.bind});
    auto port = start(listener);
    ASSERT_NE(port, 0);
    EXPECT_EQ(listener->port(), port);
    EXPECT_EQ(listener->state(), ListenerState::Kind::ready);
    auto client = TcpConnection::create(row.connectTo, port);
    auto accepting = spawnTask([listener]() { return listener->accept(); });
    runBlocking([client]() { return client->start(); });
    auto server = accepting.get();
    EXPECT_EQ(server->remoteEndpointDescription().rfind(row.remotePrefix, 0), 0u) << server->remoteEndpointDescription();
    EXPECT_EQ(server->state(), ConnectionState::Kind::setup);
    client->cancel();
    server->cancel();
    listener->cancel();
  }
}

TEST(TcpListener, FailsWhenItCannotBind) {
  auto first = TcpListener::create({.port = 0, .bindAddress = "127.0.0.1"});
  auto taken = start(first);
  struct Row {
    const char* name;
    TcpListenerParameters parameters;
    PosixErrorCode code;
  };
  const Row rows[] = {
      {"port in use", {.port = taken, .bindAddress = "127.0.0.1"}, PosixErrorCode::eaddrinuse},
      {"not an address", {.port = 0, .bindAddress = "localhost"}, PosixErrorCode::eaddrnotavail},
      {"address not on this machine", {.port = 0, .bindAddress = "192.0.2.1"}, PosixErrorCode::eaddrnotavail},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto listener = TcpListener::create(row.parameters);
    EXPECT_EQ(startFailure(listener), row.code);
    EXPECT_EQ(listener->state(), ListenerState::Kind::failed);
    EXPECT_FALSE(listener->port());
  }
  first->cancel();
}

TEST(TcpListener, CancelEndsAWaitingAcceptAndAStartAfterIt) {
  auto listener = TcpListener::create({.port = 0, .bindAddress = "127.0.0.1"});
  auto port = start(listener);
  auto accepting = spawnTask([listener]() { return listener->accept(); });
  std::this_thread::sleep_for(10ms);
  listener->cancel();
  try {
    (void)accepting.get();
    ADD_FAILURE() << "accepted";
  } catch (const NetworkError& e) {
    EXPECT_EQ(e.posixCode(), PosixErrorCode::ecanceled);
  }
  EXPECT_EQ(listener->state(), ListenerState::Kind::cancelled);
  EXPECT_EQ(listener->port(), port);

  auto cancelledFirst = TcpListener::create({.port = 0, .bindAddress = "127.0.0.1"});
  cancelledFirst->cancel();
  EXPECT_EQ(startFailure(cancelledFirst), PosixErrorCode::ecanceled);
}

TEST(TcpListener, ACancelledAcceptorStopsWaitingAndTheListenerGoesOn) {
  auto listener = TcpListener::create({.port = 0, .bindAddress = "127.0.0.1"});
  auto port = start(listener);
  auto accepting = spawnTask([listener]() { return listener->accept(); });
  std::this_thread::sleep_for(10ms);
  accepting.cancel();
  EXPECT_THROW((void)accepting.get(), CancellationError);
  testsupport::RawLoopbackClient client(port);
  ASSERT_TRUE(client.connected());
  auto server = runBlocking([listener]() { return listener->accept(); });
  EXPECT_EQ(server->remoteEndpointDescription(), "127.0.0.1:" + std::to_string(client.localPort()));
  server->cancel();
  listener->cancel();
}

TEST(TcpListener, AGroupSteeredByCpuHandsAConnectionToTheListenerOfItsClientsCpu) {
  // The CPUs this thread may run on; the group is at most four listeners.
  cpu_set_t allowed;
  ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
  }
  const std::size_t groupSize = std::min<std::size_t>(4, cpus.size());
  std::vector<std::shared_ptr<TcpListener>> group;
  std::uint16_t port = 0;
  for (std::size_t place = 0; place < groupSize; ++place) {
    group.push_back(TcpListener::create(
        {.port = port, .bindAddress = "127.0.0.1", .reusePort = true, .steerByCpuAmong = place == 0 ? groupSize : 0}));
    port = start(group.back());
  }
  // Each listener records which client ports it accepted.
  std::mutex lock;
  std::map<std::uint16_t, std::size_t> acceptedBy;
  std::vector<platform::concurrency::Task<void>> accepting;
  for (std::size_t place = 0; place < groupSize; ++place) {
    auto listener = group[place];
    accepting.push_back(spawnTask([listener, place, &lock, &acceptedBy]() -> boost::asio::awaitable<void> {
      for (;;) {
        auto server = co_await listener->acceptTcp();
        {
          std::lock_guard guard(lock);
          acceptedBy[server->remoteEndpoint()->port()] = place;
        }
        server->cancel();
      }
    }));
  }
  const cpu_set_t before = allowed;
  for (int cpu : cpus) {
    SCOPED_TRACE("client on CPU " + std::to_string(cpu));
    cpu_set_t only;
    CPU_ZERO(&only);
    CPU_SET(cpu, &only);
    ASSERT_EQ(::sched_setaffinity(0, sizeof only, &only), 0);
    testsupport::RawLoopbackClient client(port);
    ASSERT_TRUE(client.connected());
    std::optional<std::size_t> place;
    for (int wait = 0; wait < 500 && !place; ++wait) {
      {
        std::lock_guard guard(lock);
        if (auto found = acceptedBy.find(client.localPort()); found != acceptedBy.end()) place = found->second;
      }
      if (!place) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(place.has_value()) << "no listener accepted the connection";
    EXPECT_EQ(*place, static_cast<std::size_t>(cpu) % groupSize);
  }
  ::sched_setaffinity(0, sizeof before, &before);
  for (auto& listener : group) listener->cancel();
  for (auto& task : accepting) EXPECT_THROW(task.get(), NetworkError);
}

TEST(TcpListener, AdoptsASocketTheServiceManagerHandsOver) {
  testsupport::RawLoopbackListener handedOver(8);
  const std::uint16_t port = handedOver.port();
  auto listener = TcpListener::adopt(handedOver.release());
  EXPECT_EQ(start(listener), port);
  testsupport::RawLoopbackClient client(port);
  auto server = runBlocking([listener]() { return listener->acceptTcp(); });
  EXPECT_EQ(server->remoteEndpointDescription(), "127.0.0.1:" + std::to_string(client.localPort()));
  // The peer comes with the accept; the local end is read when asked.
  EXPECT_EQ(server->remoteEndpoint()->port(), client.localPort());
  EXPECT_EQ(server->localEndpoint(), boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
  EXPECT_EQ(server->localPort(), std::optional<std::uint16_t>(port));
  server->cancel();
  listener->cancel();
}

}  // namespace
