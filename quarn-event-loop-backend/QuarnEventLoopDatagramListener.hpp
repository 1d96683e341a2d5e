// The UDP listener of the event-loop backend. It binds one socket on "::"
// (IPv4 peers arrive IPv4-mapped) and hands it to a QuarnEventLoopDatagramHub,
// which serves every peer over it: the first datagram from a new address
// makes a QuarnEventLoopSharedDatagramConnection that the listener hands out;
// later datagrams from that address go to the same connection.
//
// Bounds: at most 4,096 peers, 64 connections waiting untaken in the stream
// (the oldest is cancelled when a newer one pushes it out), and datagrams
// waiting between the socket and the hub (8,192 or 16 MiB; beyond that the
// socket's datagrams are dropped and counted). Cancelling the listener ends
// every virtual connection, since they share its socket.
//
//   auto listener = backend.makeListener(QuarnTransportKind::udp, configuration);
//   auto port = co_await listener->start(0);
//   auto incoming = co_await listener->makeConnectionStream();
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>

#include <boost/asio/awaitable.hpp>

#include "platform/concurrency/Runtime.hpp"
#include "quarn-event-loop-backend/QuarnEventLoopAsyncOperationQueue.hpp"
#include "quarn-event-loop-backend/QuarnEventLoopSharedDatagramConnection.hpp"
#include "quarn-event-loop-backend/detail/ReceivedDatagram.hpp"
#include "quarn-event-loop-backend/detail/SocketAddress.hpp"
#include "quarn-networking/QuarnNetworkListener.hpp"

namespace quarn::eventloop {

namespace detail {
class DatagramChannel;
class EventLoop;
}  // namespace detail

/// Datagram counts of a hub, for benchmarks and diagnostics.
struct QuarnEventLoopDatagramCounters {
  /// Datagrams handed to a virtual connection.
  std::uint64_t delivered = 0;
  /// Dropped by the hub: the queue from the socket was full, too many peers, or no usable address.
  std::uint64_t droppedByHub = 0;
  /// Dropped by the kernel: the socket's receive queue was full.
  std::uint64_t droppedByKernel = 0;
};

class QuarnEventLoopDatagramHub : public std::enable_shared_from_this<QuarnEventLoopDatagramHub> {
 public:
  static constexpr std::size_t maximumConnections = 4'096;
  /// Datagrams waiting between the socket and the hub.
  static constexpr QuarnEventLoopAsyncOperationQueue::Bound queueBound{8'192, 16'777'216};

  using ConnectionHandler =
      std::function<boost::asio::awaitable<void>(std::shared_ptr<networking::QuarnNetworkConnection>)>;

  /// At home on `home`: the loop of the socket it reads.
  explicit QuarnEventLoopDatagramHub(ConnectionHandler onConnection, const platform::concurrency::Executor& home =
                                                                         platform::concurrency::poolExecutor());

  /// The hub's strand, where its operations (and its socket queue) run.
  [[nodiscard]] const platform::concurrency::Strand& executor() const noexcept { return strand_; }
  /// The queue from the socket's handler to the hub, bounded by queueBound.
  [[nodiscard]] const std::shared_ptr<QuarnEventLoopAsyncOperationQueue>& socketQueue() const noexcept {
    return socketQueue_;
  }

  boost::asio::awaitable<void> attach(std::shared_ptr<detail::DatagramChannel> channel,
                                      networking::QuarnNetworkEndpoint localEndpoint);
  /// One datagram from `sender`; runs on the hub's strand (the socket queue calls it there).
  boost::asio::awaitable<void> handleDatagram(detail::SocketAddress sender, platform::foundation::Bytes datagram);
  /// Fails every virtual connection with `error` once; runs on the hub's strand.
  boost::asio::awaitable<void> fail(networking::QuarnNetworkError error);
  boost::asio::awaitable<void> close();
  boost::asio::awaitable<void> removeConnection(detail::SocketAddress address);

  /// Hands the datagrams at the head of `datagrams` that come from known
  /// peers to their connections at once, without the hop to the hub's
  /// strand, and returns how many it took: it stops at the first from a peer
  /// not known yet, leaving that one and those after it untouched. Each
  /// peer's datagrams go over together, in their order. The socket's handler
  /// calls it only while its queue to the hub is empty, so datagrams keep
  /// their order. Any thread.
  std::size_t deliverNow(std::span<detail::ReceivedDatagram> datagrams);
  /// Counts a datagram the socket queue refused. Any thread.
  void countQueueDrop() noexcept { droppedByHub_.fetch_add(1, std::memory_order_relaxed); }
  [[nodiscard]] QuarnEventLoopDatagramCounters counters() const;
  /// Peers now known.
  [[nodiscard]] boost::asio::awaitable<std::size_t> connectionCount();

 private:
  const ConnectionHandler onConnection_;
  platform::concurrency::Strand strand_;
  std::shared_ptr<QuarnEventLoopAsyncOperationQueue> socketQueue_;
  // On the strand only.
  std::shared_ptr<detail::DatagramChannel> channel_;
  std::optional<networking::QuarnNetworkEndpoint> localEndpoint_;
  // Changed on the strand only, under routeLock_; read there, or under the
  // lock by deliverNow.
  std::unordered_map<detail::SocketAddress, std::shared_ptr<QuarnEventLoopSharedDatagramConnection>> connections_;
  std::mutex routeLock_;
  std::optional<networking::QuarnNetworkError> terminalError_;
  // Any thread.
  std::atomic<std::uint64_t> delivered_{0};
  std::atomic<std::uint64_t> droppedByHub_{0};
  mutable std::mutex countersLock_;
  std::shared_ptr<detail::DatagramChannel> countedChannel_;
};

class QuarnEventLoopDatagramListener final : public networking::QuarnNetworkListener,
                                             public std::enable_shared_from_this<QuarnEventLoopDatagramListener> {
 public:
  static constexpr std::size_t connectionStreamLimit = 64;

  explicit QuarnEventLoopDatagramListener(detail::EventLoop& eventLoop);

  [[nodiscard]] networking::QuarnTransportKind transportKind() const override {
    return networking::QuarnTransportKind::udp;
  }
  [[nodiscard]] boost::asio::awaitable<std::uint16_t> start(std::uint16_t port) override;
  [[nodiscard]] boost::asio::awaitable<
      platform::concurrency::AsyncStream<std::shared_ptr<networking::QuarnNetworkConnection>>>
  makeConnectionStream() override;
  boost::asio::awaitable<void> cancel() override;

  [[nodiscard]] const std::shared_ptr<QuarnEventLoopDatagramHub>& hub() const noexcept { return hub_; }

 private:
  boost::asio::awaitable<std::uint16_t> startOnStrand(std::uint16_t port);
  boost::asio::awaitable<void> cancelOnStrand();
  void handleListenerChannelClosed();

  detail::EventLoop& eventLoop_;
  platform::concurrency::Strand strand_;
  platform::concurrency::AsyncStream<std::shared_ptr<networking::QuarnNetworkConnection>> connectionStream_;
  platform::concurrency::AsyncStream<std::shared_ptr<networking::QuarnNetworkConnection>>::Continuation
      connectionContinuation_;
  std::shared_ptr<QuarnEventLoopDatagramHub> hub_;
  // On the strand only.
  std::shared_ptr<detail::DatagramChannel> listenerChannel_;
  bool isStarting_ = false;
  bool isCancelled_ = false;
};

}  // namespace quarn::eventloop
