#include "Quarn/reliable/QuarnSerializedNetworkSendQueue.hpp"

#include "platform/concurrency/Actor.hpp"
#include "platform/concurrency/Runtime.hpp"
#include "quarn-networking/QuarnNetworkError.hpp"

namespace quarn {

namespace pc = platform::concurrency;
using boost::asio::awaitable;
using networking::QuarnNetworkError;
using networking::QuarnNetworkErrorCode;

std::shared_ptr<QuarnSerializedNetworkSendQueue> QuarnSerializedNetworkSendQueue::make(
    std::shared_ptr<networking::QuarnNetworkConnection> connection) {
  return std::shared_ptr<QuarnSerializedNetworkSendQueue>(new QuarnSerializedNetworkSendQueue(std::move(connection)));
}

QuarnSerializedNetworkSendQueue::QuarnSerializedNetworkSendQueue(
    std::shared_ptr<networking::QuarnNetworkConnection> connection)
    : connection_(std::move(connection)) {}

QuarnSerializedNetworkSendQueue::~QuarnSerializedNetworkSendQueue() {
  // Nobody else can reach the queue now; a drain task holds it only weakly.
  auto error = closedError();
  for (auto& send : pendingSends_) {
    if (send.completion) send.completion(error);
  }
}

std::exception_ptr QuarnSerializedNetworkSendQueue::closedError() {
  return std::make_exception_ptr(QuarnNetworkError(QuarnNetworkErrorCode::closed, closedDetail));
}

bool QuarnSerializedNetworkSendQueue::isClosed() const {
  std::lock_guard guard(lock_);
  return isClosed_;
}

void QuarnSerializedNetworkSendQueue::enqueue(platform::foundation::Bytes data, Completion completion) {
  bool wasDraining = false;
  {
    std::unique_lock guard(lock_);
    if (isClosed_) {
      guard.unlock();
      if (completion) completion(closedError());
      return;
    }
    pendingSends_.push_back({std::move(data), std::move(completion)});
    wasDraining = isDraining_;
    isDraining_ = true;
  }
  if (!wasDraining) {
    auto body = [weak = weak_from_this(), connection = connection_]() -> awaitable<void> {
      co_await drain(weak, connection);
    };
    pc::spawnDetached(pc::poolExecutor(), std::move(body));
  }
}

awaitable<void> QuarnSerializedNetworkSendQueue::drain(std::weak_ptr<QuarnSerializedNetworkSendQueue> weak,
                                                       std::shared_ptr<networking::QuarnNetworkConnection> connection) {
  for (;;) {
    PendingSend send;
    {
      auto self = weak.lock();
      if (!self) co_return;
      std::lock_guard guard(self->lock_);
      if (self->isClosed_ || self->pendingSends_.empty()) {
        self->isDraining_ = false;
        co_return;
      }
      send = std::move(self->pendingSends_.front());
      self->pendingSends_.pop_front();
    }
    std::exception_ptr failure;
    try {
      co_await connection->send(std::move(send.data));
    } catch (...) {
      failure = std::current_exception();
    }
    if (send.completion) send.completion(failure);
    if (!failure) continue;
    std::deque<PendingSend> stranded;
    if (auto self = weak.lock()) {
      std::lock_guard guard(self->lock_);
      self->isDraining_ = false;
      self->isClosed_ = true;
      stranded.swap(self->pendingSends_);
    }
    for (auto& waiting : stranded) {
      if (waiting.completion) waiting.completion(failure);
    }
    co_return;
  }
}

void QuarnSerializedNetworkSendQueue::close() {
  std::deque<PendingSend> taken;
  {
    std::lock_guard guard(lock_);
    if (isClosed_) return;
    isClosed_ = true;
    taken.swap(pendingSends_);
  }
  auto error = closedError();
  for (auto& send : taken) {
    if (send.completion) send.completion(error);
  }
}

}  // namespace quarn
