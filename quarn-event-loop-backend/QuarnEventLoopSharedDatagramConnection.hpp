// One remote peer's virtual connection on a datagram listener's shared UDP
// socket: it sends through that socket to the peer's address and receives
// the datagrams the hub routes to it. Unread datagrams are bounded at 8,192
// and 16 MiB; past that the connection fails with "Datagram receive buffering
// exceeded its bounded capacity." (the datagram is dropped).
//
// Its state changes never suspend, so it is a lock-guarded object rather than
// a strand: the hub delivers synchronously, without a hop. Only the awaits of
// a send's write and of a cancel's hand-back to the hub suspend, outside the
// lock. Cancelling it removes the peer from the hub; the shared socket stays.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include <boost/asio/awaitable.hpp>

#include "platform/concurrency/OneShot.hpp"
#include "quarn-event-loop-backend/detail/SocketAddress.hpp"
#include "quarn-networking/QuarnNetworkConnection.hpp"

namespace quarn::eventloop {

namespace detail {
class DatagramChannel;
}

class QuarnEventLoopSharedDatagramConnection final
    : public networking::QuarnNetworkConnection,
      public std::enable_shared_from_this<QuarnEventLoopSharedDatagramConnection> {
 public:
  static constexpr std::size_t maximumQueuedDatagrams = 8'192;
  static constexpr std::int64_t maximumQueuedBytes = 16'777'216;

  /// Called with the peer's address when the connection is cancelled.
  using CancelCallback = std::function<boost::asio::awaitable<void>(detail::SocketAddress)>;

  QuarnEventLoopSharedDatagramConnection(networking::QuarnNetworkEndpoint remoteEndpoint,
                                         std::shared_ptr<detail::DatagramChannel> channel,
                                         detail::SocketAddress remoteAddress,
                                         networking::QuarnNetworkEndpoint localEndpoint, CancelCallback onCancel);

  [[nodiscard]] networking::QuarnTransportKind transportKind() const override {
    return networking::QuarnTransportKind::udp;
  }
  [[nodiscard]] networking::QuarnNetworkEndpoint remoteEndpoint() const override { return remoteEndpoint_; }
  [[nodiscard]] boost::asio::awaitable<std::optional<networking::QuarnNetworkEndpoint>> localEndpoint() override;
  [[nodiscard]] boost::asio::awaitable<std::optional<networking::QuarnNetworkPath>> currentPath() override;
  boost::asio::awaitable<void> start() override;
  boost::asio::awaitable<void> send(platform::foundation::Bytes data) override;
  /// One whole datagram; never the end-of-stream none.
  [[nodiscard]] boost::asio::awaitable<std::optional<platform::foundation::Bytes>> receive(
      std::int64_t maximumBytes) override;
  [[nodiscard]] boost::asio::awaitable<platform::concurrency::AsyncStream<networking::QuarnNetworkConnectionEvent>>
  makeEventStream() override;
  boost::asio::awaitable<void> cancel() override;
  /// The loop of the listener's socket.
  [[nodiscard]] platform::concurrency::Executor homeExecutor() const override;

  // For the hub.
  /// One datagram from the peer. Never blocks beyond the lock.
  void deliver(platform::foundation::Bytes datagram);
  /// Datagrams from the peer in their order, moved out, as that many
  /// deliver() calls would take them, under one lock and with at most one
  /// wake-up of a waiting receive.
  void deliver(std::span<platform::foundation::Bytes> datagrams);
  /// Ends the connection with `error` unless it already ended; queued datagrams stay readable.
  void fail(const networking::QuarnNetworkError& error);
  /// The listener closed: cancelled, queue discarded, a waiting receive gets
  /// cancelled "Datagram listener cancelled."; the cancel callback is not run.
  void closeByListener();
  [[nodiscard]] bool isCancelled() const;
  [[nodiscard]] const detail::SocketAddress& remoteAddress() const noexcept { return remoteAddress_; }

 private:
  using Continuation = platform::concurrency::AsyncStream<networking::QuarnNetworkConnectionEvent>::Continuation;
  struct ReceiveWaiter {
    std::int64_t maximumBytes;
    platform::concurrency::OneShot<std::optional<platform::foundation::Bytes>> continuation;
    std::uint64_t serial;
  };
  /// Under the lock: takes the waiter, the streams to end, marks the end.
  struct Ending {
    std::optional<ReceiveWaiter> waiter;
    std::map<std::uint64_t, Continuation> streams;
  };
  void failLocked(const networking::QuarnNetworkError& error, Ending& ending);
  /// Marks the connection cancelled and discards its queue; false when it already was.
  bool cancelLocked(Ending& ending);
  static void complete(Ending& ending, const networking::QuarnNetworkError& waiterError,
                       const networking::QuarnNetworkConnectionEvent& event);
  void failPendingReceive(std::uint64_t serial);
  [[nodiscard]] networking::QuarnNetworkPath syntheticPath() const;

  const networking::QuarnNetworkEndpoint remoteEndpoint_;
  const std::shared_ptr<detail::DatagramChannel> channel_;
  const detail::SocketAddress remoteAddress_;
  const networking::QuarnNetworkEndpoint localEndpointValue_;
  const CancelCallback onCancel_;

  mutable std::mutex lock_;
  std::deque<platform::foundation::Bytes> queuedDatagrams_;
  std::int64_t queuedBytes_ = 0;
  std::optional<ReceiveWaiter> receiveWaiter_;
  std::uint64_t nextSerial_ = 0;
  std::optional<networking::QuarnNetworkError> terminalError_;
  bool isCancelled_ = false;
  std::map<std::uint64_t, Continuation> eventContinuations_;
  bool didStart_ = false;
};

}  // namespace quarn::eventloop
