// The handler on a datagram listener's socket. On the event-loop thread it
// passes every datagram, error and inactivity of the socket to the hub,
// through its operation queue and so in the socket's order. Datagrams that
// would pass the queue's bound are dropped and counted by the hub.
#pragma once

#include <memory>

#include "quarn-event-loop-backend/QuarnEventLoopAsyncOperationQueue.hpp"
#include "quarn-event-loop-backend/QuarnEventLoopDatagramListener.hpp"
#include "quarn-event-loop-backend/detail/Channel.hpp"

namespace quarn::eventloop {

class QuarnEventLoopDatagramDemultiplexer final : public detail::DatagramChannel::Handler {
 public:
  explicit QuarnEventLoopDatagramDemultiplexer(std::shared_ptr<QuarnEventLoopDatagramHub> hub);

  void channelRead(detail::DatagramChannel& channel, const detail::SocketAddress& sender,
                   platform::foundation::Bytes datagram) override;
  void channelReadBatch(detail::DatagramChannel& channel, std::span<detail::ReceivedDatagram> datagrams) override;
  /// Fails the hub with the mapped error, then closes the socket.
  void errorCaught(detail::DatagramChannel& channel, std::exception_ptr error) override;
  /// Fails the hub with closed "Datagram listener closed.".
  void channelInactive(detail::DatagramChannel& channel) override;

  [[nodiscard]] const std::shared_ptr<QuarnEventLoopAsyncOperationQueue>& operations() const noexcept {
    return operations_;
  }

 private:
  std::shared_ptr<QuarnEventLoopDatagramHub> hub_;
  std::shared_ptr<QuarnEventLoopAsyncOperationQueue> operations_;
};

}  // namespace quarn::eventloop
