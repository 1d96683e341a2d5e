// Hands a stream's incoming payloads to an application handler in batches,
// in place of the stream's buffer. Everything the dispatcher holds, from
// submission until the handler has returned, stays inside its own limits
// and the stream's retained-capacity budget; a payload that does not fit is
// dropped, and the first such drop is reported once.
//
// Two modes:
// - asynchronous: batches close at `maxBatchSize` payloads or `maxDelay`
//   after the payload that started the flush timer (at once when maxDelay
//   is zero); one worker task awaits the handler with each closed batch in
//   turn, so the handler never runs twice at once.
// - immediate: the handler runs on the submitting thread as soon as a batch
//   is full; a payload that does not fit beside a partial batch first hands
//   that batch on. A partial batch waits for more payloads or a flushing stop.
//
//   auto dispatcher = std::make_shared<QuarnIncomingByteBatchDispatcher>(
//       16, 5ms, maxBytes, maxPayloads, maxPayloads, streamBudget, handler, [] { reportOverflow(); });
//   if (dispatcher->submit(std::move(payload)) == SubmitResult::finished) useTheBuffer();
//   dispatcher->stop(/*flushingPending=*/true);
//
// Thread safety: submit and stop may be called from any thread. Lock order:
// the recursive dispatch lock, then the state lock, then budget locks.
// Handlers and the overflow report run without the state lock; an immediate
// handler runs under the dispatch lock, so it may submit to or stop the same
// dispatcher. The dispatcher must be owned by a shared_ptr.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "Quarn/session-records/QuarnIncomingRetainedCapacityBudget.hpp"
#include "platform/concurrency/Clocks.hpp"
#include "platform/concurrency/Task.hpp"
#include "platform/foundation/Bytes.hpp"

namespace quarn {

class QuarnIncomingByteBatchDispatcher : public std::enable_shared_from_this<QuarnIncomingByteBatchDispatcher> {
 public:
  using Batch = std::vector<platform::foundation::Bytes>;
  using AsyncHandler = std::function<boost::asio::awaitable<void>(Batch)>;
  using ImmediateHandler = std::function<void(Batch)>;
  using OverflowHandler = std::function<void()>;
  using Duration = platform::concurrency::ContinuousClock::duration;

  enum class SubmitResult { accepted, overflow, finished };

  /// Asynchronous mode. Limits below 1 (and a negative delay) are raised; a
  /// zero delay closes every payload's batch at once. The flush timer sleeps
  /// on `clock` (the continuous clock when none is given).
  QuarnIncomingByteBatchDispatcher(std::int64_t maxBatchSize, Duration maxDelay, std::int64_t maximumBufferedBytes,
                                   std::int64_t maximumBufferedPayloadCount, std::int64_t maximumBufferedBatchCount,
                                   std::shared_ptr<QuarnIncomingRetainedCapacityBudget> retainedCapacityBudget,
                                   AsyncHandler handler, OverflowHandler onOverflow,
                                   std::shared_ptr<platform::concurrency::SleepClock> clock = nullptr);
  /// Immediate mode.
  QuarnIncomingByteBatchDispatcher(std::int64_t maxBatchSize, std::int64_t maximumBufferedBytes,
                                   std::int64_t maximumBufferedPayloadCount, std::int64_t maximumBufferedBatchCount,
                                   std::shared_ptr<QuarnIncomingRetainedCapacityBudget> retainedCapacityBudget,
                                   ImmediateHandler immediateHandler, OverflowHandler onOverflow);
  /// A dispatcher never stopped is stopped here: an immediate one delivers
  /// its partial batch; an asynchronous one (whose worker would have kept it
  /// alive) discards its forming batch and returns it to the budget.
  ~QuarnIncomingByteBatchDispatcher();

  QuarnIncomingByteBatchDispatcher(const QuarnIncomingByteBatchDispatcher&) = delete;
  QuarnIncomingByteBatchDispatcher& operator=(const QuarnIncomingByteBatchDispatcher&) = delete;

  /// Offers one payload, taken (moved from) only when accepted, so that a
  /// caller can offer it elsewhere after `finished`. With `preRetained` the
  /// caller has reserved (size, 1) in the dispatcher's budget and the
  /// dispatcher takes the reservation over; on overflow or finished it stays
  /// with the caller. An empty payload is an overflow.
  [[nodiscard]] SubmitResult submit(platform::foundation::Bytes&& payload, bool preRetained = false);
  /// Stops for good (once). Flushing delivers the partial batch (immediate:
  /// here, on this thread; asynchronous: through the worker, which goes on
  /// delivering every pending batch). Without flushing the worker is
  /// cancelled and everything held is returned to the budget, except a batch
  /// the handler is busy with, which is released when the handler returns.
  void stop(bool flushingPending);
  /// The one-time overflow report (the stream reports an empty payload so).
  void reportOverflow();

  [[nodiscard]] bool isImmediate() const noexcept { return immediateHandler_ != nullptr; }
  [[nodiscard]] bool isFinished() const;
  [[nodiscard]] std::int64_t retainedBytes() const;
  [[nodiscard]] std::int64_t retainedPayloadCount() const;
  [[nodiscard]] std::int64_t retainedBatchCount() const;
  [[nodiscard]] std::size_t pendingBatchCount() const;
  [[nodiscard]] bool hasWorker() const;
  [[nodiscard]] bool hasFlushTimer() const;

 private:
  struct PendingBatch {
    Batch payloads;
    std::int64_t byteCount = 0;
  };

  bool admitsLocked(std::int64_t size) const;
  bool admitAndAccountLocked(platform::foundation::Bytes& payload, bool preRetained);
  std::optional<PendingBatch> closeBatchLocked();
  bool markOverflowLocked();
  std::optional<std::uint64_t> needsWorkerLocked();
  std::optional<std::uint64_t> armFlushTimerLocked();
  void startWorker(std::uint64_t generation);
  void startFlushTimer(std::uint64_t generation);
  void flushTimerFired(std::uint64_t generation);
  boost::asio::awaitable<void> runWorker(std::uint64_t generation);
  void deliverImmediately(PendingBatch batch);
  void releaseDelivered(std::int64_t byteCount, std::int64_t payloadCount);
  SubmitResult submitImmediate(platform::foundation::Bytes& payload, bool preRetained);

  const std::int64_t maxBatchSize_;
  const Duration maxDelay_;
  const std::int64_t maximumBufferedBytes_;
  const std::int64_t maximumBufferedPayloadCount_;
  const std::int64_t maximumBufferedBatchCount_;
  const std::shared_ptr<QuarnIncomingRetainedCapacityBudget> budget_;
  const bool flushesPartialBatchesImmediately_;
  const AsyncHandler asyncHandler_;
  const ImmediateHandler immediateHandler_;
  const OverflowHandler onOverflow_;
  const std::shared_ptr<platform::concurrency::SleepClock> clock_;

  std::recursive_mutex dispatchLock_;
  mutable std::mutex lock_;
  Batch bufferedPayloads_;
  std::int64_t bufferedPayloadBytes_ = 0;
  std::int64_t retainedBytes_ = 0;
  std::int64_t retainedPayloadCount_ = 0;
  std::int64_t retainedBatchCount_ = 0;
  std::deque<PendingBatch> pendingAsyncBatches_;
  bool workerRunning_ = false;
  std::uint64_t workerGeneration_ = 0;
  platform::concurrency::Task<void> workerTask_;
  bool flushTimerArmed_ = false;
  std::uint64_t flushGeneration_ = 0;
  platform::concurrency::Task<void> flushTask_;
  bool isFinished_ = false;
  bool didReportOverflow_ = false;
};

}  // namespace quarn
