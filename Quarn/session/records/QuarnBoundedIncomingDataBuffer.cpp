#include "Quarn/session/records/QuarnBoundedIncomingDataBuffer.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/concurrency/Cancellation.hpp"

namespace quarn {

namespace fd = platform::foundation;

namespace {

// The consumed prefix is removed in bulk once it is this long and makes up
// at least half of the array, so each read costs constant amortised time.
constexpr std::size_t retainedCompactionThreshold = 64;

std::int64_t payloadLength(const fd::Bytes& payload) { return static_cast<std::int64_t>(payload.size()); }

}  // namespace

QuarnBoundedIncomingDataBuffer::QuarnBoundedIncomingDataBuffer(
    std::int64_t maximumBufferedBytes, std::int64_t maximumBufferedItems,
    std::shared_ptr<QuarnIncomingRetainedCapacityBudget> retainedCapacityBudget)
    : maximumBufferedBytes_(std::max<std::int64_t>(maximumBufferedBytes, 1)),
      maximumBufferedItems_(std::max<std::int64_t>(maximumBufferedItems, 1)),
      budget_(retainedCapacityBudget ? std::move(retainedCapacityBudget)
                                     : std::make_shared<QuarnIncomingRetainedCapacityBudget>(
                                           maximumBufferedBytes_, maximumBufferedItems_)) {}

QuarnBoundedIncomingDataBuffer::~QuarnBoundedIncomingDataBuffer() {
  // Nobody can reach the buffer any more: return what is unread and end the
  // readers still parked (their cancellation closures hold it weakly).
  end(true, true);
}

void QuarnBoundedIncomingDataBuffer::finish(bool discardingBuffered) { end(discardingBuffered, false); }

void QuarnBoundedIncomingDataBuffer::end(bool discardingBuffered, bool evenWhenFinished) {
  std::int64_t bytes = 0;
  std::int64_t count = 0;
  std::map<std::uint64_t, PendingWaiter> parked;
  {
    std::lock_guard guard(lock_);
    if (isFinished_ && !evenWhenFinished) return;
    isFinished_ = true;
    if (discardingBuffered) {
      bytes = bufferedBytes_;
      count = unreadCountLocked();
      payloads_.clear();
      index_ = 0;
      bufferedBytes_ = 0;
    }
    parked.swap(waiters_);
    for (auto& [id, pending] : parked) pending.waiter->isCompleted = true;
    arrivals_.fetch_add(1, std::memory_order_release);
  }
  if (bytes > 0 || count > 0) budget_->release(bytes, count);
  for (auto& [id, pending] : parked) pending.continuation.resume(std::nullopt);
}

std::optional<QuarnBoundedIncomingDataBuffer::PendingWaiter> QuarnBoundedIncomingDataBuffer::takeParkedReaderLocked() {
  if (waiters_.empty()) return std::nullopt;
  auto first = waiters_.begin();
  PendingWaiter pending = std::move(first->second);
  waiters_.erase(first);
  pending.waiter->isCompleted = true;
  return pending;
}

QuarnBoundedIncomingDataBuffer::AppendResult QuarnBoundedIncomingDataBuffer::append(fd::Bytes payload,
                                                                                    bool preRetained) {
  noteProducer();
  const auto size = payloadLength(payload);
  std::optional<PendingWaiter> reader;
  {
    std::lock_guard guard(lock_);
    if (isFinished_) return AppendResult::terminated;
    if (size == 0) return AppendResult::invalid;
    if (size > maximumBufferedBytes_) return AppendResult::overflow;
    reader = takeParkedReaderLocked();
    if (!reader) {
      if (maximumBufferedBytes_ - bufferedBytes_ < size) return AppendResult::overflow;
      if (unreadCountLocked() >= maximumBufferedItems_) return AppendResult::overflow;
      if (!preRetained && !budget_->tryReserve(size, 1)) return AppendResult::overflow;
      payloads_.push_back(std::move(payload));
      bufferedBytes_ += size;
      arrivals_.fetch_add(1, std::memory_order_release);
      return AppendResult::accepted;
    }
  }
  // Handed straight to the reader: the payload is never retained.
  if (preRetained) budget_->release(size, 1);
  reader->continuation.resume(std::move(payload));
  arrivals_.fetch_add(1, std::memory_order_release);
  return AppendResult::accepted;
}

QuarnBoundedIncomingDataBuffer::DroppingOldestResult QuarnBoundedIncomingDataBuffer::appendDroppingOldest(
    fd::Bytes payload) {
  noteProducer();
  const auto size = payloadLength(payload);
  std::optional<PendingWaiter> reader;
  {
    std::lock_guard guard(lock_);
    if (isFinished_) return {AppendResult::terminated, 0};
    if (size == 0) return {AppendResult::invalid, 0};
    if (size > maximumBufferedBytes_) return {AppendResult::overflow, 0};
    reader = takeParkedReaderLocked();
    if (!reader) {
      std::int64_t evicted = 0;
      std::int64_t evictedBytes = 0;
      while (unreadCountLocked() > 0 &&
             (maximumBufferedBytes_ - bufferedBytes_ < size || unreadCountLocked() >= maximumBufferedItems_)) {
        const auto evictedLength = payloadLength(payloads_[index_]);
        evictedBytes += evictedLength;
        bufferedBytes_ -= evictedLength;
        payloads_[index_] = fd::Bytes();
        ++index_;
        ++evicted;
      }
      compactLocked();
      if (evicted > 0) budget_->release(evictedBytes, evicted);
      if (!budget_->tryReserve(size, 1)) return {AppendResult::overflow, evicted};
      payloads_.push_back(std::move(payload));
      bufferedBytes_ += size;
      arrivals_.fetch_add(1, std::memory_order_release);
      return {AppendResult::accepted, evicted};
    }
  }
  reader->continuation.resume(std::move(payload));
  arrivals_.fetch_add(1, std::memory_order_release);
  return {AppendResult::accepted, 0};
}

fd::Bytes QuarnBoundedIncomingDataBuffer::takeOldestLocked() {
  fd::Bytes payload = std::move(payloads_[index_]);
  ++index_;
  bufferedBytes_ -= payloadLength(payload);
  compactLocked();
  return payload;
}

void QuarnBoundedIncomingDataBuffer::compactLocked() {
  if (index_ == 0) return;
  if (index_ >= payloads_.size()) {
    payloads_.clear();  // keeps the storage
    index_ = 0;
    return;
  }
  if (index_ >= retainedCompactionThreshold && index_ * 2 >= payloads_.size()) {
    payloads_.erase(payloads_.begin(), payloads_.begin() + static_cast<std::ptrdiff_t>(index_));
    index_ = 0;
  }
}

void QuarnBoundedIncomingDataBuffer::noteProducer() {
  const auto self = std::this_thread::get_id();
  if (lastProducer_.load(std::memory_order_relaxed) != self) lastProducer_.store(self, std::memory_order_relaxed);
}

bool QuarnBoundedIncomingDataBuffer::producerRunsElsewhere() const {
  const auto producer = lastProducer_.load(std::memory_order_relaxed);
  return producer != std::thread::id() && producer != std::this_thread::get_id();
}

QuarnBoundedIncomingDataBuffer::ReadAttempt QuarnBoundedIncomingDataBuffer::takeOrPark(bool cancelled) {
  ReadAttempt attempt;
  {
    std::lock_guard guard(lock_);
    if (cancelled) return attempt;
    if (unreadCountLocked() > 0) {
      attempt.payload = takeOldestLocked();
    } else if (isFinished_) {
      return attempt;
    } else {
      attempt.arrivals = arrivals_.load(std::memory_order_relaxed);
      attempt.waiter = std::make_shared<Waiter>();
      attempt.waiter->id = nextWaiterID_++;
      attempt.continuation.emplace();
      waiters_.emplace(attempt.waiter->id, PendingWaiter{attempt.waiter, *attempt.continuation});
      return attempt;
    }
  }
  // Released after the buffer's lock, so that a producer never waits on the budget chain here.
  budget_->release(payloadLength(*attempt.payload), 1);
  return attempt;
}

void QuarnBoundedIncomingDataBuffer::awaitArrivalBriefly(std::uint64_t seen) const {
  // A few microseconds, by the clock (a pause lasts from ten to over a
  // hundred cycles, by processor): less than one wake-up of a parked thread.
  constexpr auto limit = std::chrono::microseconds(10);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 1; arrivals_.load(std::memory_order_acquire) == seen; ++i) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
    if (i % 8 == 0 && std::chrono::steady_clock::now() - start >= limit) return;
  }
}

boost::asio::awaitable<std::optional<fd::Bytes>> QuarnBoundedIncomingDataBuffer::next() {
  // Not a coroutine itself: the weak reference is taken now, while the caller
  // still holds the buffer.
  return nextFrom(weak_from_this());
}

boost::asio::awaitable<std::optional<fd::Bytes>> QuarnBoundedIncomingDataBuffer::nextFrom(
    std::weak_ptr<QuarnBoundedIncomingDataBuffer> weak) {
  const bool cancelled = co_await platform::concurrency::isCancelled();
  ReadAttempt attempt;
  {
    // Held only for the attempt: a parked reader does not keep the buffer alive.
    auto self = weak.lock();
    if (!self) co_return std::nullopt;
    attempt = self->takeOrPark(cancelled);
    // A producer on another thread that is about to deliver hands the payload
    // over while the reader waits here, and the wait below then ends at once
    // on this thread instead of with a wake-up.
    if (attempt.continuation && self->producerRunsElsewhere()) self->awaitArrivalBriefly(attempt.arrivals);
  }
  if (!attempt.continuation) co_return std::move(attempt.payload);
  auto onCancel = [weak, waiter = attempt.waiter] {
    if (auto self = weak.lock()) self->cancelWaiter(waiter);
  };
  co_return co_await attempt.continuation->wait(std::move(onCancel));
}

void QuarnBoundedIncomingDataBuffer::cancelWaiter(const std::shared_ptr<Waiter>& waiter) {
  std::optional<PendingWaiter> cancelled;
  {
    std::lock_guard guard(lock_);
    if (waiter->isCompleted || isFinished_) return;
    auto it = waiters_.find(waiter->id);
    if (it == waiters_.end()) {
      waiter->isCancelled = true;
      return;
    }
    cancelled = std::move(it->second);
    waiters_.erase(it);
    waiter->isCompleted = true;
  }
  cancelled->continuation.resume(std::nullopt);
}

std::vector<fd::Bytes> QuarnBoundedIncomingDataBuffer::drainBuffered(std::int64_t maximumCount) {
  std::vector<fd::Bytes> drained;
  if (maximumCount <= 0) return drained;
  std::int64_t bytes = 0;
  {
    std::lock_guard guard(lock_);
    const auto count = std::min(maximumCount, unreadCountLocked());
    drained.reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) {
      bytes += payloadLength(payloads_[index_]);
      drained.push_back(std::move(payloads_[index_]));
      ++index_;
    }
    bufferedBytes_ -= bytes;
    compactLocked();
  }
  if (!drained.empty()) budget_->release(bytes, static_cast<std::int64_t>(drained.size()));
  return drained;
}

QuarnIncomingByteSequence QuarnBoundedIncomingDataBuffer::makeSequence(
    const std::shared_ptr<QuarnBoundedIncomingDataBuffer>& buffer) {
  std::weak_ptr<QuarnBoundedIncomingDataBuffer> weak = buffer;
  auto next = [weak]() { return nextFrom(weak); };
  auto onCancel = [weak] {
    if (auto strong = weak.lock()) strong->finish(true);
  };
  return QuarnIncomingByteSequence(std::move(next), std::move(onCancel));
}

std::int64_t QuarnBoundedIncomingDataBuffer::bufferedBytes() const {
  std::lock_guard guard(lock_);
  return bufferedBytes_;
}

std::int64_t QuarnBoundedIncomingDataBuffer::bufferedCount() const {
  std::lock_guard guard(lock_);
  return unreadCountLocked();
}

std::size_t QuarnBoundedIncomingDataBuffer::parkedReaderCount() const {
  std::lock_guard guard(lock_);
  return waiters_.size();
}

bool QuarnBoundedIncomingDataBuffer::isFinished() const {
  std::lock_guard guard(lock_);
  return isFinished_;
}

}  // namespace quarn
