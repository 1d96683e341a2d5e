// Reusable checks of the connection, listener and backend contracts that
// every network backend runs against itself on loopback.
//
// A backend's test file describes the backend with a traits type and
// instantiates the suite:
//
//   struct MyBackendTraits {
//     static std::shared_ptr<quarn::networking::QuarnNetworkBackend> makeBackend();
//     static constexpr bool supportsTCP = true;
//     static constexpr bool supportsUDP = true;
//   };
//   INSTANTIATE_TYPED_TEST_SUITE_P(MyBackend, QuarnNetworkBackendContractTests,
//                                  ::testing::Types<MyBackendTraits>);
//
// Every check runs as a coroutine on the shared pool and is bounded in time:
// a check that hangs fails after kCheckTimeout instead of blocking the run.
// Traffic goes only to 127.0.0.1.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "platform/concurrency/Sleep.hpp"
#include "platform/concurrency/Task.hpp"
#include "quarn-networking/QuarnNetworkBackend.hpp"
#include "quarn-networking/QuarnNetworkError.hpp"

namespace quarn::networking::testing {

/// A guard against a check that hangs, not a measure of its speed: a check
/// that moves tens of MiB takes seconds under ThreadSanitizer on a loaded
/// machine, so the guard leaves it a minute.
inline constexpr std::chrono::seconds kCheckTimeout{60};

/// Fails the running check with `message` unless `condition` holds.
inline void require(bool condition, const std::string& message) {
  if (!condition) throw std::runtime_error(message);
}

/// Runs `body()` on the pool and waits for it, at most kCheckTimeout; a
/// failure or an overrun is reported as a test failure.
template <typename F>
void runCheck(F body) {
  auto task = platform::concurrency::Task<void>::spawn(std::move(body));
  auto deadline = std::chrono::steady_clock::now() + kCheckTimeout;
  while (!task.isFinished() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  if (!task.isFinished()) {
    ADD_FAILURE() << "the check did not finish within " << kCheckTimeout.count() << " s";
    task.cancel();
    auto grace = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!task.isFinished() && std::chrono::steady_clock::now() < grace)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (!task.isFinished()) {
      // A task that ignores cancellation still holds the check's objects.
      std::fprintf(stderr, "contract check hung and ignored cancellation\n");
      std::abort();
    }
  }
  try {
    task.get();
  } catch (const std::exception& error) {
    ADD_FAILURE() << "check failed: " << error.what();
  }
}

/// The code of the QuarnNetworkError that `operation` throws; fails when it
/// throws nothing or something else.
/// `what` is taken by value: the coroutine outlives a temporary argument.
template <typename A>
boost::asio::awaitable<QuarnNetworkErrorCode> expectNetworkError(A operation, std::string what) {
  try {
    co_await std::move(operation);
  } catch (const QuarnNetworkError& error) {
    co_return error.networkCode();
  } catch (const std::exception& error) {
    throw std::runtime_error(what + " threw a non-network error: " + error.what());
  }
  throw std::runtime_error(what + " did not throw");
}

/// Bytes from text or a count of one value, built outside the coroutines
/// (brace-initialised lists inside a coroutine frame trip GCC 12).
inline platform::foundation::Bytes bytesOf(std::string_view text) {
  return platform::foundation::Bytes(text.begin(), text.end());
}
inline platform::foundation::Bytes filledBytes(std::size_t count, std::uint8_t value) {
  return platform::foundation::Bytes(count, value);
}

inline QuarnNetworkEndpoint loopback(std::uint16_t port) {
  return QuarnNetworkEndpoint::makeHostPort(QuarnNetworkHost{"127.0.0.1"}, port);
}

inline QuarnNetworkConnectionConfiguration plainConnection() {
  return QuarnNetworkConnectionConfiguration(false, QuarnNetworkServiceClass::bestEffort);
}

inline QuarnNetworkListenerConfiguration plainListener() {
  return QuarnNetworkListenerConfiguration(false, QuarnNetworkServiceClass::bestEffort);
}

/// Reads until `count` bytes have arrived or the stream ends.
inline boost::asio::awaitable<platform::foundation::Bytes> receiveExactly(QuarnNetworkConnection& connection,
                                                                        std::size_t count) {
  platform::foundation::Bytes out;
  while (out.size() < count) {
    auto chunk = co_await connection.receive(static_cast<std::int64_t>(count - out.size()));
    if (!chunk || chunk->empty()) break;
    require(chunk->size() <= count - out.size(), "receive returned more than the limit");
    out.insert(out.end(), chunk->begin(), chunk->end());
  }
  co_return out;
}

/// A started listener and a started connection to it, with the accepted
/// side started too.
struct ConnectedPair {
  std::uint16_t port = 0;
  std::shared_ptr<QuarnNetworkListener> listener;
  std::shared_ptr<QuarnNetworkConnection> client;
  std::shared_ptr<QuarnNetworkConnection> server;
};

inline boost::asio::awaitable<ConnectedPair> connectPair(QuarnNetworkBackend& backend, QuarnTransportKind kind,
                                                         const platform::foundation::Bytes& firstDatagram) {
  ConnectedPair pair;
  pair.listener = backend.makeListener(kind, plainListener());
  pair.port = co_await pair.listener->start(0);
  require(pair.port != 0, "start(0) returned port 0");
  auto incoming = co_await pair.listener->makeConnectionStream();
  pair.client = backend.makeConnection(loopback(pair.port), kind, plainConnection());
  co_await pair.client->start();
  // A datagram listener learns of a peer from its first datagram.
  if (kind == QuarnTransportKind::udp) co_await pair.client->send(firstDatagram);
  auto accepted = co_await incoming.next();
  require(accepted.has_value(), "the listener's stream ended without a connection");
  pair.server = *accepted;
  co_await pair.server->start();
  co_return pair;
}

// The checks, each a coroutine over one backend and one transport.

inline boost::asio::awaitable<void> checkListenerBindsASystemChosenPort(std::shared_ptr<QuarnNetworkBackend> backend,
                                                                       QuarnTransportKind kind) {
  auto listener = backend->makeListener(kind, plainListener());
  require(listener->transportKind() == kind, "listener reports another transport");
  auto port = co_await listener->start(0);
  require(port != 0, "start(0) returned port 0");
  auto stream = co_await listener->makeConnectionStream();
  co_await listener->cancel();
  co_await listener->cancel();
  auto next = co_await stream.next();
  require(!next.has_value(), "the connection stream did not end after cancel()");
}

/// Many listeners, and for UDP connections too, started at once on port 0:
/// each holds a port that no other of them holds. (Linux hands a UDP socket
/// that asks for address reuse a port that another such socket holds, and
/// the two then split its datagrams.)
inline boost::asio::awaitable<void> checkSystemChosenPortsAreNotShared(std::shared_ptr<QuarnNetworkBackend> backend,
                                                                      QuarnTransportKind kind) {
  // About 28,000 ports to choose from: with 800 sockets a shared port is all
  // but certain (about eleven pairs) once the system may hand one out.
  constexpr int kListeners = 400;
  constexpr int kConnections = 400;
  std::vector<std::shared_ptr<QuarnNetworkListener>> listeners;
  std::vector<std::shared_ptr<QuarnNetworkConnection>> connections;
  std::map<std::uint16_t, int> holders;
  for (int i = 0; i < kListeners; ++i) {
    listeners.push_back(backend->makeListener(kind, plainListener()));
    const auto port = co_await listeners.back()->start(0);
    require(port != 0, "start(0) returned port 0");
    ++holders[port];
  }
  if (kind == QuarnTransportKind::udp) {
    const auto port = holders.begin()->first;
    for (int i = 0; i < kConnections; ++i) {
      connections.push_back(backend->makeConnection(loopback(port), kind, plainConnection()));
      co_await connections.back()->start();
      auto local = co_await connections.back()->localEndpoint();
      require(local && local->hostPort(), "a started connection has no local port");
      ++holders[local->hostPort()->port];
    }
  }
  int shared = 0;
  for (const auto& [port, count] : holders) shared += count > 1 ? 1 : 0;
  for (auto& connection : connections) co_await connection->cancel();
  for (auto& listener : listeners) co_await listener->cancel();
  require(shared == 0, std::to_string(shared) + " ports are held by more than one socket");
}

inline boost::asio::awaitable<void> checkCarriesBytesBothWays(std::shared_ptr<QuarnNetworkBackend> backend,
                                                             QuarnTransportKind kind) {
  using platform::foundation::Bytes;
  const Bytes hello = bytesOf("hello");
  auto pair = co_await connectPair(*backend, kind, hello);
  require(pair.client->transportKind() == kind, "connection reports another transport");
  require(pair.client->remoteEndpoint() == loopback(pair.port), "remote endpoint is not the address connected to");
  if (kind == QuarnTransportKind::tcp) co_await pair.client->send(hello);
  auto got = co_await receiveExactly(*pair.server, hello.size());
  require(got == hello, "the server did not receive the bytes sent");
  const Bytes reply = filledBytes(3000, 0x5A);
  co_await pair.server->send(reply);
  if (kind == QuarnTransportKind::udp) {
    // One datagram per send. A datagram longer than the limit is never
    // delivered in part: that receive fails and the datagram is consumed.
    auto code = co_await expectNetworkError(pair.client->receive(100), "a receive shorter than the datagram");
    require(code == QuarnNetworkErrorCode::other, "an oversize datagram did not fail with code other");
    const Bytes three = bytesOf("abc");
    co_await pair.server->send(three);
    auto small = co_await pair.client->receive(1 << 16);
    require(small == three, "datagrams were merged or split");
  } else {
    auto back = co_await receiveExactly(*pair.client, reply.size());
    require(back == reply, "the client did not receive the reply");
    co_await pair.client->cancel();
    auto end = co_await pair.server->receive(16);
    require(!end || end->empty(), "a closed peer did not read as the end of the stream");
  }
  co_await pair.client->cancel();
  co_await pair.server->cancel();
  co_await pair.listener->cancel();
}

/// `count` bytes that depend on their position and on `seed`: a piece sent
/// twice, dropped or out of place shows.
inline platform::foundation::Bytes patternBytes(std::size_t count, std::uint32_t seed) {
  platform::foundation::Bytes out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>((i * 131 + seed * 7 + i / 251) & 0xFF);
  return out;
}

inline boost::asio::awaitable<void> checkSendWithHeaderIsOneJoinedSend(std::shared_ptr<QuarnNetworkBackend> backend,
                                                                       QuarnTransportKind kind) {
  using platform::foundation::Bytes;
  auto pair = co_await connectPair(*backend, kind, bytesOf("x"));
  if (kind == QuarnTransportKind::udp) {
    (void)co_await pair.server->receive(64);  // the datagram that announced the peer
    // Header and data travel in one datagram.
    co_await pair.client->sendWithHeader(bytesOf("head:"), bytesOf("data"));
    auto datagram = co_await pair.server->receive(1 << 16);
    require(datagram == bytesOf("head:data"), "a header and its data did not come as one datagram");
  } else {
    // Records (an 8-byte header: number and length; then the data), some
    // with the header apart and some joined, some far larger than the socket
    // takes at once, sent while the peer reads: each arrives whole, its
    // header right before its data, in the order sent.
    constexpr std::uint32_t kRecords = 12;
    auto sizeOf = [](std::uint32_t id) -> std::size_t { return id % 3 == 0 ? (std::size_t{700} << 10) : 1000 + id; };
    std::vector<std::pair<Bytes, Bytes>> records;
    std::size_t total = 0;
    for (std::uint32_t id = 0; id < kRecords; ++id) {
      Bytes header(8);
      const auto size = static_cast<std::uint32_t>(sizeOf(id));
      for (std::size_t i = 0; i < 4; ++i) {
        header[i] = static_cast<std::uint8_t>(id >> (24 - 8 * i));
        header[4 + i] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
      }
      records.emplace_back(std::move(header), patternBytes(size, id));
      total += 8 + size;
    }
    auto sender = platform::concurrency::Task<void>::spawn(
        pair.client->homeExecutor(),
        [client = pair.client, records = std::move(records)]() -> boost::asio::awaitable<void> {
          for (std::size_t i = 0; i < records.size(); ++i) {
            if (i % 2 == 0) {
              co_await client->sendWithHeader(records[i].first, records[i].second);
            } else {
              Bytes joined = records[i].first;
              joined.insert(joined.end(), records[i].second.begin(), records[i].second.end());
              co_await client->send(std::move(joined));
            }
          }
        });
    auto all = co_await receiveExactly(*pair.server, total);
    co_await sender.value();
    require(all.size() == total, "fewer bytes arrived than were sent");
    std::uint32_t next = 0;
    for (std::size_t at = 0; at < all.size(); ++next) {
      require(all.size() - at >= 8, "a header was cut short");
      std::uint32_t id = 0, size = 0;
      for (int i = 0; i < 4; ++i) {
        id = (id << 8) | all[at + static_cast<std::size_t>(i)];
        size = (size << 8) | all[at + 4 + static_cast<std::size_t>(i)];
      }
      require(id == next && size == sizeOf(id), "a header came out of place");
      require(all.size() - at - 8 >= size, "a record was cut short");
      const auto begin = all.begin() + static_cast<std::ptrdiff_t>(at + 8);
      require(Bytes(begin, begin + size) == patternBytes(size, id), "a record's data came altered");
      at += 8 + size;
    }
  }
  co_await pair.client->cancel();
  co_await pair.server->cancel();
  co_await pair.listener->cancel();
}

inline boost::asio::awaitable<void> checkReceiveLimitBelowOneIsRefused(std::shared_ptr<QuarnNetworkBackend> backend,
                                                                      QuarnTransportKind kind) {
  auto pair = co_await connectPair(*backend, kind, bytesOf("x"));
  for (std::int64_t limit = 0; limit >= -1; --limit) {
    auto code = co_await expectNetworkError(pair.client->receive(limit), "a receive below 1");
    require(code == QuarnNetworkErrorCode::invalidConfiguration, "receive below 1 is not invalidConfiguration");
  }
  co_await pair.client->cancel();
  co_await pair.server->cancel();
  co_await pair.listener->cancel();
}

/// Skips path events; the next final event or the end of the stream.
inline boost::asio::awaitable<std::optional<QuarnNetworkConnectionEvent>> nextFinalEvent(
    platform::concurrency::AsyncStream<QuarnNetworkConnectionEvent>& stream) {
  auto event = co_await stream.next();
  while (event && event->kind() == QuarnNetworkConnectionEvent::Case::path) event = co_await stream.next();
  co_return event;
}

inline boost::asio::awaitable<void> checkCancelEndsEverything(std::shared_ptr<QuarnNetworkBackend> backend,
                                                             QuarnTransportKind kind) {
  // Cancelled before start: start throws cancelled; a later stream gets
  // cancelled at once and ends.
  auto idle = backend->makeConnection(loopback(9), kind, plainConnection());
  co_await idle->cancel();
  auto code = co_await expectNetworkError(idle->start(), "start() after cancel()");
  require(code == QuarnNetworkErrorCode::cancelled, "start() after cancel() is not cancelled");
  auto late = co_await idle->makeEventStream();
  auto event = co_await nextFinalEvent(late);
  require(event && event->kind() == QuarnNetworkConnectionEvent::Case::cancelled,
          "a stream made after cancel() did not get cancelled");
  auto after = co_await late.next();
  require(!after.has_value(), "the stream did not end after cancelled");

  // A waiting receive is woken with cancelled; a second cancel() does nothing.
  auto pair = co_await connectPair(*backend, kind, bytesOf("x"));
  // The datagram that announced the peer is waiting; take it first.
  if (kind == QuarnTransportKind::udp) (void)co_await pair.server->receive(64);
  auto known = co_await pair.server->currentPath();
  auto open = co_await pair.server->makeEventStream();
  auto waiting = platform::concurrency::Task<QuarnNetworkErrorCode>::spawn(
      [server = pair.server]() { return expectNetworkError(server->receive(64), "a waiting receive"); });
  co_await platform::concurrency::sleepFor(std::chrono::milliseconds(50));
  co_await pair.server->cancel();
  co_await pair.server->cancel();
  auto waitingCode = co_await waiting.value();
  require(waitingCode == QuarnNetworkErrorCode::cancelled, "a waiting receive is not cancelled");
  auto first = co_await open.next();
  if (known) {
    require(first && first->kind() == QuarnNetworkConnectionEvent::Case::path && *first->path() == *known,
            "a stream made after the path was known did not start with it");
  }
  if (first && first->kind() == QuarnNetworkConnectionEvent::Case::path) first = co_await nextFinalEvent(open);
  require(first && first->kind() == QuarnNetworkConnectionEvent::Case::cancelled, "an open stream did not get cancelled");
  auto end = co_await open.next();
  require(!end.has_value(), "the open stream did not end");
  co_await pair.client->cancel();
  co_await pair.listener->cancel();
}

inline boost::asio::awaitable<void> checkQuicIsNotServed(std::shared_ptr<QuarnNetworkBackend> backend) {
  bool refused = false;
  try {
    auto connection = backend->makeConnection(loopback(9), QuarnTransportKind::quic, plainConnection());
    co_await connection->start();
  } catch (const QuarnNetworkError&) {
    refused = true;
  }
  require(refused, "a QUIC connection was not refused with a QuarnNetworkError");
}

template <typename Traits>
class QuarnNetworkBackendContractTests : public ::testing::Test {
 protected:
  using Check = boost::asio::awaitable<void> (*)(std::shared_ptr<QuarnNetworkBackend>, QuarnTransportKind);

  /// Runs the check once for every transport the backend serves.
  static void forEachTransport(Check check) {
    std::vector<QuarnTransportKind> kinds;
    if (Traits::supportsTCP) kinds.push_back(QuarnTransportKind::tcp);
    if (Traits::supportsUDP) kinds.push_back(QuarnTransportKind::udp);
    for (auto kind : kinds) {
      SCOPED_TRACE(std::string(rawValue(kind)));
      runCheck([check, kind] { return check(Traits::makeBackend(), kind); });
    }
  }
};

TYPED_TEST_SUITE_P(QuarnNetworkBackendContractTests);

TYPED_TEST_P(QuarnNetworkBackendContractTests, ListenerBindsASystemChosenPort) {
  TestFixture::forEachTransport(&checkListenerBindsASystemChosenPort);
}

TYPED_TEST_P(QuarnNetworkBackendContractTests, SocketsOnSystemChosenPortsShareNone) {
  TestFixture::forEachTransport(&checkSystemChosenPortsAreNotShared);
}

TYPED_TEST_P(QuarnNetworkBackendContractTests, CarriesBytesBothWaysAndReportsPeerClose) {
  TestFixture::forEachTransport(&checkCarriesBytesBothWays);
}

TYPED_TEST_P(QuarnNetworkBackendContractTests, SendsWithAHeaderAsOneSendOfBothJoined) {
  TestFixture::forEachTransport(&checkSendWithHeaderIsOneJoinedSend);
}

TYPED_TEST_P(QuarnNetworkBackendContractTests, ReceiveLimitBelowOneIsRefused) {
  TestFixture::forEachTransport(&checkReceiveLimitBelowOneIsRefused);
}

TYPED_TEST_P(QuarnNetworkBackendContractTests, CancelEndsStartReceiveAndEveryEventStream) {
  TestFixture::forEachTransport(&checkCancelEndsEverything);
}

// Neither backend of the library serves QUIC, although the contracts carry it.
TYPED_TEST_P(QuarnNetworkBackendContractTests, QuicIsNotServed) {
  runCheck([] { return checkQuicIsNotServed(TypeParam::makeBackend()); });
}

REGISTER_TYPED_TEST_SUITE_P(QuarnNetworkBackendContractTests, ListenerBindsASystemChosenPort,
                            SocketsOnSystemChosenPortsShareNone, CarriesBytesBothWaysAndReportsPeerClose, SendsWithAHeaderAsOneSendOfBothJoined,
                            ReceiveLimitBelowOneIsRefused, CancelEndsStartReceiveAndEveryEventStream, QuicIsNotServed);

}  // namespace quarn::networking::testing
