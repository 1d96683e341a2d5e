// Connected UDP associations and the demultiplexing listener on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/concurrency/Actor.hpp"
#include "platform/concurrency/OneShot.hpp"
#include "platform/concurrency/Runtime.hpp"
#include "platform/concurrency/Sleep.hpp"
#include "platform/network/UdpConnection.hpp"
#include "platform/network/UdpListener.hpp"
#include "platform/network/tests/NetworkTestSupport.hpp"
#include "test-support/RefusingUdpPort.hpp"

namespace {

using namespace platform::network;
using boost::asio::awaitable;
using platform::foundation::Bytes;
using platform::foundation::PosixErrorCode;

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }
std::string textOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

/// The next message of `connection`, within two seconds (none when nothing came).
awaitable<std::optional<UdpConnection::Message>> nextMessage(std::shared_ptr<UdpConnection> connection,
                                                             std::chrono::milliseconds limit = std::chrono::seconds(2)) {
  platform::concurrency::OneShot<UdpConnection::Message> shot;
  connection->receiveMessage([shot](UdpConnection::Message message) { shot.resume(std::move(message)); });
  for (auto waited = std::chrono::milliseconds(0); waited < limit && !shot.isResumed();
       waited += std::chrono::milliseconds(5)) {
    co_await platform::concurrency::sleepFor(std::chrono::milliseconds(5));
  }
  if (!shot.isResumed()) co_return std::nullopt;
  co_return co_await shot.wait();
}

awaitable<void> sendAwaited(std::shared_ptr<UdpConnection> connection, std::string text) {
  co_await connection->send(bytesOf(text));
}

TEST(UdpConnection, IsReadyAtOnceAndTalksToAListenerPeerByPeer) {
  test_support::runAwaitable([]() -> awaitable<void> {
    auto listener = UdpListener::create({.port = 0, .bindAddress = "127.0.0.1"});
    auto port = co_await listener->start();
    EXPECT_NE(port, 0);
    auto first = UdpConnection::create("127.0.0.1", port);
    auto second = UdpConnection::create("127.0.0.1", port);
    co_await first->start();
    co_await second->start();
    EXPECT_EQ(first->state(), ConnectionState::Kind::ready);
    co_await sendAwaited(first, "one");
    auto accepted = co_await listener->accept();
    co_await sendAwaited(second, "two");
    co_await sendAwaited(first, "");  // an empty datagram is data
    auto acceptedSecond = co_await listener->accept();
    co_await accepted->start();
    co_await acceptedSecond->start();
    EXPECT_EQ(accepted->remoteEndpoint()->port(), first->localEndpoint()->port());

    // The first datagram reaches the new connection; later ones follow it.
    auto got = co_await nextMessage(accepted);
    EXPECT_TRUE(got && got->content && textOf(*got->content) == "one");
    got = co_await nextMessage(accepted);
    EXPECT_TRUE(got && got->content && got->content->empty()) << "the empty datagram was not delivered as such";
    got = co_await nextMessage(acceptedSecond);
    EXPECT_TRUE(got && got->content && textOf(*got->content) == "two");

    // Replies go out from the listener's port to each peer alone.
    platform::concurrency::OneShot<UdpConnection::Message> waiting;
    first->receiveMessage([waiting](UdpConnection::Message m) { waiting.resume(std::move(m)); });
    co_await sendAwaited(acceptedSecond, "to second");
    got = co_await nextMessage(second);
    EXPECT_TRUE(got && got->content && textOf(*got->content) == "to second");
    co_await platform::concurrency::sleepFor(std::chrono::milliseconds(100));
    EXPECT_FALSE(waiting.isResumed()) << "a reply reached the other peer";

    // A second receive while one waits is refused; cancel ends the waiting one.
    auto refused = co_await nextMessage(first);
    EXPECT_TRUE(refused && refused->error && refused->error->posixCode() == PosixErrorCode::ealready);
    first->cancel();
    auto ended = co_await waiting.wait();
    EXPECT_TRUE(ended.error && ended.error->posixCode() == PosixErrorCode::ecanceled);
    EXPECT_EQ(first->state(), ConnectionState::Kind::cancelled);
    bool threw = false;
    try {
      co_await first->start();
    } catch (const NetworkError& e) {
      threw = e.posixCode() == PosixErrorCode::ecanceled;
    }
    EXPECT_TRUE(threw) << "start() after cancel() did not throw ECANCELED";
    for (auto& c : {second, accepted, acceptedSecond}) c->cancel();
    listener->cancel();
  }());
}

TEST(UdpListener, KeepsTheNewest64WaitingPeersAndCancelsTheOldest) {
  test_support::runAwaitable([]() -> awaitable<void> {
    auto listener = UdpListener::create({.port = 0, .bindAddress = "127.0.0.1"});
    auto port = co_await listener->start();
    std::vector<std::shared_ptr<UdpConnection>> clients;
    for (int i = 0; i < 65; ++i) {
      auto client = UdpConnection::create("127.0.0.1", port);
      co_await client->start();
      co_await sendAwaited(client, std::to_string(i));
      clients.push_back(client);
    }
    for (int i = 0; i < 400 && listener->pendingConnectionCount() < 64; ++i)
      co_await platform::concurrency::sleepFor(std::chrono::milliseconds(5));
    // Give the 65th datagram time to push the first peer out.
    co_await platform::concurrency::sleepFor(std::chrono::milliseconds(50));
    EXPECT_EQ(listener->pendingConnectionCount(), 64u);
    auto oldest = co_await listener->accept();
    EXPECT_EQ(oldest->remoteEndpoint()->port(), clients[1]->localEndpoint()->port())
        << "the first peer's connection was not the one pushed out";
    co_await oldest->start();
    auto got = co_await nextMessage(oldest);
    EXPECT_TRUE(got && got->content && textOf(*got->content) == "1");
    // The pushed-out peer comes back as a new connection with its next datagram.
    co_await sendAwaited(clients[0], "again");
    for (int i = 0; i < 400 && listener->pendingConnectionCount() < 64; ++i)
      co_await platform::concurrency::sleepFor(std::chrono::milliseconds(5));
    listener->cancel();
    bool threw = false;
    try {
      (void)co_await listener->accept();
    } catch (const NetworkError& e) {
      threw = e.posixCode() == PosixErrorCode::ecanceled;
    }
    EXPECT_TRUE(threw) << "accept() after cancel() did not throw ECANCELED";
    // A connection handed out before the cancel still sends.
    co_await sendAwaited(oldest, "still here");
    auto reply = co_await nextMessage(clients[1]);
    EXPECT_TRUE(reply && reply->content && textOf(*reply->content) == "still here");
    oldest->cancel();
    for (auto& client : clients) client->cancel();
  }());
}

// Every connection of a listener lives on the listener's loop; made by an
// actor on the main executor, the listener takes another loop, so that its
// peers' sessions do not all share the main loop's thread.
TEST(UdpListener, ListensAndServesItsPeersOnOneLoopApartFromTheMainExecutors) {
  namespace pc = platform::concurrency;
  ASSERT_GE(pc::eventLoopCount(), 2u);
  auto loopOf = [](const pc::Strand& strand) -> awaitable<std::optional<std::size_t>> {
    auto where = []() -> awaitable<std::optional<std::size_t>> { co_return pc::currentEventLoop(); };
    co_return co_await pc::runOn(strand, std::move(where));
  };
  for (int round = 0; round < 4; ++round) {
    auto made = []() -> awaitable<std::shared_ptr<UdpListener>> {
      co_return UdpListener::create({.port = 0, .bindAddress = "127.0.0.1"});
    };
    auto listener = test_support::runAwaitable(pc::runOn(pc::mainExecutor(), std::move(made)));
    test_support::runAwaitable([listener, loopOf]() -> awaitable<void> {
      auto port = co_await listener->start();
      auto client = UdpConnection::create("127.0.0.1", port);
      co_await client->start();
      co_await sendAwaited(client, "hello");
      auto accepted = co_await listener->accept();
      const auto listening = co_await loopOf(listener->strand());
      const auto serving = co_await loopOf(accepted->strand());
      EXPECT_NE(listening, std::optional<std::size_t>(0)) << "the listener lives on the main executor's loop";
      EXPECT_EQ(serving, listening) << "a peer's connection lives apart from its listener";
      accepted->cancel();
      client->cancel();
      listener->cancel();
    }());
  }
}

TEST(UdpConnection, PassesOverRefusalsOfEarlierDatagramsAndDeliversOnceThePeerListens) {
  testsupport::RefusingUdpPort peer;
  auto client = UdpConnection::create("127.0.0.1", peer.port());
  test_support::runAwaitable([client]() -> awaitable<void> { co_await client->start(); }());
  // A receive waits throughout: the refusals reach it and the sends, neither ends anything.
  platform::concurrency::OneShot<UdpConnection::Message> reply;
  client->receiveMessage([reply](UdpConnection::Message m) { reply.resume(std::move(m)); });
  test_support::runAwaitable([client]() -> awaitable<void> {
    for (int i = 0; i < 200 && client->reportedErrorCount() < 2; ++i) {
      co_await client->send(bytesOf("refused"));  // never throws for a refusal
      co_await platform::concurrency::sleepFor(std::chrono::milliseconds(10));
    }
  }());
  ASSERT_GT(client->reportedErrorCount(), 0u) << "no refusal was reported: the test saw no ICMP error";
  EXPECT_EQ(client->state(), ConnectionState::Kind::ready);
  EXPECT_FALSE(reply.isResumed()) << "a refusal ended the waiting receive";
  peer.listen(client->localEndpoint()->port());
  test_support::runAwaitable([client]() -> awaitable<void> { co_await client->send(bytesOf("hello")); }());
  EXPECT_EQ(peer.receive(), "hello");
  peer.send("reply");
  auto message = test_support::runAwaitable(reply.wait());
  ASSERT_TRUE(message.content) << (message.error ? message.error->description() : "no content");
  EXPECT_EQ(textOf(*message.content), "reply");
  client->cancel();
}

TEST(UdpConnection, AReceiveAskedForAsTheConnectionBecomesReadyGetsEachDatagramWholeAndInTurn) {
  testsupport::RefusingUdpPort peer;
  auto client = UdpConnection::create("127.0.0.1", peer.port());
  // The first receive is asked for from the ready state's handler, inside
  // the start, as a reader that waits for the start does.
  platform::concurrency::OneShot<UdpConnection::Message> first;
  std::weak_ptr<UdpConnection> weak = client;
  bool asked = false;
  client->setStateUpdateHandler([weak, first, &asked](const ConnectionState& state) {
    auto connection = weak.lock();
    if (state.kind != ConnectionState::Kind::ready || asked || !connection) return;
    asked = true;
    connection->receiveMessage([first](UdpConnection::Message m) { first.resume(std::move(m)); });
  });
  test_support::runAwaitable([client]() -> awaitable<void> { co_await client->start(); }());
  ASSERT_TRUE(asked);
  peer.listen(client->localEndpoint()->port());
  // Back to back, so that both wait in the socket for the one read there is.
  peer.send("first");
  peer.send("second datagram");
  auto one = test_support::runAwaitable(first.wait());
  ASSERT_TRUE(one.content) << (one.error ? one.error->description() : "no content");
  EXPECT_EQ(textOf(*one.content), "first");
  auto two = test_support::runAwaitable(nextMessage(client));
  ASSERT_TRUE(two && two->content) << "the second datagram was lost";
  EXPECT_EQ(textOf(*two->content), "second datagram");
  client->cancel();
}

TEST(UdpConnection, FailsToStartForAnUnknownHostOrInterface) {
  struct Row {
    const char* name;
    std::string host;
    UdpParameters parameters;
  };
  const std::vector<Row> rows = {
      {"unknown interface", "127.0.0.1", {.requiredInterface = "tvnone0"}},
      {"unresolvable name", "no-such-host.invalid", {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto connection = UdpConnection::create(row.host, 9, row.parameters);
    bool failed = false;
    try {
      test_support::runAwaitable(connection->start());
    } catch (const NetworkError&) {
      failed = true;
    }
    EXPECT_TRUE(failed);
    EXPECT_EQ(connection->state(), ConnectionState::Kind::failed);
    connection->cancel();
  }
}

}  // namespace
