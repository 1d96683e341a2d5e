#include "quarn-event-loop-backend/QuarnEventLoopSharedDatagramConnection.hpp"

#include <boost/asio/this_coro.hpp>

#include "platform/concurrency/Cancellation.hpp"
#include "quarn-event-loop-backend/QuarnEventLoopConversions.hpp"
#include "quarn-event-loop-backend/detail/Channel.hpp"

namespace quarn::eventloop {

using boost::asio::awaitable;
using networking::QuarnNetworkConnectionEvent;
using networking::QuarnNetworkEndpoint;
using networking::QuarnNetworkError;
using networking::QuarnNetworkErrorCode;
using platform::concurrency::AsyncStream;
using platform::concurrency::BufferingPolicy;
using platform::concurrency::OneShot;
using platform::foundation::Bytes;

namespace {
QuarnNetworkError connectionCancelled() {
  return {QuarnNetworkErrorCode::cancelled, "Datagram connection cancelled."};
}
}  // namespace

QuarnEventLoopSharedDatagramConnection::QuarnEventLoopSharedDatagramConnection(
    QuarnNetworkEndpoint remoteEndpoint, std::shared_ptr<detail::DatagramChannel> channel,
    detail::SocketAddress remoteAddress, QuarnNetworkEndpoint localEndpoint, CancelCallback onCancel)
    : remoteEndpoint_(std::move(remoteEndpoint)),
      channel_(std::move(channel)),
      remoteAddress_(remoteAddress),
      localEndpointValue_(std::move(localEndpoint)),
      onCancel_(std::move(onCancel)) {}

platform::concurrency::Executor QuarnEventLoopSharedDatagramConnection::homeExecutor() const {
  return channel_->eventLoop().executor();
}

awaitable<std::optional<QuarnNetworkEndpoint>> QuarnEventLoopSharedDatagramConnection::localEndpoint() {
  co_return localEndpointValue_;
}

awaitable<std::optional<networking::QuarnNetworkPath>> QuarnEventLoopSharedDatagramConnection::currentPath() {
  std::lock_guard guard(lock_);
  if (!didStart_) co_return std::nullopt;
  co_return syntheticPath();
}

networking::QuarnNetworkPath QuarnEventLoopSharedDatagramConnection::syntheticPath() const {
  return makeSyntheticPath(localEndpointValue_, remoteEndpoint_);
}

awaitable<void> QuarnEventLoopSharedDatagramConnection::start() {
  std::lock_guard guard(lock_);
  if (terminalError_) throw *terminalError_;
  if (isCancelled_) throw connectionCancelled();
  if (didStart_) co_return;
  didStart_ = true;
  auto event = QuarnNetworkConnectionEvent::makePath(syntheticPath());
  for (auto& [key, continuation] : eventContinuations_) continuation.yield(event);
}

awaitable<void> QuarnEventLoopSharedDatagramConnection::send(Bytes data) {
  co_await platform::concurrency::checkCancellation();
  {
    std::lock_guard guard(lock_);
    if (terminalError_) throw *terminalError_;
    if (isCancelled_) throw connectionCancelled();
  }
  // Straight to the shared socket when it can take the datagram now; the
  // loop waits for room or reports the error otherwise.
  if (channel_->trySendNow(data, &remoteAddress_)) co_return;
  std::exception_ptr failure;
  try {
    co_await channel_->writeEnvelope(remoteAddress_, std::move(data));
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  auto mapped = mapError(failure);
  fail(mapped);
  throw mapped;
}

awaitable<std::optional<Bytes>> QuarnEventLoopSharedDatagramConnection::receive(std::int64_t maximumBytes) {
  if (maximumBytes < 1)
    throw QuarnNetworkError(QuarnNetworkErrorCode::invalidConfiguration, "Receive limit must be positive.");
  // checkCancellation() in place: a reader takes every datagram through
  // here, and its two coroutine frames cost more than the rest of a queued take.
  auto cancelState = co_await boost::asio::this_coro::cancellation_state;
  if (cancelState.cancelled() != boost::asio::cancellation_type::none) throw platform::foundation::CancellationError();
  std::optional<OneShot<std::optional<Bytes>>> continuation;
  std::uint64_t serial = 0;
  {
    std::lock_guard guard(lock_);
    if (!queuedDatagrams_.empty()) {
      Bytes datagram = std::move(queuedDatagrams_.front());
      queuedDatagrams_.pop_front();
      queuedBytes_ -= static_cast<std::int64_t>(datagram.size());
      if (static_cast<std::int64_t>(datagram.size()) > maximumBytes)
        throw QuarnNetworkError(QuarnNetworkErrorCode::other,
                                "Received datagram exceeds the caller's bounded receive size.");
      co_return datagram;
    }
    if (terminalError_) throw *terminalError_;
    if (isCancelled_) throw connectionCancelled();
    if (receiveWaiter_)
      throw QuarnNetworkError(QuarnNetworkErrorCode::invalidConfiguration,
                              "Concurrent datagram receives are not supported.");
    // Made only for a receive that waits: one that finds a datagram queued allocates nothing.
    continuation.emplace();
    serial = ++nextSerial_;
    receiveWaiter_ = ReceiveWaiter{maximumBytes, *continuation, serial};
  }
  std::weak_ptr<QuarnEventLoopSharedDatagramConnection> weak = shared_from_this();
  auto onCancel = [weak, serial] {
    if (auto self = weak.lock()) self->failPendingReceive(serial);
  };
  co_return co_await continuation->wait(std::move(onCancel));
}

void QuarnEventLoopSharedDatagramConnection::failPendingReceive(std::uint64_t serial) {
  std::optional<ReceiveWaiter> waiter;
  {
    std::lock_guard guard(lock_);
    if (!receiveWaiter_ || receiveWaiter_->serial != serial) return;
    waiter = std::move(receiveWaiter_);
    receiveWaiter_.reset();
  }
  waiter->continuation.resumeThrowing(platform::foundation::CancellationError());
}

awaitable<AsyncStream<QuarnNetworkConnectionEvent>> QuarnEventLoopSharedDatagramConnection::makeEventStream() {
  auto [stream, continuation] =
      AsyncStream<QuarnNetworkConnectionEvent>::makeStream(BufferingPolicy::bufferingNewest(eventStreamBufferLimit));
  {
    std::lock_guard guard(lock_);
    if (didStart_) continuation.yield(QuarnNetworkConnectionEvent::makePath(syntheticPath()));
    if (terminalError_ || isCancelled_) {
      continuation.yield(terminalError_ ? QuarnNetworkConnectionEvent::makeFailed(*terminalError_)
                                        : QuarnNetworkConnectionEvent::makeCancelled());
      continuation.finish();
      co_return stream;
    }
    auto key = ++nextSerial_;
    eventContinuations_.emplace(key, continuation);
    std::weak_ptr<QuarnEventLoopSharedDatagramConnection> weak = shared_from_this();
    continuation.setOnTermination([weak, key](platform::concurrency::StreamTermination) {
      auto self = weak.lock();
      if (!self) return;
      // Streams are finished outside the lock, so taking it here is safe.
      std::lock_guard guard(self->lock_);
      self->eventContinuations_.erase(key);
    });
  }
  co_return stream;
}

awaitable<void> QuarnEventLoopSharedDatagramConnection::cancel() {
  Ending ending;
  {
    std::lock_guard guard(lock_);
    if (!cancelLocked(ending)) co_return;
  }
  complete(ending, connectionCancelled(), QuarnNetworkConnectionEvent::makeCancelled());
  if (onCancel_) co_await onCancel_(remoteAddress_);
}

void QuarnEventLoopSharedDatagramConnection::closeByListener() {
  Ending ending;
  {
    std::lock_guard guard(lock_);
    if (!cancelLocked(ending)) return;
  }
  complete(ending, QuarnNetworkError(QuarnNetworkErrorCode::cancelled, "Datagram listener cancelled."),
           QuarnNetworkConnectionEvent::makeCancelled());
}

bool QuarnEventLoopSharedDatagramConnection::cancelLocked(Ending& ending) {
  if (isCancelled_) return false;
  isCancelled_ = true;
  queuedDatagrams_.clear();
  queuedBytes_ = 0;
  ending.waiter = std::move(receiveWaiter_);
  receiveWaiter_.reset();
  ending.streams = std::move(eventContinuations_);
  eventContinuations_.clear();
  return true;
}

bool QuarnEventLoopSharedDatagramConnection::isCancelled() const {
  std::lock_guard guard(lock_);
  return isCancelled_;
}

void QuarnEventLoopSharedDatagramConnection::deliver(Bytes datagram) { deliver(std::span<Bytes>(&datagram, 1)); }

void QuarnEventLoopSharedDatagramConnection::deliver(std::span<Bytes> datagrams) {
  if (datagrams.empty()) return;
  std::optional<ReceiveWaiter> waiter;
  Ending ending;
  std::optional<QuarnNetworkError> failure;
  {
    std::lock_guard guard(lock_);
    if (terminalError_ || isCancelled_) return;
    auto next = datagrams.begin();
    // A waiting receive takes the first; the others queue behind it.
    if (receiveWaiter_) {
      waiter = std::move(receiveWaiter_);
      receiveWaiter_.reset();
      ++next;
    }
    for (; next != datagrams.end(); ++next) {
      const auto size = static_cast<std::int64_t>(next->size());
      if (queuedBytes_ + size > maximumQueuedBytes || queuedDatagrams_.size() >= maximumQueuedDatagrams) {
        // The connection ends here; the datagrams after this one are dropped with it.
        failure = QuarnNetworkError(QuarnNetworkErrorCode::other,
                                    "Datagram receive buffering exceeded its bounded capacity.");
        failLocked(*failure, ending);
        break;
      }
      queuedBytes_ += size;
      queuedDatagrams_.push_back(std::move(*next));
    }
  }
  if (waiter) {
    auto& first = datagrams.front();
    if (static_cast<std::int64_t>(first.size()) > waiter->maximumBytes) {
      waiter->continuation.resumeThrowing(QuarnNetworkError(
          QuarnNetworkErrorCode::other, "Received datagram exceeds the caller's bounded receive size."));
    } else {
      waiter->continuation.resume(std::move(first));
    }
  }
  if (failure) complete(ending, *failure, QuarnNetworkConnectionEvent::makeFailed(*failure));
}

void QuarnEventLoopSharedDatagramConnection::fail(const QuarnNetworkError& error) {
  Ending ending;
  {
    std::lock_guard guard(lock_);
    if (terminalError_ || isCancelled_) return;
    failLocked(error, ending);
  }
  complete(ending, error, QuarnNetworkConnectionEvent::makeFailed(error));
}

void QuarnEventLoopSharedDatagramConnection::failLocked(const QuarnNetworkError& error, Ending& ending) {
  terminalError_ = error;
  ending.waiter = std::move(receiveWaiter_);
  receiveWaiter_.reset();
  ending.streams = std::move(eventContinuations_);
  eventContinuations_.clear();
}

void QuarnEventLoopSharedDatagramConnection::complete(Ending& ending, const QuarnNetworkError& waiterError,
                                                      const QuarnNetworkConnectionEvent& event) {
  if (ending.waiter) ending.waiter->continuation.resumeThrowing(waiterError);
  for (auto& [key, continuation] : ending.streams) {
    continuation.yield(event);
    continuation.finish();
  }
}

}  // namespace quarn::eventloop
