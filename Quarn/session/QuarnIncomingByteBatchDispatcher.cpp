#include "Quarn/session/QuarnIncomingByteBatchDispatcher.hpp"

#include <algorithm>

#include "platform/concurrency/Cancellation.hpp"
#include "platform/foundation/Error.hpp"

namespace quarn {

namespace fd = platform::foundation;
namespace pc = platform::concurrency;

namespace {

std::int64_t length(const fd::Bytes& payload) { return static_cast<std::int64_t>(payload.size()); }

// The forming batch reserves room for its payloads, but never for more than this.
constexpr std::int64_t maximumReservedBatchCapacity = 256;

}  // namespace

QuarnIncomingByteBatchDispatcher::QuarnIncomingByteBatchDispatcher(
    std::int64_t maxBatchSize, Duration maxDelay, std::int64_t maximumBufferedBytes,
    std::int64_t maximumBufferedPayloadCount, std::int64_t maximumBufferedBatchCount,
    std::shared_ptr<QuarnIncomingRetainedCapacityBudget> retainedCapacityBudget, AsyncHandler handler,
    OverflowHandler onOverflow, std::shared_ptr<pc::SleepClock> clock)
    : maxBatchSize_(std::max<std::int64_t>(maxBatchSize, 1)),
      maxDelay_(std::max(maxDelay, Duration::zero())),
      maximumBufferedBytes_(std::max<std::int64_t>(maximumBufferedBytes, 1)),
      maximumBufferedPayloadCount_(std::max<std::int64_t>(maximumBufferedPayloadCount, 1)),
      maximumBufferedBatchCount_(std::max<std::int64_t>(maximumBufferedBatchCount, 1)),
      budget_(std::move(retainedCapacityBudget)),
      flushesPartialBatchesImmediately_(maxDelay <= Duration::zero()),
      asyncHandler_(std::move(handler)),
      onOverflow_(std::move(onOverflow)),
      clock_(clock ? std::move(clock) : pc::continuousSleepClock()) {
  bufferedPayloads_.reserve(static_cast<std::size_t>(std::min(maxBatchSize_, maximumReservedBatchCapacity)));
}

QuarnIncomingByteBatchDispatcher::QuarnIncomingByteBatchDispatcher(
    std::int64_t maxBatchSize, std::int64_t maximumBufferedBytes, std::int64_t maximumBufferedPayloadCount,
    std::int64_t maximumBufferedBatchCount, std::shared_ptr<QuarnIncomingRetainedCapacityBudget> retainedCapacityBudget,
    ImmediateHandler immediateHandler, OverflowHandler onOverflow)
    : maxBatchSize_(std::max<std::int64_t>(maxBatchSize, 1)),
      maxDelay_(Duration::zero()),
      maximumBufferedBytes_(std::max<std::int64_t>(maximumBufferedBytes, 1)),
      maximumBufferedPayloadCount_(std::max<std::int64_t>(maximumBufferedPayloadCount, 1)),
      maximumBufferedBatchCount_(std::max<std::int64_t>(maximumBufferedBatchCount, 1)),
      budget_(std::move(retainedCapacityBudget)),
      flushesPartialBatchesImmediately_(false),
      immediateHandler_(std::move(immediateHandler)),
      onOverflow_(std::move(onOverflow)) {
  bufferedPayloads_.reserve(static_cast<std::size_t>(std::min(maxBatchSize_, maximumReservedBatchCapacity)));
}

QuarnIncomingByteBatchDispatcher::~QuarnIncomingByteBatchDispatcher() {
  if (isImmediate()) {
    stop(true);
    return;
  }
  // Asynchronous: no worker can be running (it holds the dispatcher), so only
  // a forming batch can be left. It cannot be delivered any more.
  std::int64_t bytes = 0;
  std::int64_t count = 0;
  {
    std::lock_guard guard(lock_);
    if (isFinished_) return;
    isFinished_ = true;
    flushTask_.cancel();
    bytes = bufferedPayloadBytes_;
    count = static_cast<std::int64_t>(bufferedPayloads_.size());
  }
  if (count > 0) budget_->release(bytes, count);
}

bool QuarnIncomingByteBatchDispatcher::admitsLocked(std::int64_t size) const {
  if (maximumBufferedBytes_ - retainedBytes_ < size) return false;
  if (retainedPayloadCount_ >= maximumBufferedPayloadCount_) return false;
  if (bufferedPayloads_.empty() && retainedBatchCount_ >= maximumBufferedBatchCount_) return false;
  return true;
}

bool QuarnIncomingByteBatchDispatcher::admitAndAccountLocked(fd::Bytes& payload, bool preRetained) {
  const auto size = length(payload);
  if (!admitsLocked(size)) return false;
  if (!preRetained && !budget_->tryReserve(size, 1)) return false;
  if (bufferedPayloads_.empty()) ++retainedBatchCount_;
  retainedBytes_ += size;
  bufferedPayloadBytes_ += size;
  ++retainedPayloadCount_;
  bufferedPayloads_.push_back(std::move(payload));
  return true;
}

std::optional<QuarnIncomingByteBatchDispatcher::PendingBatch> QuarnIncomingByteBatchDispatcher::closeBatchLocked() {
  if (bufferedPayloads_.empty()) return std::nullopt;
  PendingBatch batch;
  batch.payloads.swap(bufferedPayloads_);
  batch.byteCount = bufferedPayloadBytes_;
  bufferedPayloads_.reserve(static_cast<std::size_t>(std::min(maxBatchSize_, maximumReservedBatchCapacity)));
  bufferedPayloadBytes_ = 0;
  if (flushTimerArmed_) {
    flushTimerArmed_ = false;
    ++flushGeneration_;
    flushTask_.cancel();
    flushTask_ = {};
  }
  return batch;
}

bool QuarnIncomingByteBatchDispatcher::markOverflowLocked() {
  if (didReportOverflow_) return false;
  didReportOverflow_ = true;
  return true;
}

void QuarnIncomingByteBatchDispatcher::reportOverflow() {
  bool first = false;
  {
    std::lock_guard guard(lock_);
    first = markOverflowLocked();
  }
  if (first && onOverflow_) onOverflow_();
}

std::optional<std::uint64_t> QuarnIncomingByteBatchDispatcher::needsWorkerLocked() {
  if (workerRunning_ || pendingAsyncBatches_.empty()) return std::nullopt;
  workerRunning_ = true;
  return ++workerGeneration_;
}

std::optional<std::uint64_t> QuarnIncomingByteBatchDispatcher::armFlushTimerLocked() {
  if (flushTimerArmed_) return std::nullopt;
  flushTimerArmed_ = true;
  return ++flushGeneration_;
}

QuarnIncomingByteBatchDispatcher::SubmitResult QuarnIncomingByteBatchDispatcher::submit(fd::Bytes&& payload,
                                                                                        bool preRetained) {
  if (isImmediate()) return submitImmediate(payload, preRetained);
  bool refused = false;
  bool firstOverflow = false;
  std::optional<std::uint64_t> startsWorker;
  std::optional<std::uint64_t> timerGeneration;
  {
    std::lock_guard guard(lock_);
    if (isFinished_) return SubmitResult::finished;
    if (payload.empty() || !admitAndAccountLocked(payload, preRetained)) {
      refused = true;
      firstOverflow = markOverflowLocked();
    } else if (static_cast<std::int64_t>(bufferedPayloads_.size()) >= maxBatchSize_ ||
               flushesPartialBatchesImmediately_) {
      pendingAsyncBatches_.push_back(std::move(*closeBatchLocked()));
      startsWorker = needsWorkerLocked();
    } else {
      timerGeneration = armFlushTimerLocked();
    }
  }
  if (refused) {
    if (firstOverflow && onOverflow_) onOverflow_();
    return SubmitResult::overflow;
  }
  if (startsWorker) startWorker(*startsWorker);
  if (timerGeneration) startFlushTimer(*timerGeneration);
  return SubmitResult::accepted;
}

QuarnIncomingByteBatchDispatcher::SubmitResult QuarnIncomingByteBatchDispatcher::submitImmediate(fd::Bytes& payload,
                                                                                                 bool preRetained) {
  std::lock_guard dispatch(dispatchLock_);
  std::unique_lock guard(lock_);
  auto overflow = [&] {
    const bool first = markOverflowLocked();
    guard.unlock();
    if (first && onOverflow_) onOverflow_();
    return SubmitResult::overflow;
  };
  if (payload.empty() || length(payload) > maximumBufferedBytes_) return overflow();
  if (isFinished_) return SubmitResult::finished;
  auto acceptAndDeliverFull = [&] {
    if (static_cast<std::int64_t>(bufferedPayloads_.size()) >= maxBatchSize_) {
      auto batch = closeBatchLocked();
      guard.unlock();
      deliverImmediately(std::move(*batch));
    }
    return SubmitResult::accepted;
  };
  if (admitAndAccountLocked(payload, preRetained)) return acceptAndDeliverFull();
  auto partial = closeBatchLocked();
  if (!partial) return overflow();
  // Hand the partial batch on to make room, then try once more.
  guard.unlock();
  deliverImmediately(std::move(*partial));
  guard.lock();
  if (isFinished_) return SubmitResult::finished;
  if (admitAndAccountLocked(payload, preRetained)) return acceptAndDeliverFull();
  return overflow();
}

void QuarnIncomingByteBatchDispatcher::deliverImmediately(PendingBatch batch) {
  const auto count = static_cast<std::int64_t>(batch.payloads.size());
  try {
    immediateHandler_(std::move(batch.payloads));
  } catch (...) {
    // A handler cannot refuse a batch: once called, the batch is delivered.
  }
  releaseDelivered(batch.byteCount, count);
}

void QuarnIncomingByteBatchDispatcher::releaseDelivered(std::int64_t byteCount, std::int64_t payloadCount) {
  {
    std::lock_guard guard(lock_);
    retainedBytes_ = std::max<std::int64_t>(retainedBytes_ - byteCount, 0);
    retainedPayloadCount_ = std::max<std::int64_t>(retainedPayloadCount_ - payloadCount, 0);
    retainedBatchCount_ = std::max<std::int64_t>(retainedBatchCount_ - 1, 0);
  }
  budget_->release(byteCount, payloadCount);
}

void QuarnIncomingByteBatchDispatcher::startWorker(std::uint64_t generation) {
  auto self = shared_from_this();
  auto body = [self, generation]() -> boost::asio::awaitable<void> { co_await self->runWorker(generation); };
  auto task = pc::Task<void>::spawn(std::move(body));
  std::lock_guard guard(lock_);
  // Kept only while that worker is still the current one.
  if (workerRunning_ && workerGeneration_ == generation) workerTask_ = std::move(task);
}

boost::asio::awaitable<void> QuarnIncomingByteBatchDispatcher::runWorker(std::uint64_t generation) {
  for (;;) {
    const bool cancelledBefore = co_await pc::isCancelled();
    PendingBatch batch;
    {
      std::lock_guard guard(lock_);
      if (cancelledBefore || pendingAsyncBatches_.empty()) {
        if (workerGeneration_ == generation) {
          workerRunning_ = false;
          workerTask_ = {};
        }
        co_return;
      }
      batch = std::move(pendingAsyncBatches_.front());
      pendingAsyncBatches_.pop_front();
    }
    const auto count = static_cast<std::int64_t>(batch.payloads.size());
    const bool cancelledAfter = co_await pc::isCancelled();
    if (!cancelledAfter) {
      try {
        co_await asyncHandler_(std::move(batch.payloads));
      } catch (...) {
        // A handler cannot refuse a batch: once called, the batch is delivered.
      }
    }
    releaseDelivered(batch.byteCount, count);
  }
}

void QuarnIncomingByteBatchDispatcher::startFlushTimer(std::uint64_t generation) {
  std::weak_ptr<QuarnIncomingByteBatchDispatcher> weak = weak_from_this();
  auto clock = clock_;
  auto delay = maxDelay_;
  auto body = [weak, clock, delay, generation]() -> boost::asio::awaitable<void> {
    try {
      co_await clock->sleepUntil(clock->now() + delay);
    } catch (const fd::CancellationError&) {
      co_return;
    }
    if (auto self = weak.lock()) self->flushTimerFired(generation);
  };
  auto task = pc::Task<void>::spawn(std::move(body));
  std::lock_guard guard(lock_);
  if (flushTimerArmed_ && flushGeneration_ == generation) flushTask_ = std::move(task);
  else task.cancel();
}

void QuarnIncomingByteBatchDispatcher::flushTimerFired(std::uint64_t generation) {
  std::optional<std::uint64_t> startsWorker;
  {
    std::lock_guard guard(lock_);
    if (!flushTimerArmed_ || flushGeneration_ != generation) return;
    flushTimerArmed_ = false;
    flushTask_ = {};
    if (isFinished_) return;
    if (auto batch = closeBatchLocked()) {
      pendingAsyncBatches_.push_back(std::move(*batch));
      startsWorker = needsWorkerLocked();
    }
  }
  if (startsWorker) startWorker(*startsWorker);
}

void QuarnIncomingByteBatchDispatcher::stop(bool flushingPending) {
  std::lock_guard dispatch(dispatchLock_);
  std::unique_lock guard(lock_);
  if (isFinished_) return;
  isFinished_ = true;
  if (flushTimerArmed_) {
    flushTimerArmed_ = false;
    ++flushGeneration_;
  }
  flushTask_.cancel();
  flushTask_ = {};
  if (flushingPending) {
    auto batch = closeBatchLocked();
    if (!batch) return;
    if (isImmediate()) {
      guard.unlock();
      deliverImmediately(std::move(*batch));
      return;
    }
    pendingAsyncBatches_.push_back(std::move(*batch));
    const auto startsWorker = needsWorkerLocked();
    guard.unlock();
    if (startsWorker) startWorker(*startsWorker);
    return;
  }
  workerTask_.cancel();
  std::int64_t bytes = bufferedPayloadBytes_;
  std::int64_t payloads = static_cast<std::int64_t>(bufferedPayloads_.size());
  std::int64_t batches = bufferedPayloads_.empty() ? 0 : 1;
  for (const auto& batch : pendingAsyncBatches_) {
    bytes += batch.byteCount;
    payloads += static_cast<std::int64_t>(batch.payloads.size());
    ++batches;
  }
  bufferedPayloads_.clear();
  bufferedPayloadBytes_ = 0;
  pendingAsyncBatches_.clear();
  retainedBytes_ = std::max<std::int64_t>(retainedBytes_ - bytes, 0);
  retainedPayloadCount_ = std::max<std::int64_t>(retainedPayloadCount_ - payloads, 0);
  retainedBatchCount_ = std::max<std::int64_t>(retainedBatchCount_ - batches, 0);
  guard.unlock();
  if (payloads > 0) budget_->release(bytes, payloads);
}

bool QuarnIncomingByteBatchDispatcher::isFinished() const {
  std::lock_guard guard(lock_);
  return isFinished_;
}

std::int64_t QuarnIncomingByteBatchDispatcher::retainedBytes() const {
  std::lock_guard guard(lock_);
  return retainedBytes_;
}

std::int64_t QuarnIncomingByteBatchDispatcher::retainedPayloadCount() const {
  std::lock_guard guard(lock_);
  return retainedPayloadCount_;
}

std::int64_t QuarnIncomingByteBatchDispatcher::retainedBatchCount() const {
  std::lock_guard guard(lock_);
  return retainedBatchCount_;
}

std::size_t QuarnIncomingByteBatchDispatcher::pendingBatchCount() const {
  std::lock_guard guard(lock_);
  return pendingAsyncBatches_.size();
}

bool QuarnIncomingByteBatchDispatcher::hasWorker() const {
  std::lock_guard guard(lock_);
  return workerRunning_;
}

bool QuarnIncomingByteBatchDispatcher::hasFlushTimer() const {
  std::lock_guard guard(lock_);
  return flushTimerArmed_;
}

}  // namespace quarn
