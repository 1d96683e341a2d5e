// The last handler of each channel that carries a QuarnEventLoopChannelConnection:
// the stream handler (TCP) and the connected-datagram handler (UDP with one
// peer). They run on the event-loop thread, keep no state of their own beyond
// their queue, and hand every read, inactivity and error to the connection
// through their QuarnEventLoopAsyncOperationQueue, in the channel's order.
// A TCP read arrives in a byte string of its own (the storage libuv read
// into); a datagram is copied once into one before it leaves the loop. A TCP channel stops reading while the connection
// holds as much as its queue allows (the connection's holdRead) and reads again once the reader has caught up. Reads
// waiting in the queue are also bounded like the connection's own queue; past the bound (a datagram reader that fell
// behind) the channel stops reading and the connection fails with the
// buffering error.
#pragma once

#include <memory>

#include "quarn-event-loop-backend/QuarnEventLoopAsyncOperationQueue.hpp"
#include "quarn-event-loop-backend/QuarnEventLoopChannelConnection.hpp"
#include "quarn-event-loop-backend/detail/Channel.hpp"

namespace quarn::eventloop {

namespace detail {

/// The inbound steps both handlers share.
class ConnectionInbound {
 public:
  explicit ConnectionInbound(std::shared_ptr<QuarnEventLoopChannelConnection> connection);
  void read(Channel& channel, platform::foundation::Bytes data, const std::function<void()>& stopReading);
  void inactive();
  void error(Channel& channel, std::exception_ptr error);
  [[nodiscard]] const std::shared_ptr<QuarnEventLoopAsyncOperationQueue>& operations() const noexcept {
    return operations_;
  }
  [[nodiscard]] const std::shared_ptr<QuarnEventLoopChannelConnection>& connection() const noexcept {
    return connection_;
  }

 private:
  std::shared_ptr<QuarnEventLoopChannelConnection> connection_;
  std::shared_ptr<QuarnEventLoopAsyncOperationQueue> operations_;
  bool overflowed_ = false;  // loop thread only
};

}  // namespace detail

class QuarnEventLoopStreamChannelHandler final : public detail::StreamChannel::Handler {
 public:
  explicit QuarnEventLoopStreamChannelHandler(std::shared_ptr<QuarnEventLoopChannelConnection> connection)
      : inbound_(std::move(connection)) {}
  void channelRead(detail::StreamChannel& channel, platform::foundation::Bytes data) override;
  void channelInactive(detail::StreamChannel& channel) override;
  void errorCaught(detail::StreamChannel& channel, std::exception_ptr error) override;
  [[nodiscard]] const std::shared_ptr<QuarnEventLoopAsyncOperationQueue>& operations() const noexcept {
    return inbound_.operations();
  }

 private:
  detail::ConnectionInbound inbound_;
};

class QuarnEventLoopConnectedDatagramHandler final : public detail::DatagramChannel::Handler {
 public:
  QuarnEventLoopConnectedDatagramHandler(std::shared_ptr<QuarnEventLoopChannelConnection> connection,
                                         detail::SocketAddress remoteAddress)
      : inbound_(std::move(connection)), remoteAddress_(remoteAddress) {}
  /// Every datagram is one call; the socket is connected, so only the peer's arrive.
  void channelRead(detail::DatagramChannel& channel, const detail::SocketAddress& sender,
                   platform::foundation::Bytes datagram) override;
  void channelInactive(detail::DatagramChannel& channel) override;
  void errorCaught(detail::DatagramChannel& channel, std::exception_ptr error) override;
  [[nodiscard]] const detail::SocketAddress& remoteAddress() const noexcept { return remoteAddress_; }

 private:
  detail::ConnectionInbound inbound_;
  detail::SocketAddress remoteAddress_;
};

}  // namespace quarn::eventloop
