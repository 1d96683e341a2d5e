#include "Quarn/session-records/QuarnBoundedIncomingDataBuffer.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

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
  std::vector<Resumption> suspended;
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
    while (firstQueued_ != nullptr) {
      Outcome none;
      if (auto resumption = completeLocked(firstQueued_, none)) suspended.push_back(std::move(*resumption));
    }
    arrivals_.fetch_add(1, std::memory_order_release);
  }
  if (bytes > 0 || count > 0) budget_->release(bytes, count);
  for (auto& resumption : suspended)
    platform::concurrency::detail::resumeThroughExecutor(std::move(resumption), Outcome());
}

void QuarnBoundedIncomingDataBuffer::unlinkLocked(ParkedRead* parked) {
  (parked->previous ? parked->previous->next : firstQueued_) = parked->next;
  (parked->next ? parked->next->previous : lastQueued_) = parked->previous;
  parked->previous = parked->next = nullptr;
  parked->isQueued = false;
  parkedCount_.store(parkedCount_.load(std::memory_order_relaxed) - 1, std::memory_order_release);
}

void QuarnBoundedIncomingDataBuffer::recycleLocked(ParkedRead* parked) {
  parked->isCompleted = false;
  parked->outcome.reset();
  parked->suspended.reset();
  parked->next = firstFree_;
  firstFree_ = parked;
}

std::optional<QuarnBoundedIncomingDataBuffer::Resumption> QuarnBoundedIncomingDataBuffer::completeLocked(
    ParkedRead* parked, Outcome& outcome) {
  unlinkLocked(parked);
  if (!parked->suspended) {
    parked->outcome = std::move(outcome);
    parked->isCompleted = true;
    return std::nullopt;
  }
  std::optional<Resumption> resumption = std::move(parked->suspended);
  recycleLocked(parked);
  return resumption;
}

QuarnBoundedIncomingDataBuffer::AppendResult QuarnBoundedIncomingDataBuffer::append(fd::Bytes payload,
                                                                                    bool preRetained) {
  noteProducer();
  const auto size = payloadLength(payload);
  Outcome handed;
  std::optional<Resumption> suspended;
  {
    std::lock_guard guard(lock_);
    if (isFinished_) return AppendResult::terminated;
    if (size == 0) return AppendResult::invalid;
    if (size > maximumBufferedBytes_) return AppendResult::overflow;
    if (firstQueued_ != nullptr) {
      // Handed straight to the reader: the payload is never retained.
      handed = std::move(payload);
      suspended = completeLocked(firstQueued_, handed);
    } else {
      if (maximumBufferedBytes_ - bufferedBytes_ < size) return AppendResult::overflow;
      if (unreadCountLocked() >= maximumBufferedItems_) return AppendResult::overflow;
      if (!preRetained && !budget_->tryReserve(size, 1)) return AppendResult::overflow;
      payloads_.push_back(std::move(payload));
      bufferedBytes_ += size;
      arrivals_.fetch_add(1, std::memory_order_release);
      return AppendResult::accepted;
    }
  }
  arrivals_.fetch_add(1, std::memory_order_release);
  if (preRetained) budget_->release(size, 1);
  if (suspended) platform::concurrency::detail::resumeThroughExecutor(std::move(*suspended), std::move(handed));
  return AppendResult::accepted;
}

QuarnBoundedIncomingDataBuffer::DroppingOldestResult QuarnBoundedIncomingDataBuffer::appendDroppingOldest(
    fd::Bytes payload) {
  noteProducer();
  const auto size = payloadLength(payload);
  Outcome handed;
  std::optional<Resumption> suspended;
  {
    std::lock_guard guard(lock_);
    if (isFinished_) return {AppendResult::terminated, 0};
    if (size == 0) return {AppendResult::invalid, 0};
    if (size > maximumBufferedBytes_) return {AppendResult::overflow, 0};
    if (firstQueued_ != nullptr) {
      handed = std::move(payload);
      suspended = completeLocked(firstQueued_, handed);
    } else {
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
  arrivals_.fetch_add(1, std::memory_order_release);
  if (suspended) platform::concurrency::detail::resumeThroughExecutor(std::move(*suspended), std::move(handed));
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

QuarnBoundedIncomingDataBuffer::ReadAttempt QuarnBoundedIncomingDataBuffer::takeOrPark() {
  ReadAttempt attempt;
  {
    std::lock_guard guard(lock_);
    if (unreadCountLocked() > 0) {
      attempt.payload = takeOldestLocked();
    } else if (isFinished_) {
      return attempt;
    } else {
      ParkedRead* parked = firstFree_;
      if (parked != nullptr) {
        firstFree_ = parked->next;
        parked->next = nullptr;
      } else {
        parked = parkedReads_.emplace_back(std::make_unique<ParkedRead>()).get();
      }
      parked->ticket = nextTicket_++;
      parked->isQueued = true;
      parked->previous = lastQueued_;
      (lastQueued_ ? lastQueued_->next : firstQueued_) = parked;
      lastQueued_ = parked;
      parkedCount_.store(parkedCount_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
      attempt.parked = parked;
      attempt.ticket = parked->ticket;
      attempt.arrivals = arrivals_.load(std::memory_order_relaxed);
      return attempt;
    }
  }
  // Released after the buffer's lock, so that a producer never waits on the budget chain here.
  budget_->release(payloadLength(*attempt.payload), 1);
  return attempt;
}

std::optional<QuarnBoundedIncomingDataBuffer::Outcome> QuarnBoundedIncomingDataBuffer::settle(ParkedRead* parked,
                                                                                              bool cancelling) {
  std::lock_guard guard(lock_);
  if (!parked->isCompleted && !cancelling) return std::nullopt;
  if (parked->isQueued) unlinkLocked(parked);
  Outcome outcome = std::move(parked->outcome);
  recycleLocked(parked);
  return outcome;
}

void QuarnBoundedIncomingDataBuffer::suspend(ParkedRead* parked, std::uint64_t ticket, Resumption resumption,
                                             boost::asio::cancellation_slot slot) {
  Outcome outcome;
  {
    std::lock_guard guard(lock_);
    if (!parked->isCompleted) {
      if (slot.is_connected()) {
        std::weak_ptr<QuarnBoundedIncomingDataBuffer> weak = weak_from_this();
        slot.assign([weak, parked, ticket](boost::asio::cancellation_type) {
          if (auto self = weak.lock()) self->cancelParked(parked, ticket);
        });
      }
      parked->suspended.emplace(std::move(resumption));
      return;
    }
    outcome = std::move(parked->outcome);
    recycleLocked(parked);
  }
  platform::concurrency::detail::resumeThroughExecutor(std::move(resumption), std::move(outcome));
}

void QuarnBoundedIncomingDataBuffer::cancelParked(ParkedRead* parked, std::uint64_t ticket) {
  std::optional<Resumption> cancelled;
  {
    std::lock_guard guard(lock_);
    // A park that was completed (and perhaps reused since) keeps its outcome.
    if (parked->ticket != ticket || !parked->isQueued) return;
    Outcome none;
    cancelled = completeLocked(parked, none);
  }
  if (cancelled) platform::concurrency::detail::resumeThroughExecutor(std::move(*cancelled), Outcome());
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
  auto cancelState = co_await boost::asio::this_coro::cancellation_state;
  if (cancelState.cancelled() != boost::asio::cancellation_type::none) co_return std::nullopt;
  ReadAttempt attempt;
  {
    // Held only while the reader runs: a parked reader does not keep the buffer alive.
    auto self = weak.lock();
    if (!self) co_return std::nullopt;
    attempt = self->takeOrPark();
    if (!attempt.parked) co_return std::move(attempt.payload);
    // A producer on another thread that is about to deliver hands the payload
    // over while the reader waits here, and the read then ends at once on
    // this thread, without suspending.
    if (self->producerRunsElsewhere()) self->awaitArrivalBriefly(attempt.arrivals);
    const bool cancelled = cancelState.cancelled() != boost::asio::cancellation_type::none;
    auto settled = self->settle(attempt.parked, cancelled);
    if (settled) co_return std::move(*settled);
  }
  // Named, not a temporary: g++ 12 destroys closure temporaries of a
  // co_await expression twice.
  auto initiation = [weak, parked = attempt.parked, ticket = attempt.ticket](auto handler) {
    auto slot = boost::asio::get_associated_cancellation_slot(handler);
    Resumption resumption(std::move(handler));
    if (auto self = weak.lock()) {
      self->suspend(parked, ticket, std::move(resumption), slot);
    } else {
      // Gone meanwhile: its destruction ended the park.
      platform::concurrency::detail::resumeThroughExecutor(std::move(resumption), Outcome());
    }
  };
  auto outcome = co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(Outcome)>(
      std::move(initiation), boost::asio::use_awaitable);
  cancelState.slot().clear();
  co_return outcome;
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
  return parkedCount_.load(std::memory_order_acquire);
}

bool QuarnBoundedIncomingDataBuffer::isFinished() const {
  std::lock_guard guard(lock_);
  return isFinished_;
}

}  // namespace quarn
