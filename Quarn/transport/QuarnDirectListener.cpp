#include "Quarn/transport/QuarnDirectListener.hpp"

#include <atomic>

#include "platform/concurrency/Actor.hpp"
#include "platform/concurrency/Cancellation.hpp"

namespace quarn {

namespace pc = platform::concurrency;
using boost::asio::awaitable;

namespace {

awaitable<void> acceptLoop(pc::AsyncStream<std::shared_ptr<networking::QuarnNetworkConnection>> stream,
                           QuarnDirectTransportListener::ConnectionHandler onConnection,
                           std::shared_ptr<networking::QuarnNetworkListener> listener,
                           std::shared_ptr<std::atomic<bool>> stopped) {
  for (;;) {
    auto next = co_await stream.next();
    // The stop flag is set before the task's cancellation is sent, which may
    // reach the loop after the end of the stream that the stop causes.
    const bool taskCancelled = co_await pc::isCancelled();
    const bool cancelled = taskCancelled || stopped->load();
    if (!next) {
      if (cancelled) co_await listener->cancel();
      co_return;
    }
    if (cancelled) {
      co_await (*next)->cancel();
      co_await listener->cancel();
      co_return;
    }
    co_await onConnection(std::move(*next));
  }
}

}  // namespace

std::shared_ptr<QuarnDirectListener> QuarnDirectListener::make(std::shared_ptr<networking::QuarnNetworkListener> listener) {
  return std::shared_ptr<QuarnDirectListener>(new QuarnDirectListener(std::move(listener)));
}

awaitable<std::uint16_t> QuarnDirectListener::start(std::uint16_t port, ConnectionHandler onConnection) {
  auto self = shared_from_this();
  auto body = [self, port, onConnection = std::move(onConnection)]() mutable -> awaitable<std::uint16_t> {
    auto stream = co_await self->listener_->makeConnectionStream();
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    auto loop = [stream, onConnection = std::move(onConnection), listener = self->listener_, stopped]() mutable {
      return acceptLoop(std::move(stream), std::move(onConnection), listener, stopped);
    };
    self->acceptStopped_ = stopped;
    self->acceptTask_ = pc::Task<void>::spawn(std::move(loop));
    std::exception_ptr failure;
    std::uint16_t bound = 0;
    try {
      bound = co_await self->listener_->start(port);
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure) co_return bound;
    self->cancelAcceptLoop();
    co_await self->listener_->cancel();
    std::rethrow_exception(failure);
  };
  co_return co_await pc::runOn(strand_, std::move(body));
}

void QuarnDirectListener::cancelAcceptLoop() {
  if (acceptStopped_) acceptStopped_->store(true);
  if (acceptTask_) acceptTask_->cancel();
  acceptTask_.reset();
  acceptStopped_.reset();
}

awaitable<void> QuarnDirectListener::stop() {
  auto self = shared_from_this();
  auto body = [self]() -> awaitable<void> {
    self->cancelAcceptLoop();
    co_await self->listener_->cancel();
  };
  co_await pc::runOn(strand_, std::move(body));
}

}  // namespace quarn
