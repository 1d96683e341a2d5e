#include "quarn-event-loop-backend/QuarnEventLoopAsyncOperationQueue.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

namespace quarn::eventloop {

QuarnEventLoopAsyncOperationQueue::QuarnEventLoopAsyncOperationQueue(platform::concurrency::Executor executor,
                                                                     ReadOperation onRead)
    : executor_(std::move(executor)), onRead_(std::move(onRead)) {}

void QuarnEventLoopAsyncOperationQueue::enqueue(Operation operation) { push(Entry{std::move(operation), {}, 0}); }

bool QuarnEventLoopAsyncOperationQueue::admits(std::size_t bytes, Bound bound) const {
  std::lock_guard guard(lock_);
  return pendingOperations_ + 1 <= bound.operations && pendingBytes_ + bytes <= bound.bytes;
}

bool QuarnEventLoopAsyncOperationQueue::enqueue(Operation operation, std::size_t bytes, Bound bound) {
  if (!admits(bytes, bound)) return false;
  push(Entry{std::move(operation), {}, bytes});
  return true;
}

bool QuarnEventLoopAsyncOperationQueue::enqueueRead(platform::foundation::Bytes data, Bound bound) {
  const auto bytes = data.size();
  if (!admits(bytes, bound)) return false;
  push(Entry{{}, std::move(data), bytes});
  return true;
}

void QuarnEventLoopAsyncOperationQueue::push(Entry entry) {
  bool start = false;
  {
    std::lock_guard guard(lock_);
    pendingOperations_ += 1;
    pendingBytes_ += entry.bytes;
    entries_.push_back(std::move(entry));
    if (!draining_) {
      draining_ = true;
      start = true;
    }
  }
  if (start) boost::asio::co_spawn(executor_, drain(shared_from_this()), boost::asio::detached);
}

boost::asio::awaitable<void> QuarnEventLoopAsyncOperationQueue::drain(
    std::shared_ptr<QuarnEventLoopAsyncOperationQueue> self) {
  co_await boost::asio::this_coro::throw_if_cancelled(false);
  for (;;) {
    Entry entry;
    {
      std::lock_guard guard(self->lock_);
      if (self->entries_.empty()) {
        self->draining_ = false;
        co_return;
      }
      entry = std::move(self->entries_.front());
      self->entries_.pop_front();
    }
    try {
      if (entry.operation) {
        co_await entry.operation();
      } else {
        co_await self->onRead_(std::move(entry.data));
      }
    } catch (...) {
      // An operation's failure is its own; the queue goes on.
    }
    std::lock_guard guard(self->lock_);
    self->pendingOperations_ -= 1;
    self->pendingBytes_ -= entry.bytes;
  }
}

std::size_t QuarnEventLoopAsyncOperationQueue::pendingOperations() const {
  return pendingOperations_.load(std::memory_order_acquire);
}

std::size_t QuarnEventLoopAsyncOperationQueue::pendingBytes() const {
  std::lock_guard guard(lock_);
  return pendingBytes_;
}

}  // namespace quarn::eventloop
