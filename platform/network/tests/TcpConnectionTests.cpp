#include "platform/network/TcpConnection.hpp"

#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <optional>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/concurrency/Sleep.hpp"
#include "platform/concurrency/Task.hpp"
#include "platform/foundation/Error.hpp"
#include "platform/network/TcpListener.hpp"
#include "platform/network/tests/NetworkTestSupport.hpp"
#include "test-support/RawLoopbackClient.hpp"

namespace {

using namespace platform::network;
using namespace std::chrono_literals;
using boost::asio::awaitable;
using platform::concurrency::runBlocking;
using platform::concurrency::spawnTask;
using platform::foundation::Bytes;
using platform::foundation::CancellationError;
using platform::foundation::PosixErrorCode;
using test_support::Collector;

Bytes copy(ReceivedBytes r) { return Bytes(r.data.begin(), r.data.end()); }

// A listener on 127.0.0.1 and one connected, started pair.
class TcpConnectionPair : public ::testing::Test {
 protected:
  void SetUp() override {
    listener = TcpListener::create({.port = 0, .bindAddress = "127.0.0.1"});
    port = runBlocking([l = listener]() { return l->start(); });
    client = TcpConnection::create("127.0.0.1", port);
    client->setStateUpdateHandler([states = clientStates](const ConnectionState& s) { states->add(s.kind); });
    auto accepting = spawnTask([l = listener]() { return l->acceptTcp(); });
    runBlocking([c = client]() { return c->start(); });
    server = accepting.get();
    runBlocking([s = server]() { return s->start(); });
  }
  void TearDown() override {
    if (client) client->cancel();
    if (server) server->cancel();
    listener->cancel();
  }

  std::shared_ptr<TcpListener> listener;
  std::uint16_t port = 0;
  std::shared_ptr<TcpConnection> client, server;
  std::shared_ptr<Collector<ConnectionState::Kind>> clientStates = std::make_shared<Collector<ConnectionState::Kind>>();
};

TEST_F(TcpConnectionPair, ReportsPreparingThenReadyAndBothEndpoints) {
  auto states = clientStates->values();
  ASSERT_GE(states.size(), 2u);
  EXPECT_EQ(states[0], ConnectionState::Kind::preparing);
  EXPECT_EQ(states[1], ConnectionState::Kind::ready);
  EXPECT_EQ(client->remoteEndpointDescription(), "127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(server->remoteEndpointDescription(), "127.0.0.1:" + std::to_string(*client->localPort()));
  EXPECT_EQ(server->state(), ConnectionState::Kind::ready);
  // A second start of a ready connection returns at once.
  runBlocking([c = client]() { return c->start(); });
}

TEST_F(TcpConnectionPair, ReceivesBetweenMinimumAndMaximumIntoItsOwnBufferAndReportsTheEnd) {
  runBlocking([c = client]() { return c->send(Bytes{1, 2, 3, 4, 5}); });
  auto first = runBlocking([s = server]() { return s->receive(1, 2); });  // at most two of the five
  EXPECT_EQ(copy(first), (Bytes{1, 2}));
  EXPECT_FALSE(first.isComplete);

  // Three remain, then the sender finishes: fewer than the minimum at the end.
  runBlocking([c = client]() { return c->send(Bytes{}, true); });
  auto rest = runBlocking([s = server]() { return s->receive(4, 100); });
  EXPECT_EQ(copy(rest), (Bytes{3, 4, 5}));
  EXPECT_TRUE(rest.isComplete);

  auto after = runBlocking([s = server]() { return s->receive(1, 100); });  // after the end: empty and complete
  EXPECT_TRUE(after.data.empty());
  EXPECT_TRUE(after.isComplete);
  // Receives of the same size read into the same buffer: no allocation per read.
  EXPECT_EQ(rest.data.data(), after.data.data());
}

TEST_F(TcpConnectionPair, ReceivesStraightIntoTheCallersRegion) {
  runBlocking([c = client]() { return c->send(Bytes{9, 8, 7, 6}); });
  Bytes region(16, 0);
  auto n = runBlocking([s = server, &region]() { return s->receiveInto(std::span<std::uint8_t>(region).subspan(2), 4); });
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(region, (Bytes{0, 0, 9, 8, 7, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(TcpConnectionPair, SendsFromManyThreadsAndTasksArriveWholeAndNeverInterleave) {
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
  std::vector<platform::concurrency::Task<void>> tasks;
  for (int t = 0; t < kThreads / 2; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kFramesPerThread; ++i)
        client->sendQueued(frame(t * kFramesPerThread + i), [&](std::optional<NetworkError> e) { done.add(e ? 1 : 0); });
    });
  }
  for (int t = kThreads / 2; t < kThreads; ++t) {
    tasks.push_back(spawnTask([&, t, c = client]() -> awaitable<void> {
      for (int i = 0; i < kFramesPerThread; ++i) {
        co_await c->send(frame(t * kFramesPerThread + i));
        done.add(0);
      }
    }));
  }
  for (auto& t : threads) t.join();
  for (auto& t : tasks) t.get();
  ASSERT_TRUE(done.waitFor(kThreads * kFramesPerThread));
  for (int r : done.values()) EXPECT_EQ(r, 0);

  Bytes all;
  const std::size_t total = kFrameBytes * kThreads * kFramesPerThread;
  for (int round = 0; round < 10000 && all.size() < total; ++round) {
    auto chunk = runBlocking([s = server]() { return s->receive(1, 65536); });
    all.insert(all.end(), chunk.data.begin(), chunk.data.end());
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

/// `count` bytes that depend on their position and on `seed`.
Bytes pattern(std::size_t count, int seed) {
  Bytes out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>((i * 131 + i / 251 + seed * 7) & 0xFF);
  return out;
}

TEST_F(TcpConnectionPair, APartlySentBufferGoesOnFromWhereTheSocketStoppedAndLaterSendsComeBehindIt) {
  // Far more than the sockets hold while the peer does not read: each of
  // these large sends leaves in part at once and the rest later.
  constexpr std::size_t kLarge = std::size_t{6} << 20;
  const Bytes header{0xAA, 0xBB, 0xCC, 0xDD};
  const Bytes zeroth = pattern(3000, 0), first = pattern(kLarge, 1), second = pattern(1000, 2),
              third = pattern(kLarge, 3), fourth = pattern(5000, 4), fifth = pattern(kLarge, 5);

  // Off the connection's loop, sendNow() writes nothing and leaves the bytes to the caller.
  {
    Bytes h = header, c = second;
    auto declined = client->sendNow(h, c);
    EXPECT_FALSE(declined.complete);
    EXPECT_FALSE(declined.rest);
    EXPECT_EQ(h, header);
    EXPECT_EQ(c, second);
  }

  Collector<int> done;
  auto record = [&](int n) { return [&done, n](std::optional<NetworkError> e) { done.add(e ? -n : n); }; };
  std::promise<void> queued;
  // On the connection's loop, outside its strand. A send from another
  // thread that has not reached the strand yet keeps its place: sendNow()
  // leaves the socket to it.
  auto onLoop = spawnTask(client->strand().get_inner_executor(), [&]() -> awaitable<void> {
    std::thread before([&] { client->sendQueued(zeroth, record(5)); });
    before.join();
    {
      Bytes h = header, c = first;
      auto declined = client->sendNow(h, c);
      EXPECT_FALSE(declined.complete || declined.rest);
      EXPECT_EQ(c, first);
    }
    for (int i = 0; i < 5000 && done.size() == 0; ++i) co_await platform::concurrency::sleepFor(1ms);
    // Now the send goes straight to the socket, which takes only part of
    // it. A send from another thread while that rest waits, another
    // sendNow() (declined: a send is ahead) and a send with a header queued
    // behind them all come after it.
    Bytes h = header, c = first;
    auto sent = client->sendNow(h, c);
    if (!sent.complete && !sent.rest) sent = client->sendNow(h, c);  // one call in sixteen gives the loop its turn
    EXPECT_FALSE(sent.complete);
    if (!sent.rest) {
      ADD_FAILURE() << "a send larger than the socket takes did not leave its rest queued";
      client->cancel();  // the reader sees the end rather than waiting for bytes that never come
      queued.set_value();
      co_return;
    }
    std::thread other([&] { client->sendQueued(second, record(2)); });
    other.join();
    Bytes h2 = header, c2 = fourth;
    auto behind = client->sendNow(h2, c2);
    EXPECT_FALSE(behind.complete || behind.rest);
    client->sendQueuedWithHeader(header, third, record(3));
    client->sendQueued(fourth, record(4));
    queued.set_value();
    co_await sent.rest->wait();
    done.add(1);
  });
  // The peer reads only now: everything arrives whole and in the order sent.
  queued.get_future().wait();
  Bytes expected = zeroth;
  for (const Bytes* part : {&header, &first, &second, &header, &third, &fourth})
    expected.insert(expected.end(), part->begin(), part->end());
  auto receiveAll = [&](std::size_t count) {
    Bytes all;
    for (int round = 0; round < 100'000 && all.size() < count; ++round) {
      auto chunk = runBlocking([s = server]() { return s->receive(1, 1 << 20); });
      if (chunk.data.empty()) break;
      all.insert(all.end(), chunk.data.begin(), chunk.data.end());
    }
    return all;
  };
  auto all = receiveAll(expected.size());
  onLoop.get();
  ASSERT_TRUE(done.waitFor(5));
  auto outcomes = done.values();
  std::sort(outcomes.begin(), outcomes.end());
  EXPECT_EQ(outcomes, (std::vector<int>{1, 2, 3, 4, 5}));
  ASSERT_EQ(all.size(), expected.size());
  EXPECT_TRUE(all == expected) << "the bytes came altered or out of order";

  // An awaited send from the strand that the socket takes in part finishes the same way.
  auto last = spawnTask(client->strand(), [&]() -> awaitable<void> { co_await client->send(fifth); });
  auto tail = receiveAll(fifth.size());
  last.get();
  EXPECT_TRUE(tail == fifth);
}

TEST_F(TcpConnectionPair, SendsMadeBackToBackOnTheLoopLeaveTogetherOnceTheLoopMovesOn) {
  // The bytes the client's socket holds back, not yet sent.
  auto unsent = [c = client] {
    int n = 0;
    ::ioctl(c->nativeHandle(), SIOCOUTQNSD, &n);
    return n;
  };
  constexpr int kSends = 21;
  constexpr std::size_t kBytes = 1000;
  Collector<int> done;
  auto report = [&](std::optional<NetworkError> e) { done.add(e ? 1 : 0); };
  struct Seen {
    int lone = -1, held = -1, after = -1;
  };
  // Within one turn of the loop, a lone send leaves at once; those made
  // behind it are held back, to leave in full segments. Once the loop has
  // moved on (a handler queued behind them ran), none is held.
  auto seen = platform::concurrency::Task<Seen>::spawnOnStrand(client->strand(), [&]() -> awaitable<Seen> {
                Seen seen;
                client->sendQueued(pattern(kBytes, 0), report);
                seen.lone = unsent();
                for (int i = 1; i < kSends; ++i) client->sendQueued(pattern(kBytes, i), report);
                seen.held = unsent();
                co_await boost::asio::post(client->strand(), boost::asio::use_awaitable);
                seen.after = unsent();
                co_return seen;
              }).get();
  EXPECT_EQ(seen.lone, 0) << "a lone send waited for the loop to move on";
  EXPECT_GT(seen.held, 0) << "sends made back to back left one by one";
  EXPECT_EQ(seen.after, 0) << "bytes stayed held after the loop moved on";
  ASSERT_TRUE(done.waitFor(kSends));
  for (int r : done.values()) EXPECT_EQ(r, 0);
  // Whole and in order.
  Bytes expected, all;
  for (int i = 0; i < kSends; ++i) {
    auto part = pattern(kBytes, i);
    expected.insert(expected.end(), part.begin(), part.end());
  }
  for (int round = 0; round < 1000 && all.size() < expected.size(); ++round) {
    auto chunk = runBlocking([s = server]() { return s->receive(1, 65536); });
    all.insert(all.end(), chunk.data.begin(), chunk.data.end());
  }
  EXPECT_TRUE(all == expected);
}

/// A receive on `connection` that is certainly waiting, with nothing sent to
/// it. Of two receives at the same time, the one that comes second is a
/// fault of the caller; which one that is, the strand decides. Once it has
/// failed, the other is waiting. None when that did not happen.
std::optional<platform::concurrency::Task<ReceivedBytes>> waitingReceive(
    const std::shared_ptr<TcpConnection>& connection) {
  auto a = spawnTask([connection]() { return connection->receive(1, 10); });
  auto b = spawnTask([connection]() { return connection->receive(1, 10); });
  if (!testsupport::eventually([&] { return a.isFinished() || b.isFinished(); })) {
    ADD_FAILURE() << "neither of two receives at the same time was refused";
    return std::nullopt;
  }
  auto& second = a.isFinished() ? a : b;
  auto& waiting = a.isFinished() ? b : a;
  EXPECT_THROW(second.get(), std::logic_error);
  EXPECT_FALSE(waiting.isFinished());
  return waiting;
}

TEST_F(TcpConnectionPair, ACancelledReceiverStopsWaitingAndTheConnectionGoesOn) {
  auto found = waitingReceive(server);
  ASSERT_TRUE(found);
  auto waiting = *found;

  waiting.cancel();
  EXPECT_THROW(waiting.get(), CancellationError);
  EXPECT_EQ(server->state(), ConnectionState::Kind::ready);
  runBlocking([c = client]() { return c->send(Bytes{42}); });
  EXPECT_EQ(copy(runBlocking([s = server]() { return s->receive(1, 10); })), (Bytes{42}));
}

TEST_F(TcpConnectionPair, CancelEndsPendingOperationsWithCancelledAndTellsThePeer) {
  // The cancel comes while a receive certainly waits.
  auto found = waitingReceive(client);
  ASSERT_TRUE(found);
  auto pending = *found;
  client->cancel();
  try {
    pending.get();
    ADD_FAILURE() << "received after cancel";
  } catch (const NetworkError& e) {
    EXPECT_EQ(e.posixCode(), PosixErrorCode::ecanceled);
  }
  ASSERT_TRUE(clientStates->waitUntil([](auto k) { return k == ConnectionState::Kind::cancelled; }));

  Collector<std::optional<NetworkError>> late;
  client->sendQueued(Bytes{1}, [&](std::optional<NetworkError> e) { late.add(e); });
  ASSERT_TRUE(late.waitFor(1));
  ASSERT_TRUE(late.values()[0]);
  EXPECT_EQ(late.values()[0]->posixCode(), PosixErrorCode::ecanceled);
  EXPECT_THROW(runBlocking([c = client]() { return c->start(); }), NetworkError);

  auto atPeer = runBlocking([s = server]() -> awaitable<bool> {
    try {
      auto r = co_await s->receive(1, 10);
      co_return r.isComplete;
    } catch (const NetworkError&) {
      co_return true;
    }
  });
  EXPECT_TRUE(atPeer);
}

TEST(TcpConnection, CallsFromItsOwnStrandTakeWhatIsAlreadyThereAndWaitForTheRest) {
  // An accepted connection driven from its own strand completes in place
  // what it can; the results are those of the operations either way.
  auto listener = TcpListener::create({.port = 0, .bindAddress = "127.0.0.1"});
  auto port = runBlocking([listener]() { return listener->start(); });
  testsupport::RawLoopbackClient peer(port);
  ASSERT_TRUE(peer.connected());
  auto server = runBlocking([listener]() { return listener->acceptTcp(); });
  auto onStrand = [&](auto body) { return spawnTask(server->strand(), std::move(body)); };
  auto text = [](const Bytes& b) { return std::string(b.begin(), b.end()); };

  // One-byte receives, more in a row than complete in place, so that some go through the operation.
  std::string burst;
  for (int i = 0; i < 40; ++i) burst.push_back(static_cast<char>('a' + i % 26));
  ASSERT_TRUE(peer.send(burst));  // on loopback the bytes are at the server when send returns
  auto received = onStrand([server]() -> awaitable<Bytes> {
                    co_await server->start();
                    Bytes all;
                    for (int i = 0; i < 40; ++i) {
                      auto chunk = co_await server->receive(1, 1);
                      all.insert(all.end(), chunk.data.begin(), chunk.data.end());
                    }
                    co_return all;
                  }).get();
  EXPECT_EQ(text(received), burst);

  // Fewer bytes than the minimum: those there are taken at once, the rest awaited behind them.
  ASSERT_TRUE(peer.send("xy"));
  auto waiting = onStrand([server]() -> awaitable<Bytes> { co_return copy(co_await server->receive(5, 100)); });
  onStrand([]() -> awaitable<void> { co_return; }).get();  // the receive's first step has run
  ASSERT_TRUE(peer.send("zzy"));
  EXPECT_EQ(text(waiting.get()), "xyzzy");

  server->cancel();

  // A connection's first receive, with its bytes there: read on the loop's
  // scratch, they come whole and in order, and later receives grow the
  // buffer behind them.
  {
    testsupport::RawLoopbackClient writer(port);
    ASSERT_TRUE(writer.connected());
    auto fresh = runBlocking([listener]() { return listener->acceptTcp(); });
    std::string bytes;
    for (int i = 0; i < 40'000; ++i) bytes.push_back(static_cast<char>('A' + i % 23));
    ASSERT_TRUE(writer.send(bytes));
    auto all = spawnTask(fresh->strand(), [fresh]() -> awaitable<Bytes> {
                 co_await fresh->start();
                 auto first = co_await fresh->receive(1, 16'384);
                 Bytes all(first.data.begin(), first.data.end());
                 while (all.size() < 40'000) {
                   auto chunk = co_await fresh->receive(1, 65'536);
                   if (chunk.data.empty()) break;
                   all.insert(all.end(), chunk.data.begin(), chunk.data.end());
                 }
                 co_return all;
               }).get();
    EXPECT_EQ(text(all), bytes);
    fresh->cancel();
  }

  // A last send goes out whole with the end of the stream behind it, short
  // or large (whatever part of it the socket does not take at once, the
  // operation finishes).
  for (std::size_t size : {std::size_t{1000}, std::size_t{4} << 20}) {
    SCOPED_TRACE(size);
    testsupport::RawLoopbackClient reader(port);
    ASSERT_TRUE(reader.connected());
    auto sender = runBlocking([listener]() { return listener->acceptTcp(); });
    Bytes reply(size);
    for (std::size_t i = 0; i < reply.size(); ++i) reply[i] = static_cast<std::uint8_t>('A' + i % 23);
    auto sending = spawnTask(sender->strand(), [sender, reply]() -> awaitable<void> {
      co_await sender->start();
      co_await sender->send(reply, true);
    });
    auto all = reader.readAll();
    sending.get();
    EXPECT_FALSE(reader.lastReadTimedOut()) << "no end of stream behind the bytes";
    EXPECT_EQ(all, text(reply));
    sender->cancel();
  }
  listener->cancel();
}

TEST(TcpConnection, TheLastBytesAndTheEndOfTheStreamArriveInOneSegment) {
  auto listener = TcpListener::create({.port = 0, .bindAddress = "127.0.0.1"});
  auto port = runBlocking([listener]() { return listener->start(); });
  struct Row {
    const char* name;
    std::size_t size;
    std::optional<std::uint32_t> segmentsIn;  // the handshake's reply, then the bytes with the end
  };
  // The large reply leaves in full segments; what remains goes with the end.
  const Row rows[] = {{"short", 100, 2u}, {"larger than a segment", 300'000, std::nullopt}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    auto server = runBlocking([listener]() { return listener->acceptTcp(); });
    runBlocking([server]() { return server->start(); });
    Bytes reply(row.size);
    for (std::size_t i = 0; i < reply.size(); ++i) reply[i] = static_cast<std::uint8_t>(i * 7);
    runBlocking([server, reply]() { return server->send(reply, true); });

    Bytes received;
    std::uint8_t chunk[65536];
    for (;;) {
      const auto n = ::recv(fd, chunk, sizeof chunk, 0);
      ASSERT_GE(n, 0) << "no end of stream";
      if (n == 0) break;
      received.insert(received.end(), chunk, chunk + n);
    }
    EXPECT_EQ(received, reply);
    // The C library's tcp_info stops before the segment counts; the kernel's goes on with them.
    struct {
      tcp_info base;
      std::uint64_t pacingRate, maxPacingRate, bytesAcked, bytesReceived;
      std::uint32_t segmentsOut, segmentsIn;
    } info{};
    static_assert(sizeof(tcp_info) == 104);
    socklen_t length = sizeof info;
    ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length), 0);
    ASSERT_GE(length, sizeof info);
    if (row.segmentsIn) {
      EXPECT_EQ(info.segmentsIn, *row.segmentsIn);
    }
    ::close(fd);
    server->cancel();
  }
  listener->cancel();
}

TEST(TcpConnection, AppliesNoDelayKeepAliveAndTheServiceClass) {
  auto listener = TcpListener::create({.port = 0, .bindAddress = "127.0.0.1"});
  auto port = runBlocking([listener]() { return listener->start(); });
  auto client = TcpConnection::create("127.0.0.1", port,
                                      {.noDelay = true,
                                       .keepAliveInterval = std::chrono::seconds(5),
                                       .serviceClass = ServiceClass::interactiveVideo});
  auto accepting = spawnTask([listener]() { return listener->acceptTcp(); });
  runBlocking([client]() { return client->start(); });
  auto server = accepting.get();
  auto socket = runBlocking([client]() { return client->releaseSocket(platform::concurrency::poolExecutor()); });
  int fd = socket.native_handle();
  auto option = [fd](int level, int name) {
    int value = -1;
    socklen_t length = sizeof value;
    ::getsockopt(fd, level, name, &value, &length);
    return value;
  };
  EXPECT_EQ(option(IPPROTO_TCP, TCP_NODELAY), 1);
  EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 1);
  EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPIDLE), 5);
  EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPINTVL), 5);
  EXPECT_EQ(option(IPPROTO_IP, IP_TOS), 34 << 2);
  EXPECT_EQ(client->state(), ConnectionState::Kind::cancelled);  // handed over
  server->cancel();
  listener->cancel();
}

TEST(TcpConnection, RefusedConnectFailsOrWaitsAsAsked) {
  testsupport::ReservedPort refusing;  // bound, never listening
  struct Row {
    const char* name;
    bool wait;
    ConnectionState::Kind expected;
  };
  const Row rows[] = {{"fail at once", false, ConnectionState::Kind::failed},
                      {"wait and retry", true, ConnectionState::Kind::waiting}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto c = TcpConnection::create("127.0.0.1", refusing.port(),
                                   {.waitOnConnectFailure = row.wait,
                                    .waitingRetryInterval = std::chrono::milliseconds(20),
                                    .maximumWaitingRetries = 3});
    auto states = std::make_shared<Collector<ConnectionState>>();
    c->setStateUpdateHandler([states](const ConnectionState& s) { states->add(s); });
    try {
      runBlocking([c]() { return c->start(); });
      ADD_FAILURE() << "connected";
    } catch (const NetworkError& e) {
      // A waiting connection gives up after its retries.
      EXPECT_EQ(e.posixCode(), PosixErrorCode::econnrefused);
    }
    ASSERT_TRUE(states->waitUntil([&](const ConnectionState& s) { return s.kind == row.expected; }));
    for (const auto& s : states->values())
      if (s.kind == row.expected) {
        EXPECT_EQ(s.error->posixCode(), PosixErrorCode::econnrefused);
      }
    EXPECT_EQ(c->state(), ConnectionState::Kind::failed);
    EXPECT_EQ(c->failure()->description(), "POSIXErrorCode(rawValue: 61): Connection refused");
  }
}

TEST(TcpConnection, CancelEndsAStartThatWaitsAndANameIsLookedUp) {
  testsupport::ReservedPort refusing;
  auto waiting = TcpConnection::create("127.0.0.1", refusing.port(), {.waitingRetryInterval = std::chrono::seconds(30)});
  auto states = std::make_shared<Collector<ConnectionState::Kind>>();
  waiting->setStateUpdateHandler([states](const ConnectionState& s) { states->add(s.kind); });
  auto starting = spawnTask([waiting]() { return waiting->start(); });
  ASSERT_TRUE(states->waitUntil([](auto k) { return k == ConnectionState::Kind::waiting; }));
  waiting->cancel();
  try {
    starting.get();
    ADD_FAILURE() << "started";
  } catch (const NetworkError& e) {
    EXPECT_EQ(e.posixCode(), PosixErrorCode::ecanceled);
  }

  auto listener = TcpListener::create({.port = 0, .bindAddress = "127.0.0.1"});
  auto port = runBlocking([listener]() { return listener->start(); });
  auto named = TcpConnection::create("localhost", port, {.waitOnConnectFailure = false});
  auto accepting = spawnTask([listener]() { return listener->acceptTcp(); });
  try {
    runBlocking([named]() { return named->start(); });
    EXPECT_EQ(named->remoteEndpointDescription(), "127.0.0.1:" + std::to_string(port));
    accepting.get()->cancel();
  } catch (const NetworkError& e) {
    // "localhost" may resolve to ::1 first on this machine, where nothing listens.
    EXPECT_EQ(e.posixCode(), PosixErrorCode::econnrefused);
    listener->cancel();
  }
  named->cancel();
  listener->cancel();
}

}  // namespace
