#include "quarn-event-loop-backend/QuarnEventLoopStreamListener.hpp"

#include "platform/concurrency/Actor.hpp"
#include "quarn-event-loop-backend/QuarnEventLoopChannelConnection.hpp"
#include "quarn-event-loop-backend/QuarnEventLoopChannelHandlers.hpp"
#include "quarn-event-loop-backend/QuarnEventLoopConversions.hpp"
#include "quarn-event-loop-backend/detail/Channel.hpp"

namespace quarn::eventloop {

using boost::asio::awaitable;
using networking::QuarnNetworkConnection;
using networking::QuarnNetworkError;
using networking::QuarnNetworkErrorCode;
using platform::concurrency::AsyncStream;
using platform::concurrency::BufferingPolicy;
using platform::concurrency::runOn;

QuarnEventLoopStreamListener::QuarnEventLoopStreamListener(detail::EventLoopGroup& eventLoopGroup)
    : eventLoopGroup_(eventLoopGroup), strand_(platform::concurrency::makeStrand()) {
  auto [stream, continuation] = AsyncStream<std::shared_ptr<QuarnNetworkConnection>>::makeStream(
      BufferingPolicy::bufferingNewest(connectionStreamLimit));
  connectionStream_ = std::move(stream);
  connectionContinuation_ = continuation;
}

awaitable<std::uint16_t> QuarnEventLoopStreamListener::start(std::uint16_t port) {
  return runOn(strand_, shared_from_this(), &QuarnEventLoopStreamListener::startOnStrand, port);
}

awaitable<std::uint16_t> QuarnEventLoopStreamListener::startOnStrand(std::uint16_t port) {
  if (listenerChannel_ || isStarting_ || isCancelled_)
    throw QuarnNetworkError(QuarnNetworkErrorCode::invalidConfiguration,
                            "Event-loop stream listener has already started or was cancelled.");
  isStarting_ = true;
  std::exception_ptr failure;
  std::uint16_t bound = 0;
  try {
    // The initializer holds the listener until the listening channel closes.
    auto self = shared_from_this();
    auto initializer = [self](const std::shared_ptr<detail::StreamChannel>& channel) {
      return self->configureAcceptedChannel(channel);
    };
    auto channel = co_await detail::ListeningChannel::bind(eventLoopGroup_.local(), eventLoopGroup_, port,
                                                           acceptBacklog, std::move(initializer));
    if (isCancelled_) {
      co_await channel->close();
      throw QuarnNetworkError(QuarnNetworkErrorCode::cancelled, "Stream listener cancelled while starting.");
    }
    listenerChannel_ = channel;
    isStarting_ = false;
    std::weak_ptr<QuarnEventLoopStreamListener> weak = self;
    channel->onClosed([weak] {
      auto listener = weak.lock();
      if (!listener) return;
      auto closed = [listener]() -> awaitable<void> {
        listener->handleListenerChannelClosed();
        co_return;
      };
      platform::concurrency::spawnDetached(listener->strand_, std::move(closed));
    });
    auto local = channel->localAddress();
    if (!local || !local->port()) {
      co_await channel->close();
      throw QuarnNetworkError(QuarnNetworkErrorCode::other, "Bound stream listener has no valid port.");
    }
    bound = *local->port();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    isStarting_ = false;
    listenerChannel_.reset();
    throw mapError(failure);
  }
  co_return bound;
}

bool QuarnEventLoopStreamListener::configureAcceptedChannel(const std::shared_ptr<detail::StreamChannel>& channel) {
  auto remote = makeEndpoint(channel->remoteAddress());
  if (!remote) return false;  // "Accepted stream has no representable remote endpoint."
  auto local = makeEndpoint(channel->localAddress());
  auto connection = QuarnEventLoopChannelConnection::makeAccepted(channel, *remote, local);
  channel->startReading(std::make_shared<QuarnEventLoopStreamChannelHandler>(connection));
  auto deliver = [self = shared_from_this(), connection]() { return self->deliverAcceptedConnection(connection); };
  platform::concurrency::spawnDetached(strand_, std::move(deliver));
  return true;
}

awaitable<void> QuarnEventLoopStreamListener::deliverAcceptedConnection(
    std::shared_ptr<QuarnEventLoopChannelConnection> connection) {
  if (isCancelled_) {
    co_await connection->cancel();
    co_return;
  }
  auto outcome = connectionContinuation_.yieldReportingDropped(connection);
  handedOver_.fetch_add(1);
  if (outcome.result == platform::concurrency::YieldResult::dropped && outcome.dropped) {
    co_await (*outcome.dropped)->cancel();
  } else if (outcome.result == platform::concurrency::YieldResult::terminated) {
    co_await connection->cancel();
  }
}

void QuarnEventLoopStreamListener::handleListenerChannelClosed() {
  listenerChannel_.reset();
  if (!isCancelled_) {
    isCancelled_ = true;
    connectionContinuation_.finish();
  }
}

awaitable<AsyncStream<std::shared_ptr<QuarnNetworkConnection>>> QuarnEventLoopStreamListener::makeConnectionStream() {
  co_return connectionStream_;
}

awaitable<void> QuarnEventLoopStreamListener::cancel() {
  return runOn(strand_, shared_from_this(), &QuarnEventLoopStreamListener::cancelOnStrand);
}

awaitable<void> QuarnEventLoopStreamListener::cancelOnStrand() {
  if (isCancelled_) co_return;
  isCancelled_ = true;
  connectionContinuation_.finish();
  if (auto channel = listenerChannel_) {
    co_await channel->close();
    listenerChannel_.reset();
  }
}

}  // namespace quarn::eventloop
