#include "quarn-event-loop-backend/QuarnEventLoopChannelHandlers.hpp"

namespace quarn::eventloop {

namespace detail {

ConnectionInbound::ConnectionInbound(std::shared_ptr<QuarnEventLoopChannelConnection> connection)
    : connection_(std::move(connection)),
      operations_(std::make_shared<QuarnEventLoopAsyncOperationQueue>(
          connection_->executor(),
          QuarnEventLoopAsyncOperationQueue::InstantRead([connection = connection_](platform::foundation::Bytes data) {
            return connection->takeInboundData(std::move(data));
          }))) {}

void ConnectionInbound::read(Channel& channel, platform::foundation::Bytes data,
                             const std::function<void()>& stopReading) {
  if (overflowed_) return;
  const QuarnEventLoopAsyncOperationQueue::Bound bound{
      QuarnEventLoopChannelConnection::maximumQueuedReads,
      static_cast<std::size_t>(QuarnEventLoopChannelConnection::maximumQueuedReadBytes)};
  if (operations_->enqueueRead(std::move(data), bound)) return;
  auto connection = connection_;
  // The actor has fallen too far behind: read no more, and fail the
  // connection once what is queued has reached it.
  overflowed_ = true;
  stopReading();
  operations_->enqueue([connection] { return connection->handleInboundBufferingExceeded(); });
  channel.closeSoon();
}

void ConnectionInbound::inactive() {
  auto connection = connection_;
  operations_->enqueue([connection] { return connection->handleChannelInactive(); });
}

void ConnectionInbound::error(Channel& channel, std::exception_ptr error) {
  auto connection = connection_;
  operations_->enqueue([connection, error] { return connection->handleChannelError(error); });
  channel.closeSoon();
}

}  // namespace detail

void QuarnEventLoopStreamChannelHandler::channelRead(detail::StreamChannel& channel,
                                                     platform::foundation::Bytes data) {
  // The read is held until the reader takes it; with no room for another
  // one, the socket is left unread and TCP's window holds the sender back.
  const bool full = inbound_.connection()->holdRead(data.size());
  inbound_.read(channel, std::move(data), [&channel] { channel.stopReading(); });
  if (!full || !channel.isOpen()) return;
  channel.stopReading();
  inbound_.connection()->readingPaused(channel);
}

void QuarnEventLoopStreamChannelHandler::channelInactive(detail::StreamChannel&) { inbound_.inactive(); }

void QuarnEventLoopStreamChannelHandler::errorCaught(detail::StreamChannel& channel, std::exception_ptr error) {
  inbound_.error(channel, std::move(error));
}

void QuarnEventLoopConnectedDatagramHandler::channelRead(detail::DatagramChannel& channel,
                                                         const detail::SocketAddress&,
                                                         platform::foundation::Bytes datagram) {
  inbound_.read(channel, std::move(datagram), [] {});
}

void QuarnEventLoopConnectedDatagramHandler::channelInactive(detail::DatagramChannel&) { inbound_.inactive(); }

void QuarnEventLoopConnectedDatagramHandler::errorCaught(detail::DatagramChannel& channel,
                                                         std::exception_ptr error) {
  inbound_.error(channel, std::move(error));
}

}  // namespace quarn::eventloop
