// The TCP listener of the event-loop backend. It listens on "::" with
// IPV6_V6ONLY 0 (IPv4 peers arrive as "::ffff:a.b.c.d"), SO_REUSEADDR 1 and
// a backlog of 256, spreads accepted sockets over the loop group, and hands
// each out, wrapped in a QuarnEventLoopChannelConnection, through the
// connection stream. At most 64 accepted connections wait untaken; a newer
// one pushes out and cancels the oldest. Cancelling the listener leaves the
// connections already handed out alone.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "platform/concurrency/Runtime.hpp"
#include "quarn-networking/QuarnNetworkListener.hpp"

namespace quarn::eventloop {

namespace detail {
class EventLoopGroup;
class ListeningChannel;
class StreamChannel;
}  // namespace detail

class QuarnEventLoopChannelConnection;

class QuarnEventLoopStreamListener final : public networking::QuarnNetworkListener,
                                           public std::enable_shared_from_this<QuarnEventLoopStreamListener> {
 public:
  static constexpr int acceptBacklog = 256;
  static constexpr std::size_t connectionStreamLimit = 64;

  explicit QuarnEventLoopStreamListener(detail::EventLoopGroup& eventLoopGroup);

  [[nodiscard]] networking::QuarnTransportKind transportKind() const override {
    return networking::QuarnTransportKind::tcp;
  }
  [[nodiscard]] boost::asio::awaitable<std::uint16_t> start(std::uint16_t port) override;
  [[nodiscard]] boost::asio::awaitable<
      platform::concurrency::AsyncStream<std::shared_ptr<networking::QuarnNetworkConnection>>>
  makeConnectionStream() override;
  boost::asio::awaitable<void> cancel() override;

  /// How many accepted connections have been handed over to the connection
  /// stream so far (a pushed-out one included). Accepted sockets are spread
  /// over the group's loops, so this is how a caller knows that one has
  /// arrived before the next is accepted. Any thread.
  [[nodiscard]] std::size_t handedOverConnectionCount() const { return handedOver_.load(); }

 private:
  boost::asio::awaitable<std::uint16_t> startOnStrand(std::uint16_t port);
  boost::asio::awaitable<void> cancelOnStrand();
  /// On the accepted channel's loop thread; false refuses the socket.
  bool configureAcceptedChannel(const std::shared_ptr<detail::StreamChannel>& channel);
  boost::asio::awaitable<void> deliverAcceptedConnection(std::shared_ptr<QuarnEventLoopChannelConnection> connection);
  void handleListenerChannelClosed();

  detail::EventLoopGroup& eventLoopGroup_;
  platform::concurrency::Strand strand_;
  platform::concurrency::AsyncStream<std::shared_ptr<networking::QuarnNetworkConnection>> connectionStream_;
  platform::concurrency::AsyncStream<std::shared_ptr<networking::QuarnNetworkConnection>>::Continuation
      connectionContinuation_;
  // On the strand only.
  std::shared_ptr<detail::ListeningChannel> listenerChannel_;
  bool isStarting_ = false;
  bool isCancelled_ = false;
  std::atomic<std::size_t> handedOver_{0};
};

}  // namespace quarn::eventloop
