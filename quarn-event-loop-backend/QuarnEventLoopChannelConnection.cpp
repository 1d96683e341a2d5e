#include "quarn-event-loop-backend/QuarnEventLoopChannelConnection.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include "platform/concurrency/Actor.hpp"
#include "platform/concurrency/Cancellation.hpp"
#include "platform/network/SendBufferPool.hpp"
#include "quarn-event-loop-backend/QuarnEventLoopChannelHandlers.hpp"
#include "quarn-event-loop-backend/QuarnEventLoopConversions.hpp"
#include "quarn-event-loop-backend/detail/Channel.hpp"
#include "quarn-event-loop-backend/detail/EventLoop.hpp"
#include "quarn-event-loop-backend/detail/Resolver.hpp"

namespace quarn::eventloop {

using boost::asio::awaitable;
using networking::QuarnNetworkConnectionEvent;
using networking::QuarnNetworkEndpoint;
using networking::QuarnNetworkError;
using networking::QuarnNetworkErrorCode;
using networking::QuarnTransportKind;
using platform::concurrency::AsyncStream;
using platform::concurrency::BufferingPolicy;
using platform::concurrency::OneShot;
using platform::concurrency::runOn;
using platform::foundation::Bytes;

namespace {

QuarnNetworkError closedByPeer() { return {QuarnNetworkErrorCode::closed, "Connection closed by peer."}; }
QuarnNetworkError cancelledError() { return {QuarnNetworkErrorCode::cancelled, "Connection cancelled."}; }

}  // namespace

QuarnEventLoopChannelConnection::QuarnEventLoopChannelConnection(QuarnTransportKind transportKind,
                                                                 QuarnNetworkEndpoint remoteEndpoint,
                                                                 detail::EventLoop& eventLoop,
                                                                 std::optional<std::uint16_t> requiredLocalPort)
    : transportKind_(transportKind),
      remoteEndpoint_(std::move(remoteEndpoint)),
      eventLoop_(eventLoop),
      requiredLocalPort_(requiredLocalPort),
      // At home on its channel's loop: the channel's callbacks reach the
      // connection there without a thread hand-off.
      strand_(platform::concurrency::makeStrand(eventLoop.executor())),
      resolvedRemoteEndpoint_(remoteEndpoint_) {}

std::shared_ptr<QuarnEventLoopChannelConnection> QuarnEventLoopChannelConnection::makeOutgoing(
    QuarnTransportKind transportKind, QuarnNetworkEndpoint remoteEndpoint, detail::EventLoop& eventLoop,
    std::optional<std::uint16_t> requiredLocalPort) {
  return std::make_shared<QuarnEventLoopChannelConnection>(transportKind, std::move(remoteEndpoint), eventLoop,
                                                           requiredLocalPort);
}

std::shared_ptr<QuarnEventLoopChannelConnection> QuarnEventLoopChannelConnection::makeAccepted(
    std::shared_ptr<detail::StreamChannel> channel, QuarnNetworkEndpoint remoteEndpoint,
    std::optional<QuarnNetworkEndpoint> localEndpoint) {
  auto connection = std::make_shared<QuarnEventLoopChannelConnection>(QuarnTransportKind::tcp, remoteEndpoint,
                                                                      channel->eventLoop(), std::nullopt);
  connection->directStream_ = channel;
  connection->channel_ = std::move(channel);
  connection->localEndpointValue_ = std::move(localEndpoint);
  return connection;
}

// ---- Contract ------------------------------------------------------------------------------

awaitable<std::optional<QuarnNetworkEndpoint>> QuarnEventLoopChannelConnection::localEndpoint() {
  auto body = [self = shared_from_this()]() -> awaitable<std::optional<QuarnNetworkEndpoint>> {
    co_return self->localEndpointValue_;
  };
  co_return co_await runOn(strand_, std::move(body));
}

awaitable<std::optional<networking::QuarnNetworkPath>> QuarnEventLoopChannelConnection::currentPath() {
  auto body = [self = shared_from_this()]() -> awaitable<std::optional<networking::QuarnNetworkPath>> {
    if (!self->didPublishInitialPath_) co_return std::nullopt;
    co_return self->syntheticPath();
  };
  co_return co_await runOn(strand_, std::move(body));
}

awaitable<void> QuarnEventLoopChannelConnection::start() {
  co_await runOn(strand_, shared_from_this(), &QuarnEventLoopChannelConnection::startOnStrand);
}

awaitable<void> QuarnEventLoopChannelConnection::send(Bytes data) { return sendParts(Bytes(), std::move(data)); }

awaitable<void> QuarnEventLoopChannelConnection::sendWithHeader(Bytes header, Bytes data) {
  // A datagram is one buffer; a stream writes the two from their own.
  if (transportKind_ != QuarnTransportKind::tcp)
    return networking::QuarnNetworkConnection::sendWithHeader(std::move(header), std::move(data));
  return sendParts(std::move(header), std::move(data));
}

awaitable<void> QuarnEventLoopChannelConnection::sendParts(Bytes header, Bytes data) {
  // checkCancellation() in place: every send and receive passes here, and its frame costs an allocation.
  auto cancelState = co_await boost::asio::this_coro::cancellation_state;
  if (cancelState.cancelled() != boost::asio::cancellation_type::none) throw platform::foundation::CancellationError();
  // A datagram goes straight to the socket while the connection is open and
  // nothing is queued there; anything else (a full buffer, an error, the
  // end) takes the strand, which waits or reports it.
  std::shared_ptr<detail::DatagramChannel> direct;
  std::shared_ptr<detail::StreamChannel> stream;
  {
    std::lock_guard guard(directLock_);
    direct = directDatagram_;
    stream = directStream_;
  }
  if (direct && direct->trySendNow(data)) co_return;
  if (stream) {
    // The bytes the socket takes at once leave from here; what it cannot
    // take yet goes on through the loop, behind which later sends queue.
    auto outcome = stream->writeNow(header, data);
    if (outcome.complete) {
      // The socket has the bytes: the buffer serves this thread's next frame.
      platform::network::SendBufferPool::recycle(std::move(data));
      co_return;
    }
    if (outcome.rest) {
      std::exception_ptr failure;
      try {
        co_await outcome.rest->wait();
      } catch (...) {
        failure = std::current_exception();
      }
      if (!failure) co_return;
      auto report = [self = shared_from_this(), failure]() -> awaitable<void> {
        self->failWrite(failure);
        co_return;
      };
      co_await runOn(strand_, std::move(report));
      co_return;
    }
  }
  co_await runOn(strand_, shared_from_this(), &QuarnEventLoopChannelConnection::sendOnStrand, std::move(header),
                 std::move(data));
}

awaitable<std::optional<Bytes>> QuarnEventLoopChannelConnection::receive(std::int64_t maximumBytes) {
  if (maximumBytes < 1)
    throw QuarnNetworkError(QuarnNetworkErrorCode::invalidConfiguration, "Receive limit must be positive.");
  auto cancelState = co_await boost::asio::this_coro::cancellation_state;
  if (cancelState.cancelled() != boost::asio::cancellation_type::none) throw platform::foundation::CancellationError();
  co_return co_await runOn(strand_, shared_from_this(), &QuarnEventLoopChannelConnection::receiveOnStrand,
                           maximumBytes);
}

awaitable<AsyncStream<QuarnNetworkConnectionEvent>> QuarnEventLoopChannelConnection::makeEventStream() {
  auto body = [self = shared_from_this()]() -> awaitable<AsyncStream<QuarnNetworkConnectionEvent>> {
    co_return self->makeEventStreamOnStrand();
  };
  co_return co_await runOn(strand_, std::move(body));
}

awaitable<void> QuarnEventLoopChannelConnection::cancel() {
  co_await runOn(strand_, shared_from_this(), &QuarnEventLoopChannelConnection::cancelOnStrand);
}

awaitable<std::optional<detail::SocketOptionValues>> QuarnEventLoopChannelConnection::socketOptions() {
  auto body = [self = shared_from_this()]() -> awaitable<std::shared_ptr<detail::Channel>> { co_return self->channel_; };
  auto channel = co_await runOn(strand_, std::move(body));
  if (!channel) co_return std::nullopt;
  co_return co_await channel->socketOptions();
}

awaitable<std::pair<std::size_t, std::int64_t>> QuarnEventLoopChannelConnection::queuedReadCounts() {
  auto body = [self = shared_from_this()]() -> awaitable<std::pair<std::size_t, std::int64_t>> {
    co_return std::make_pair(self->queuedReads_.size(), self->queuedReadBytes_);
  };
  co_return co_await runOn(strand_, std::move(body));
}

awaitable<std::uint64_t> QuarnEventLoopChannelConnection::reportedDatagramErrors() {
  auto body = [self = shared_from_this()]() -> awaitable<std::shared_ptr<detail::Channel>> { co_return self->channel_; };
  auto datagram = std::dynamic_pointer_cast<detail::DatagramChannel>(co_await runOn(strand_, std::move(body)));
  co_return datagram ? datagram->reportedErrors() : 0;
}

void QuarnEventLoopChannelConnection::recycleReceivedBytes(Bytes bytes) {
  std::shared_ptr<detail::StreamChannel> stream;
  {
    std::lock_guard guard(directLock_);
    stream = directStream_;
  }
  if (stream) stream->recycleReadBuffer(std::move(bytes));
}

platform::concurrency::Executor QuarnEventLoopChannelConnection::homeExecutor() const { return eventLoop_.executor(); }

// ---- On the strand -------------------------------------------------------------------------

awaitable<void> QuarnEventLoopChannelConnection::startOnStrand() {
  if (auto error = terminalError()) throw *error;
  if (channel_) {
    takeEndpointsFromChannel();
    if (!didPublishInitialPath_) {
      didPublishInitialPath_ = true;
      publish(QuarnNetworkConnectionEvent::makePath(syntheticPath()));
    }
    co_return;
  }
  if (!startTask_.isValid()) {
    auto open = [self = shared_from_this()]() { return self->openChannel(); };
    startTask_ = platform::concurrency::Task<std::shared_ptr<detail::Channel>>::spawn(strand_, std::move(open));
  }
  auto task = startTask_;
  std::shared_ptr<detail::Channel> channel;
  std::exception_ptr failure;
  try {
    channel = co_await task.value();
  } catch (...) {
    failure = std::current_exception();
  }
  if (startTask_ == task) startTask_ = {};
  if (failure) {
    if (auto error = terminalError()) throw *error;
    auto mapped = mapError(failure);
    finish({Terminal::failed, mapped});
    throw mapped;
  }
  // The peer may send its bytes and close before this start is back on the
  // strand. The connection did open then, and what the peer sent waits for
  // receive, followed by the end; only a cancel or a failure fails the start.
  const bool closedInOrder = terminalState_ && terminalState_->kind == Terminal::orderlyClose;
  if (terminalState_ && !closedInOrder) {
    if (channel != channel_) co_await channel->close();
    throw *terminalError();
  }
  channel_ = channel;
  if (closedInOrder) {
    // The end already took the direct paths away: sends report the close.
  } else if (auto datagram = std::dynamic_pointer_cast<detail::DatagramChannel>(channel)) {
    std::lock_guard guard(directLock_);
    directDatagram_ = std::move(datagram);
  } else if (auto stream = std::dynamic_pointer_cast<detail::StreamChannel>(channel)) {
    std::lock_guard guard(directLock_);
    directStream_ = std::move(stream);
  }
  takeEndpointsFromChannel();
  if (!didPublishInitialPath_) {
    didPublishInitialPath_ = true;
    publish(QuarnNetworkConnectionEvent::makePath(syntheticPath()));
  }
}

awaitable<std::shared_ptr<detail::Channel>> QuarnEventLoopChannelConnection::openChannel() {
  auto hostPort = remoteEndpoint_.hostPort();
  if (!hostPort)
    throw QuarnNetworkError(QuarnNetworkErrorCode::invalidConfiguration, "A resolved host/port endpoint is required.");
  if (transportKind_ == QuarnTransportKind::quic)
    throw QuarnNetworkError(QuarnNetworkErrorCode::unsupported, "QUIC is unavailable.");
  auto remote = co_await detail::resolve(eventLoop_, hostPort->host.rawValue, hostPort->port);
  bool ipv6 = remote.isIPv6();
  auto self = shared_from_this();
  if (transportKind_ == QuarnTransportKind::tcp) {
    std::optional<detail::SocketAddress> local;
    if (requiredLocalPort_) local = detail::SocketAddress::wildcard(ipv6, *requiredLocalPort_);
    auto handler = std::make_shared<QuarnEventLoopStreamChannelHandler>(self);
    auto channel = co_await detail::StreamChannel::connect(
        eventLoop_, remote, local, std::chrono::duration_cast<std::chrono::milliseconds>(connectTimeout), handler);
    co_return channel;
  }
  auto local = detail::SocketAddress::wildcard(ipv6, requiredLocalPort_.value_or(0));
  auto handler = std::make_shared<QuarnEventLoopConnectedDatagramHandler>(self, remote);
  auto channel = co_await detail::DatagramChannel::bind(eventLoop_, local, {.reuseAddress = true, .receiveMany = false},
                                                        handler);
  std::exception_ptr failure;
  try {
    co_await channel->connect(remote);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    co_await channel->close();
    std::rethrow_exception(failure);
  }
  channel->startReading();
  co_return channel;
}

awaitable<void> QuarnEventLoopChannelConnection::sendOnStrand(Bytes header, Bytes data) {
  auto cancelState = co_await boost::asio::this_coro::cancellation_state;
  if (cancelState.cancelled() != boost::asio::cancellation_type::none) throw platform::foundation::CancellationError();
  if (!channel_ || terminalState_) {
    if (auto error = terminalError()) throw *error;
    throw QuarnNetworkError(QuarnNetworkErrorCode::closed, "Connection is not ready.");
  }
  auto channel = channel_;
  std::exception_ptr failure;
  try {
    if (auto stream = std::dynamic_pointer_cast<detail::StreamChannel>(channel)) {
      co_await stream->writeAndFlush(std::move(header), std::move(data));
    } else {
      co_await channel->writeAndFlush(std::move(data));  // a datagram: never with a header
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  failWrite(failure);
}

void QuarnEventLoopChannelConnection::failWrite(std::exception_ptr failure) {
  auto mapped = mapError(failure);
  finish({Terminal::failed, mapped});
  throw mapped;
}

awaitable<std::optional<Bytes>> QuarnEventLoopChannelConnection::receiveOnStrand(std::int64_t maximumBytes) {
  auto cancelState = co_await boost::asio::this_coro::cancellation_state;
  if (cancelState.cancelled() != boost::asio::cancellation_type::none) throw platform::foundation::CancellationError();
  if (!queuedReads_.empty()) co_return dequeueQueuedRead(maximumBytes);
  if (terminalState_) {
    switch (terminalState_->kind) {
      case Terminal::orderlyClose:
        co_return std::nullopt;
      case Terminal::cancelled:
        throw cancelledError();
      case Terminal::failed:
        throw *terminalState_->error;
    }
  }
  if (receiveWaiter_)
    throw QuarnNetworkError(QuarnNetworkErrorCode::invalidConfiguration,
                            "Concurrent receives on one Quarn network connection are not supported.");
  OneShot<std::optional<Bytes>> continuation;
  auto serial = ++nextWaiterSerial_;
  receiveWaiter_ = ReceiveWaiter{maximumBytes, continuation, serial};
  std::weak_ptr<QuarnEventLoopChannelConnection> weak = shared_from_this();
  auto onCancel = [weak, serial] {
    auto self = weak.lock();
    if (!self) return;
    auto take = [self, serial]() -> awaitable<void> {
      if (self->receiveWaiter_ && self->receiveWaiter_->serial == serial) {
        auto waiter = std::move(*self->receiveWaiter_);
        self->receiveWaiter_.reset();
        waiter.continuation.resumeThrowing(platform::foundation::CancellationError());
      }
      co_return;
    };
    platform::concurrency::spawnDetached(self->strand_, std::move(take));
  };
  co_return co_await continuation.wait(std::move(onCancel));
}

AsyncStream<QuarnNetworkConnectionEvent> QuarnEventLoopChannelConnection::makeEventStreamOnStrand() {
  auto [stream, continuation] =
      AsyncStream<QuarnNetworkConnectionEvent>::makeStream(BufferingPolicy::bufferingNewest(eventStreamBufferLimit));
  auto key = ++nextStreamKey_;
  if (didPublishInitialPath_) continuation.yield(QuarnNetworkConnectionEvent::makePath(syntheticPath()));
  if (terminalState_) {
    continuation.yield(terminalEvent());
    continuation.finish();
    return stream;
  }
  eventContinuations_.emplace(key, continuation);
  std::weak_ptr<QuarnEventLoopChannelConnection> weak = shared_from_this();
  continuation.setOnTermination([weak, key](platform::concurrency::StreamTermination) {
    auto self = weak.lock();
    if (!self) return;
    auto remove = [self, key]() -> awaitable<void> {
      self->eventContinuations_.erase(key);
      co_return;
    };
    platform::concurrency::spawnDetached(self->strand_, std::move(remove));
  });
  return stream;
}

awaitable<void> QuarnEventLoopChannelConnection::cancelOnStrand() {
  queuedReads_.clear();
  queuedReadBytes_ = 0;
  if (!terminalState_) finish({Terminal::cancelled, std::nullopt});
  if (startTask_.isValid()) {
    startTask_.cancel();
    startTask_ = {};
  }
  if (channel_) co_await channel_->close();
}

std::function<awaitable<void>()> QuarnEventLoopChannelConnection::takeInboundData(Bytes data) {
  if (terminalState_) return {};
  if (receiveWaiter_) {
    auto waiter = std::move(*receiveWaiter_);
    receiveWaiter_.reset();
    try {
      waiter.continuation.resume(handOut(std::move(data), waiter.maximumBytes));
    } catch (...) {
      waiter.continuation.resumeThrowing(std::current_exception());
    }
    return {};
  }
  auto size = static_cast<std::int64_t>(data.size());
  // A TCP channel stops reading before these bounds are reached (holdRead),
  // so only a datagram connection's reader can pass them.
  if (queuedReadBytes_ + size <= maximumQueuedReadBytes && queuedReads_.size() < maximumQueuedReads) {
    queuedReads_.push_back(std::move(data));
    queuedReadBytes_ += size;
    return {};
  }
  return [self = shared_from_this()] { return self->failForBuffering(); };
}

awaitable<void> QuarnEventLoopChannelConnection::handleInboundBufferingExceeded() {
  if (terminalState_) co_return;
  co_await failForBuffering();
}

awaitable<void> QuarnEventLoopChannelConnection::failForBuffering() {
  finish({Terminal::failed, QuarnNetworkError(QuarnNetworkErrorCode::other,
                                               "Event-loop receive buffering exceeded its bounded capacity.")});
  if (channel_) co_await channel_->close();
}

awaitable<void> QuarnEventLoopChannelConnection::handleChannelInactive() {
  if (!terminalState_) finish({Terminal::orderlyClose, std::nullopt});
  co_return;
}

awaitable<void> QuarnEventLoopChannelConnection::handleChannelError(std::exception_ptr error) {
  if (!terminalState_) finish({Terminal::failed, mapError(error)});
  co_return;
}

// ---- Helpers -------------------------------------------------------------------------------

std::optional<Bytes> QuarnEventLoopChannelConnection::dequeueQueuedRead(std::int64_t maximumBytes) {
  Bytes first = std::move(queuedReads_.front());
  queuedReads_.pop_front();
  queuedReadBytes_ -= static_cast<std::int64_t>(first.size());
  return handOut(std::move(first), maximumBytes);
}

std::optional<Bytes> QuarnEventLoopChannelConnection::handOut(Bytes data, std::int64_t maximumBytes) {
  if (transportKind_ != QuarnTransportKind::tcp) return boundedDelivery(std::move(data), maximumBytes);
  const auto size = data.size();
  auto delivered = boundedDelivery(std::move(data), maximumBytes);
  // A split chunk's rest is back at the front of the queue, still held.
  const auto taken = delivered ? delivered->size() : size;
  releaseRead(taken, taken == size ? 1 : 0);
  return delivered;
}

bool QuarnEventLoopChannelConnection::hasRoomToRead(std::int64_t bytes, std::int64_t chunks) {
  // Room for one more read of the largest size within the read-ahead.
  return bytes + static_cast<std::int64_t>(detail::StreamChannel::maximumStreamReadBytes) <= readAheadBytes &&
         chunks + 1 <= static_cast<std::int64_t>(maximumQueuedReads);
}

bool QuarnEventLoopChannelConnection::mayResumeReading(std::int64_t bytes, std::int64_t chunks) {
  return bytes <= readAheadBytes / 2 && chunks <= static_cast<std::int64_t>(maximumQueuedReads / 2);
}

bool QuarnEventLoopChannelConnection::holdRead(std::size_t bytes) {
  const auto held = heldReadBytes_.fetch_add(static_cast<std::int64_t>(bytes)) + static_cast<std::int64_t>(bytes);
  const auto chunks = heldReadChunks_.fetch_add(1) + 1;
  return !hasRoomToRead(held, chunks);
}

void QuarnEventLoopChannelConnection::readingPaused(detail::StreamChannel& channel) {
  {
    std::lock_guard guard(directLock_);
    pausedChannel_ = std::static_pointer_cast<detail::StreamChannel>(channel.shared_from_this());
  }
  readingPaused_.store(true);
  // The reader may have taken what was held between holdRead and the pause.
  if (mayResumeReading(heldReadBytes_.load(), heldReadChunks_.load()) && readingPaused_.exchange(false)) {
    channel.resumeReading();
  }
}

void QuarnEventLoopChannelConnection::releaseRead(std::size_t bytes, std::size_t chunks) {
  const auto held = heldReadBytes_.fetch_sub(static_cast<std::int64_t>(bytes)) - static_cast<std::int64_t>(bytes);
  const auto left = heldReadChunks_.fetch_sub(static_cast<std::int64_t>(chunks)) - static_cast<std::int64_t>(chunks);
  if (!readingPaused_.load() || !mayResumeReading(held, left)) return;
  if (!readingPaused_.exchange(false)) return;
  std::shared_ptr<detail::StreamChannel> channel;
  {
    std::lock_guard guard(directLock_);
    channel = pausedChannel_.lock();
  }
  if (channel) channel->resumeReading();
}

std::optional<Bytes> QuarnEventLoopChannelConnection::boundedDelivery(Bytes data, std::int64_t maximumBytes) {
  if (static_cast<std::int64_t>(data.size()) <= maximumBytes) return data;
  if (transportKind_ != QuarnTransportKind::tcp)
    throw QuarnNetworkError(QuarnNetworkErrorCode::other,
                            "Received datagram exceeds the caller's bounded receive size.");
  auto cut = static_cast<std::size_t>(maximumBytes);
  Bytes rest(data.begin() + static_cast<std::ptrdiff_t>(cut), data.end());
  data.resize(cut);
  queuedReadBytes_ += static_cast<std::int64_t>(rest.size());
  queuedReads_.push_front(std::move(rest));
  return data;
}

void QuarnEventLoopChannelConnection::finish(TerminalState state) {
  if (terminalState_) return;
  terminalState_ = std::move(state);
  {
    std::lock_guard guard(directLock_);
    directDatagram_.reset();
    directStream_.reset();
  }
  if (receiveWaiter_) {
    auto waiter = std::move(*receiveWaiter_);
    receiveWaiter_.reset();
    switch (terminalState_->kind) {
      case Terminal::orderlyClose:
        waiter.continuation.resume(std::nullopt);
        break;
      case Terminal::cancelled:
        waiter.continuation.resumeThrowing(cancelledError());
        break;
      case Terminal::failed:
        waiter.continuation.resumeThrowing(*terminalState_->error);
        break;
    }
  }
  auto event = terminalEvent();
  auto continuations = std::move(eventContinuations_);
  eventContinuations_.clear();
  for (auto& [key, continuation] : continuations) {
    continuation.yield(event);
    continuation.finish();
  }
}

std::optional<QuarnNetworkError> QuarnEventLoopChannelConnection::terminalError() const {
  if (!terminalState_) return std::nullopt;
  switch (terminalState_->kind) {
    case Terminal::orderlyClose:
      return closedByPeer();
    case Terminal::cancelled:
      return cancelledError();
    case Terminal::failed:
      return terminalState_->error;
  }
  return std::nullopt;
}

QuarnNetworkConnectionEvent QuarnEventLoopChannelConnection::terminalEvent() const {
  if (terminalState_->kind == Terminal::cancelled) return QuarnNetworkConnectionEvent::makeCancelled();
  return QuarnNetworkConnectionEvent::makeFailed(*terminalError());
}

void QuarnEventLoopChannelConnection::publish(const QuarnNetworkConnectionEvent& event) {
  for (auto& [key, continuation] : eventContinuations_) continuation.yield(event);
}

void QuarnEventLoopChannelConnection::takeEndpointsFromChannel() {
  localEndpointValue_ = makeEndpoint(channel_->localAddress());
  resolvedRemoteEndpoint_ = makeEndpoint(channel_->remoteAddress()).value_or(remoteEndpoint_);
}

networking::QuarnNetworkPath QuarnEventLoopChannelConnection::syntheticPath() const {
  return makeSyntheticPath(localEndpointValue_, resolvedRemoteEndpoint_);
}

}  // namespace quarn::eventloop
