#include <gtest/gtest.h>

#include <thread>

#include "platform/network/TcpListener.hpp"
#include "platform/network/tests/NetworkTestSupport.hpp"

namespace {

using namespace platform::network;
using platform::foundation::Bytes;
using platform::foundation::PosixErrorCode;
using test_support::Collector;

struct Received {
  Bytes data;
  bool isComplete = false;
  std::optional<NetworkError> error;
};

// A listener on 127.0.0.1 and one connected, started pair.
class TcpConnectionPair : public ::testing::Test {
 protected:
  void SetUp() override {
    listener = TcpListener::create(platform::concurrency::poolExecutor(), {.port = 0, .bindAddress = "127.0.0.1"});
    auto listenerStates = std::make_shared<Collector<ListenerState>>();
    listener->setStateUpdateHandler([listenerStates](const ListenerState& s) { listenerStates->add(s); });
    listener->setNewConnectionHandler([this](std::shared_ptr<TcpConnection> c) { accepted.add(c); });
    listener->start();
    ASSERT_TRUE(listenerStates->waitFor(1));
    client = TcpConnection::create(platform::concurrency::poolExecutor(), "127.0.0.1", *listener->port());
    client->setStateUpdateHandler([this](const ConnectionState& s) { clientStates.add(s.kind); });
    client->start();
    ASSERT_TRUE(accepted.waitFor(1));
    server = accepted.values().front();
    server->setStateUpdateHandler([this](const ConnectionState& s) { serverStates.add(s.kind); });
    server->start();
    ASSERT_TRUE(clientStates.waitUntil([](auto k) { return k == ConnectionState::Kind::ready; }));
    ASSERT_TRUE(serverStates.waitUntil([](auto k) { return k == ConnectionState::Kind::ready; }));
  }
  void TearDown() override {
    // The state handlers point into this fixture: wait for their last call.
    auto isFinal = [](auto k) { return k == ConnectionState::Kind::cancelled || k == ConnectionState::Kind::failed; };
    if (client) {
      client->cancel();
      EXPECT_TRUE(clientStates.waitUntil(isFinal));
    }
    if (server) {
      server->cancel();
      EXPECT_TRUE(serverStates.waitUntil(isFinal));
    }
    listener->cancel();
  }

  static void receiveInto(const std::shared_ptr<TcpConnection>& c, Collector<Received>& out, std::size_t min,
                          std::size_t max) {
    c->receive(min, max, [&out](Bytes data, bool complete, std::optional<NetworkError> error) {
      out.add({std::move(data), complete, std::move(error)});
    });
  }

  std::shared_ptr<TcpListener> listener;
  std::shared_ptr<TcpConnection> client, server;
  Collector<std::shared_ptr<TcpConnection>> accepted;
  Collector<ConnectionState::Kind> clientStates, serverStates;
};

TEST_F(TcpConnectionPair, ReportsPreparingThenReadyAndBothEndpoints) {
  auto states = clientStates.values();
  ASSERT_GE(states.size(), 2u);
  EXPECT_EQ(states[0], ConnectionState::Kind::preparing);
  EXPECT_EQ(states[1], ConnectionState::Kind::ready);
  EXPECT_EQ(client->remoteEndpointDescription(), "127.0.0.1:" + std::to_string(*listener->port()));
}

TEST_F(TcpConnectionPair, ReceivesBetweenMinimumAndMaximumAndReportsTheEnd) {
  Collector<std::optional<NetworkError>> sent;
  client->send(Bytes{1, 2, 3, 4, 5}, [&](std::optional<NetworkError> e) { sent.add(e); });
  ASSERT_TRUE(sent.waitFor(1));
  EXPECT_FALSE(sent.values()[0]);

  Collector<Received> got;
  receiveInto(server, got, 1, 2);  // at most two of the five
  ASSERT_TRUE(got.waitFor(1));
  EXPECT_EQ(got.values()[0].data, (Bytes{1, 2}));

  receiveInto(server, got, 4, 100);  // three remain, then the sender finishes: fewer than the minimum at the end
  client->send(Bytes{}, nullptr, true);
  ASSERT_TRUE(got.waitFor(2));
  EXPECT_EQ(got.values()[1].data, (Bytes{3, 4, 5}));
  EXPECT_TRUE(got.values()[1].isComplete);
  EXPECT_FALSE(got.values()[1].error);

  receiveInto(server, got, 1, 10);  // after the end: empty and complete
  ASSERT_TRUE(got.waitFor(3));
  EXPECT_TRUE(got.values()[2].data.empty());
  EXPECT_TRUE(got.values()[2].isComplete);
}

TEST_F(TcpConnectionPair, SendsFromManyThreadsArriveWholeAndNeverInterleave) {
  constexpr int kThreads = 8, kFramesPerThread = 50;
  constexpr std::size_t kFrameBytes = 3000;
  // A frame: its 16-bit number, then the number's low byte repeated.
  auto frame = [](int id) {
    Bytes f(kFrameBytes, static_cast<std::uint8_t>(id));
    f[0] = static_cast<std::uint8_t>(id >> 8);
    f[1] = static_cast<std::uint8_t>(id);
    return f;
  };
  Collector<int> done;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kFramesPerThread; ++i)
        client->send(frame(t * kFramesPerThread + i), [&](std::optional<NetworkError> e) { done.add(e ? 1 : 0); });
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_TRUE(done.waitFor(kThreads * kFramesPerThread));
  for (int r : done.values()) EXPECT_EQ(r, 0);

  Bytes all;
  const std::size_t total = kFrameBytes * kThreads * kFramesPerThread;
  for (int round = 0; round < 10000 && all.size() < total; ++round) {
    Collector<Received> got;
    receiveInto(server, got, 1, 65536);
    ASSERT_TRUE(got.waitFor(1));
    auto r = got.values().front();
    ASSERT_FALSE(r.error);
    all.insert(all.end(), r.data.begin(), r.data.end());
  }
  ASSERT_EQ(all.size(), total);
  std::vector<bool> seen(kThreads * kFramesPerThread, false);
  for (std::size_t f = 0; f < total / kFrameBytes; ++f) {
    Bytes got(all.begin() + static_cast<std::ptrdiff_t>(f * kFrameBytes),
              all.begin() + static_cast<std::ptrdiff_t>((f + 1) * kFrameBytes));
    int id = (got[0] << 8) | got[1];
    ASSERT_LT(id, kThreads * kFramesPerThread);
    ASSERT_EQ(got, frame(id)) << "frame " << f;
    EXPECT_FALSE(seen[static_cast<std::size_t>(id)]);
    seen[static_cast<std::size_t>(id)] = true;
  }
}

TEST_F(TcpConnectionPair, CancelEndsPendingOperationsWithCancelledAndTellsThePeer) {
  Collector<Received> pending;
  receiveInto(client, pending, 1, 10);
  client->cancel();
  ASSERT_TRUE(pending.waitFor(1));
  ASSERT_TRUE(pending.values()[0].error);
  EXPECT_EQ(pending.values()[0].error->posixCode(), PosixErrorCode::ecanceled);
  ASSERT_TRUE(clientStates.waitUntil([](auto k) { return k == ConnectionState::Kind::cancelled; }));

  Collector<std::optional<NetworkError>> late;
  client->send(Bytes{1}, [&](std::optional<NetworkError> e) { late.add(e); });
  ASSERT_TRUE(late.waitFor(1));
  ASSERT_TRUE(late.values()[0]);
  EXPECT_EQ(late.values()[0]->posixCode(), PosixErrorCode::ecanceled);

  Collector<Received> atPeer;
  receiveInto(server, atPeer, 1, 10);
  ASSERT_TRUE(atPeer.waitFor(1));
  EXPECT_TRUE(atPeer.values()[0].isComplete || atPeer.values()[0].error);
}

TEST(TcpConnection, RefusedConnectFailsOrWaitsAsAsked) {
  // A port that was just free: bind, read it, close.
  auto probe = TcpListener::create(platform::concurrency::poolExecutor(), {.port = 0, .bindAddress = "127.0.0.1"});
  Collector<ListenerState> probeStates;
  probe->setStateUpdateHandler([&](const ListenerState& s) { probeStates.add(s); });
  probe->start();
  ASSERT_TRUE(probeStates.waitFor(1));
  auto port = *probe->port();
  probe->cancel();
  ASSERT_TRUE(probeStates.waitFor(2));

  struct Row {
    const char* name;
    bool wait;
    ConnectionState::Kind expected;
  };
  const Row rows[] = {{"fail at once", false, ConnectionState::Kind::failed},
                      {"wait and retry", true, ConnectionState::Kind::waiting}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto c = TcpConnection::create(platform::concurrency::poolExecutor(), "127.0.0.1", port,
                                   {.waitOnConnectFailure = row.wait,
                                    .waitingRetryInterval = std::chrono::milliseconds(20),
                                    .maximumWaitingRetries = 3});
    Collector<ConnectionState> states;
    c->setStateUpdateHandler([&](const ConnectionState& s) { states.add(s); });
    c->start();
    ASSERT_TRUE(states.waitUntil([&](const ConnectionState& s) { return s.kind == row.expected; }));
    for (const auto& s : states.values())
      if (s.kind == row.expected) {
        EXPECT_EQ(s.error->posixCode(), PosixErrorCode::econnrefused);
      }
    // A waiting connection gives up after its retries.
    ASSERT_TRUE(states.waitUntil([](const ConnectionState& s) { return s.kind == ConnectionState::Kind::failed; }));
    c->cancel();
  }
}

}  // namespace
