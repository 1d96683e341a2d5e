// The datagram listener's table of peers over real loopback sockets: the
// peer cap, the push-out of the oldest waiting connection, a peer announced
// again after its connection was cancelled, the listener's cancel and a
// failure of its socket. Each peer is a UDP socket of its own address in
// 127.0.0.0/8, so that thousands of peers need no more than one port each.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/concurrency/Sleep.hpp"
#include "platform/concurrency/Task.hpp"
#include "quarn-event-loop-backend/QuarnEventLoopDatagramListener.hpp"
#include "quarn-event-loop-backend/tests/EventLoopTestSupport.hpp"

using namespace evltest;
using quarn::eventloop::QuarnEventLoopDatagramHub;
using quarn::eventloop::QuarnEventLoopDatagramListener;

namespace {

using Incoming = platform::concurrency::AsyncStream<std::shared_ptr<QuarnNetworkConnection>>;
using ConnectionPointer = std::shared_ptr<QuarnNetworkConnection>;

/// A peer: a UDP socket bound to 127.1.x.y (its own address for each index).
class DatagramPeer {
 public:
  explicit DatagramPeer(int index) {
    address_ = "127.1." + std::to_string(index / 250) + "." + std::to_string(1 + index % 250);
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    require(fd_ >= 0, "no socket for a peer");
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, address_.c_str(), &local.sin_addr);
    require(::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0, "a peer could not bind " + address_);
  }
  ~DatagramPeer() { ::close(fd_); }
  DatagramPeer(const DatagramPeer&) = delete;
  DatagramPeer& operator=(const DatagramPeer&) = delete;

  void send(std::uint16_t port, const std::string& text) const {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto sent = ::sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&target), sizeof target);
    require(sent == static_cast<ssize_t>(text.size()), "a peer's datagram was not sent");
  }
  /// The host a connection from this peer shows (IPv4-mapped on the dual-stack socket).
  [[nodiscard]] std::string host() const { return "::ffff:" + address_; }

 private:
  std::string address_;
  int fd_ = -1;
};

std::string hostOf(const QuarnNetworkConnection& connection) {
  return connection.remoteEndpoint().hostPort()->host.rawValue;
}

struct Listening {
  std::shared_ptr<QuarnNetworkListener> listener;
  std::shared_ptr<QuarnEventLoopDatagramHub> hub;
  Incoming incoming;
  std::uint16_t port = 0;

  /// Waits until the hub has handed `count` datagrams to connections in all.
  awaitable<void> awaitDelivered(std::uint64_t count) const {
    while (hub->counters().delivered < count) co_await platform::concurrency::sleepFor(std::chrono::milliseconds(1));
  }
  /// Waits until the hub has delivered or dropped `count` datagrams in all.
  awaitable<void> awaitHandled(std::uint64_t count) const {
    auto handled = [this] { return hub->counters().delivered + hub->counters().droppedByHub; };
    while (handled() < count) co_await platform::concurrency::sleepFor(std::chrono::milliseconds(1));
  }
  awaitable<ConnectionPointer> next(const std::string& what) {
    auto connection = co_await incoming.next();
    require(connection.has_value(), what + ": the stream of connections ended");
    co_return *connection;
  }
};

awaitable<Listening> listenOnAnyPort() {
  Listening listening;
  listening.listener = backend()->makeListener(QuarnTransportKind::udp, plainListener());
  auto datagramListener = std::dynamic_pointer_cast<QuarnEventLoopDatagramListener>(listening.listener);
  require(datagramListener != nullptr, "the backend's UDP listener is not the datagram listener");
  listening.hub = datagramListener->hub();
  listening.port = co_await listening.listener->start(0);
  listening.incoming = co_await listening.listener->makeConnectionStream();
  co_return listening;
}

awaitable<std::string> receiveText(QuarnNetworkConnection& connection) {
  auto datagram = co_await connection.receive(1'500);
  require(datagram.has_value(), "a datagram receive read the end of a stream");
  co_return std::string(datagram->begin(), datagram->end());
}

/// A receive on `connection` that is certainly waiting when this returns: of
/// two receives at once the connection refuses one, and the other waits.
awaitable<platform::concurrency::Task<QuarnNetworkError>> waitingReceive(ConnectionPointer connection) {
  auto receive = [connection]() -> awaitable<QuarnNetworkError> {
    try {
      (void)co_await connection->receive(1'500);
    } catch (const QuarnNetworkError& error) {
      co_return error;
    }
    throw std::runtime_error("a waiting receive took a datagram");
  };
  auto a = platform::concurrency::Task<QuarnNetworkError>::spawn(receive);
  auto b = platform::concurrency::Task<QuarnNetworkError>::spawn(receive);
  while (!a.isFinished() && !b.isFinished()) co_await platform::concurrency::sleepFor(std::chrono::milliseconds(1));
  auto& refused = a.isFinished() ? a : b;
  requireError(co_await refused.value(), QuarnNetworkErrorCode::invalidConfiguration,
               "Concurrent datagram receives are not supported.", "the second receive");
  co_return a.isFinished() ? b : a;
}

/// The descriptors of the listener's socket in this process (the IPv6
/// datagram socket bound to `port`): its own, and the duplicate it reads
/// through, in no order that says which is which.
std::vector<int> listenerSocketDescriptors(std::uint16_t port) {
  DIR* directory = ::opendir("/proc/self/fd");
  require(directory != nullptr, "no /proc/self/fd");
  std::vector<int> found;
  while (auto* entry = ::readdir(directory)) {
    int fd = std::atoi(entry->d_name);
    if (entry->d_name[0] == '.' || fd == ::dirfd(directory)) continue;
    int type = 0;
    socklen_t typeLength = sizeof type;
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0 || type != SOCK_DGRAM) continue;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) continue;
    if (address.ss_family == AF_INET6 && ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port) == port)
      found.push_back(fd);
  }
  ::closedir(directory);
  require(!found.empty(), "the listener's socket was not found");
  return found;
}

/// Whether a socket without SO_REUSEADDR can bind [::]:port, that is, whether the listener's socket is closed.
bool portIsFree(std::uint16_t port) {
  int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int off = 0;
  ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(port);
  address.sin6_addr = in6addr_any;
  bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

awaitable<void> peerCapOf4096(Listening& l) {
  constexpr int cap = static_cast<int>(QuarnEventLoopDatagramHub::maximumConnections);
  // Taken as they come, a batch at a time below the stream's 64, so that
  // none is pushed out of the stream and every peer stays known.
  std::vector<ConnectionPointer> taken;
  constexpr int batch = 32;
  for (int first = 0; first < cap; first += batch) {
    for (int i = first; i < first + batch; ++i) DatagramPeer(i).send(l.port, "hello");
    for (int i = first; i < first + batch; ++i) taken.push_back(co_await l.next("peer " + std::to_string(i)));
  }
  require(co_await l.hub->connectionCount() == QuarnEventLoopDatagramHub::maximumConnections, "not 4,096 peers known");
  const auto before = l.hub->counters();
  DatagramPeer(cap).send(l.port, "one too many");
  co_await l.awaitHandled(before.delivered + before.droppedByHub + 1);
  require(l.hub->counters().droppedByHub == before.droppedByHub + 1, "the datagram past the cap was not dropped");
  require(co_await l.hub->connectionCount() == QuarnEventLoopDatagramHub::maximumConnections,
          "the peer past the cap became known");
  // Once one peer is cancelled a new address is taken again; the one over
  // the cap was never announced, so the next connection is the new one's.
  co_await taken.front()->cancel();
  require(co_await l.hub->connectionCount() == QuarnEventLoopDatagramHub::maximumConnections - 1,
          "the cancelled peer is still known");
  DatagramPeer late(cap + 1);
  late.send(l.port, "room again");
  auto next = co_await l.next("the peer after a cancel");
  require(hostOf(*next) == late.host(), "announced " + hostOf(*next) + ", not the peer that came after the cancel");
  co_await next->start();
  require(co_await receiveText(*next) == "room again", "the new peer's datagram was not delivered");
  for (auto& connection : taken) co_await connection->cancel();
  co_await next->cancel();
}

awaitable<void> sixtyFifthWaitingPushesOutTheOldest(Listening& l) {
  constexpr int waiting = static_cast<int>(QuarnEventLoopDatagramListener::connectionStreamLimit);
  std::vector<std::unique_ptr<DatagramPeer>> peers;
  for (int i = 0; i <= waiting; ++i) {
    peers.push_back(std::make_unique<DatagramPeer>(i));
    peers.back()->send(l.port, "tag " + std::to_string(i));
  }
  co_await l.awaitDelivered(static_cast<std::uint64_t>(waiting) + 1);
  // The oldest was cancelled, which took it out of the hub as well.
  require(co_await l.hub->connectionCount() == static_cast<std::size_t>(waiting), "the pushed-out peer is still known");
  auto oldest = co_await l.next("the oldest waiting");
  require(hostOf(*oldest) == peers[1]->host(), "the oldest waiting connection is " + hostOf(*oldest));
  co_await oldest->start();
  require(co_await receiveText(*oldest) == "tag 1", "the second peer's datagram");
  // The pushed-out peer is new to the hub again: its next datagram announces it.
  peers[0]->send(l.port, "back");
  ConnectionPointer last;
  for (int i = 2; i <= waiting + 1; ++i) {
    last = co_await l.next("connection " + std::to_string(i));
    co_await last->cancel();
  }
  require(hostOf(*last) == peers[0]->host(), "the pushed-out peer was not announced again");
}

awaitable<void> cancelledPeerIsAnnouncedAgain(Listening& l) {
  DatagramPeer peer(7);
  peer.send(l.port, "one");
  auto first = co_await l.next("the first connection");
  co_await first->start();
  require(co_await receiveText(*first) == "one", "the first datagram");
  co_await first->cancel();
  requireError(co_await expectError(first->receive(1'500), "a receive after cancel"), QuarnNetworkErrorCode::cancelled,
               "Datagram connection cancelled.", "the cancelled connection");
  peer.send(l.port, "two");
  auto second = co_await l.next("the connection after the cancel");
  require(second != first, "the cancelled connection was handed out again");
  co_await second->start();
  require(co_await receiveText(*second) == "two", "the datagram after the cancel did not reach the new connection");
  co_await second->cancel();
}

awaitable<void> listenerCancelEndsEveryConnection(Listening& l) {
  DatagramPeer a(1), b(2);
  a.send(l.port, "a");
  b.send(l.port, "b");
  std::vector<ConnectionPointer> connections;
  std::vector<platform::concurrency::AsyncStream<QuarnNetworkConnectionEvent>> events;
  std::vector<platform::concurrency::Task<QuarnNetworkError>> receives;
  for (int i = 0; i < 2; ++i) {
    connections.push_back(co_await l.next("a peer"));
    co_await connections.back()->start();
    (void)co_await receiveText(*connections.back());
    events.push_back(co_await connections.back()->makeEventStream());
    receives.push_back(co_await waitingReceive(connections.back()));
  }
  require(!portIsFree(l.port), "the listener's port is free while it listens");
  co_await l.listener->cancel();
  for (std::size_t i = 0; i < connections.size(); ++i) {
    requireError(co_await receives[i].value(), QuarnNetworkErrorCode::cancelled, "Datagram listener cancelled.",
                 "a waiting receive");
    auto final = co_await nextFinalEvent(events[i]);
    require(final && final->kind() == QuarnNetworkConnectionEvent::Case::cancelled,
            "an event stream did not end cancelled");
    require(!(co_await events[i].next()).has_value(), "an event stream went on after cancelled");
  }
  require(!(co_await l.incoming.next()).has_value(), "the stream of connections did not end");
  require(portIsFree(l.port), "the socket stayed open after cancel");
}

awaitable<void> socketFailureFailsEveryConnection(Listening& l) {
  DatagramPeer a(1), b(2), trigger(3);
  a.send(l.port, "a0");
  b.send(l.port, "b0");
  auto first = co_await l.next("peer a");
  auto second = co_await l.next("peer b");
  auto& peerA = hostOf(*first) == a.host() ? first : second;
  auto& peerB = hostOf(*first) == a.host() ? second : first;
  co_await peerA->start();
  co_await peerB->start();
  (void)co_await receiveText(*peerB);
  a.send(l.port, "a1");
  co_await l.awaitDelivered(3);
  auto pending = co_await waitingReceive(peerB);
  // A real read error on the listener's socket: each of its descriptors now
  // names a pipe, while a duplicate of ours keeps the socket itself (and the
  // loop's watch on it) alive; the next datagram makes the loop read the pipe
  // as a socket. Every descriptor, as the one the loop reads through may
  // have the lower number or the higher.
  const auto descriptors = listenerSocketDescriptors(l.port);
  const int kept = ::dup(descriptors.front());
  int pipeEnds[2];
  require(kept >= 0 && ::pipe2(pipeEnds, O_CLOEXEC) == 0, "no descriptors for the failure");
  for (int fd : descriptors) require(::dup2(pipeEnds[0], fd) == fd, "a descriptor of the socket was not replaced");
  ::close(pipeEnds[0]);
  trigger.send(l.port, "fail now");
  auto error = co_await pending.value();
  ::close(kept);
  ::close(pipeEnds[1]);
  require(error.networkCode() != QuarnNetworkErrorCode::cancelled && error.detail() != "Datagram listener closed.",
          "the waiting receive did not get the socket's error: " + error.detail());
  // Datagrams that arrived before the failure stay readable, then the same error.
  require(co_await receiveText(*peerA) == "a0", "the first queued datagram was lost");
  require(co_await receiveText(*peerA) == "a1", "the second queued datagram was lost");
  auto after = co_await expectError(peerA->receive(1'500), "a receive after the queue");
  requireError(after, error.networkCode(), error.detail(), "the other connection");
  // The socket closes, which ends the listener: its stream finishes, and its
  // inactivity changes no connection's error.
  require(!(co_await l.incoming.next()).has_value(), "the stream of connections did not end");
  requireError(co_await expectError(peerB->receive(1'500), "a later receive"), error.networkCode(), error.detail(),
               "after the socket closed");
  auto again = co_await expectError(l.listener->start(0), "a start after the socket failed");
  requireError(again, QuarnNetworkErrorCode::invalidConfiguration,
               "Event-loop datagram listener has already started or was cancelled.", "start after failure");
  co_await peerA->cancel();
  co_await peerB->cancel();
}

}  // namespace

TEST(QuarnEventLoopDatagramListenerTests, KeepsItsTableOfPeersWithinItsBoundsAndEndsThemTogether) {
  struct Row {
    const char* name;
    std::function<awaitable<void>(Listening&)> run;
  };
  const Row rows[] = {
      {"4,096 peers and no more", peerCapOf4096},
      {"the 65th waiting connection pushes out the oldest", sixtyFifthWaitingPushesOutTheOldest},
      {"a cancelled peer is announced again", cancelledPeerIsAnnouncedAgain},
      {"cancel ends every connection", listenerCancelEndsEveryConnection},
      {"a socket failure fails every connection", socketFailureFailsEveryConnection},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    runCheck([run = row.run]() -> awaitable<void> {
      auto listening = co_await listenOnAnyPort();
      co_await run(listening);
      co_await listening.listener->cancel();
    });
  }
}

// The socket is read many datagrams at a time, and each peer's datagrams of
// one read are handed over together: interleaved bursts from known peers, a
// new peer arriving in the middle (its datagrams and those behind it go
// through the hub) and a receive already waiting must still give every
// connection exactly its own datagrams, in the order they were sent.
TEST(QuarnEventLoopDatagramListenerTests, InterleavedPeersEachReceiveTheirOwnDatagramsInOrder) {
  runCheck([]() -> awaitable<void> {
    auto l = co_await listenOnAnyPort();
    constexpr int kKnown = 3, kRounds = 300;
    std::vector<std::unique_ptr<DatagramPeer>> peers;
    std::vector<ConnectionPointer> connections;
    for (int i = 0; i < kKnown + 1; ++i) peers.push_back(std::make_unique<DatagramPeer>(i));
    for (int i = 0; i < kKnown; ++i) {
      peers[i]->send(l.port, "hello");
      connections.push_back(co_await l.next("a known peer"));
      require(co_await receiveText(*connections.back()) == "hello", "a known peer's first datagram");
    }
    auto waiting = platform::concurrency::Task<std::string>::spawn(
        [connection = connections[0]]() -> awaitable<std::string> { co_return co_await receiveText(*connection); });
    co_await platform::concurrency::sleepFor(std::chrono::milliseconds(20));
    auto text = [](int peer, int round) { return std::to_string(peer) + ":" + std::to_string(round); };
    for (int round = 0; round < kRounds; ++round) {
      for (int i = 0; i < kKnown; ++i) peers[i]->send(l.port, text(i, round));
      if (round == kRounds / 2) peers[kKnown]->send(l.port, text(kKnown, 0));
    }
    require(co_await waiting.value() == text(0, 0), "the waiting receive did not get its peer's first datagram");
    connections.push_back(co_await l.next("the peer that arrived in the burst"));
    require(co_await receiveText(*connections.back()) == text(kKnown, 0), "the new peer's datagram");
    for (int i = 0; i < kKnown; ++i) {
      for (int round = i == 0 ? 1 : 0; round < kRounds; ++round)
        require(co_await receiveText(*connections[i]) == text(i, round),
                "peer " + std::to_string(i) + " lost or reordered datagram " + std::to_string(round));
    }
    require(l.hub->counters().delivered == kKnown * (kRounds + 1) + 1, "the hub delivered a datagram twice or lost one");
    for (auto& connection : connections) co_await connection->cancel();
    co_await l.listener->cancel();
  });
}
