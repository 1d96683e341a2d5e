#include "quarn-event-loop-backend/QuarnEventLoopAsyncOperationQueue.hpp"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/this_coro.hpp>

namespace quarn::eventloop {

namespace {
// The most entries a ring keeps room for while empty.
constexpr std::size_t keptRingEntries = 256;
}  // namespace

QuarnEventLoopAsyncOperationQueue::QuarnEventLoopAsyncOperationQueue(platform::concurrency::Executor executor,
                                                                     ReadOperation onRead)
    : executor_(std::move(executor)), onRead_(std::move(onRead)) {}

QuarnEventLoopAsyncOperationQueue::QuarnEventLoopAsyncOperationQueue(platform::concurrency::Executor executor,
                                                                     InstantRead onRead)
    : executor_(std::move(executor)), instantRead_(std::move(onRead)) {}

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
    pushBackLocked(std::move(entry));
    if (!draining_) {
      draining_ = true;
      start = true;
    }
  }
  if (!start) return;
  if (instantRead_) {
    auto drainHere = [self = shared_from_this()] { drainInstantly(self); };
    // Straight to an actor's strand where it is one: through the any-executor
    // each start would take a function object from the heap besides.
    if (const auto* strand = executor_.target<platform::concurrency::Strand>()) {
      boost::asio::dispatch(*strand, std::move(drainHere));
    } else {
      boost::asio::dispatch(executor_, std::move(drainHere));
    }
  } else {
    boost::asio::co_spawn(executor_, drain(shared_from_this()), boost::asio::detached);
  }
}

std::optional<QuarnEventLoopAsyncOperationQueue::Entry> QuarnEventLoopAsyncOperationQueue::nextEntry() {
  std::lock_guard guard(lock_);
  if (count_ == 0) {
    draining_ = false;
    return std::nullopt;
  }
  return popFrontLocked();
}

void QuarnEventLoopAsyncOperationQueue::settle(std::size_t bytes) {
  std::lock_guard guard(lock_);
  pendingOperations_ -= 1;
  pendingBytes_ -= bytes;
}

void QuarnEventLoopAsyncOperationQueue::drainInstantly(const std::shared_ptr<QuarnEventLoopAsyncOperationQueue>& self) {
  while (auto next = self->nextEntry()) {
    Entry& entry = *next;
    Operation rest = std::move(entry.operation);
    if (!rest) {
      try {
        rest = self->instantRead_(std::move(entry.data));
      } catch (...) {
        // As an operation's failure: the queue goes on.
      }
    }
    if (rest) {
      // It suspends: the entries behind it wait for it in a coroutine.
      boost::asio::co_spawn(self->executor_, drain(self, std::move(rest), entry.bytes), boost::asio::detached);
      return;
    }
    self->settle(entry.bytes);
  }
}

void QuarnEventLoopAsyncOperationQueue::pushBackLocked(Entry entry) {
  if (count_ == ring_.size()) {
    std::vector<Entry> larger(std::max<std::size_t>(16, 2 * ring_.size()));
    for (std::size_t i = 0; i < count_; ++i) larger[i] = std::move(ring_[(head_ + i) % ring_.size()]);
    ring_.swap(larger);
    head_ = 0;
  }
  ring_[(head_ + count_) % ring_.size()] = std::move(entry);
  ++count_;
}

QuarnEventLoopAsyncOperationQueue::Entry QuarnEventLoopAsyncOperationQueue::popFrontLocked() {
  Entry entry = std::move(ring_[head_]);
  ring_[head_] = Entry{};
  head_ = (head_ + 1) % ring_.size();
  // A ring grown for a burst goes back to its usual size once it has emptied.
  if (--count_ == 0 && ring_.size() > keptRingEntries) {
    std::vector<Entry>(16).swap(ring_);
    head_ = 0;
  }
  return entry;
}

boost::asio::awaitable<void> QuarnEventLoopAsyncOperationQueue::drain(
    std::shared_ptr<QuarnEventLoopAsyncOperationQueue> self, Operation first, std::size_t firstBytes) {
  co_await boost::asio::this_coro::throw_if_cancelled(false);
  if (first) {
    try {
      co_await first();
    } catch (...) {
      // An operation's failure is its own; the queue goes on.
    }
    self->settle(firstBytes);
  }
  while (auto next = self->nextEntry()) {
    Entry& entry = *next;
    try {
      if (entry.operation) {
        co_await entry.operation();
      } else if (self->instantRead_) {
        auto rest = self->instantRead_(std::move(entry.data));
        if (rest) co_await rest();
      } else {
        co_await self->onRead_(std::move(entry.data));
      }
    } catch (...) {
      // An operation's failure is its own; the queue goes on.
    }
    self->settle(entry.bytes);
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
