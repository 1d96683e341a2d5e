// The bounded queue of payloads that have arrived for one reader (a stream,
// a delivery lane) and have not been read yet. The producer is synchronous
// receive code that must never block; the reader awaits next(). The buffer
// is bounded by its own byte and payload limits and by a retained-capacity
// budget shared upwards with the session and the node; a payload that does
// not fit is refused (append) or makes room by evicting the oldest ones
// (appendDroppingOldest, for unreliable lanes).
//
//   auto buffer = std::make_shared<QuarnBoundedIncomingDataBuffer>(64 << 20, 256, streamBudget);
//   if (buffer->append(std::move(payload)) != AppendResult::accepted) reportOverflow();
//   QuarnIncomingByteSequence bytes = QuarnBoundedIncomingDataBuffer::makeSequence(buffer);
//
// A payload that finds a reader parked goes straight to it and is never
// charged to the budget. Readers are resumed through their own executors,
// never under the lock. A reader that parks while its producer runs on
// another thread first waits a few microseconds for a hand-off, which then
// ends the read in place, with no suspension and no wake-up; with a producer
// on the reader's own thread it suspends at once, since nothing could arrive
// while it waited. A park allocates nothing once the buffer has had as many
// readers parked at a time. Every operation is safe from any thread; the
// buffer may call its budget while holding its own lock. Destroying the buffer
// returns its unread payloads to the budget and ends any parked reader.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>

#include "Quarn/session-records/QuarnIncomingByteSequence.hpp"
#include "Quarn/session-records/QuarnIncomingRetainedCapacityBudget.hpp"
#include "platform/concurrency/detail/Resume.hpp"
#include "platform/foundation/Bytes.hpp"

namespace quarn {

class QuarnBoundedIncomingDataBuffer : public std::enable_shared_from_this<QuarnBoundedIncomingDataBuffer> {
 public:
  enum class AppendResult { accepted, invalid, overflow, terminated };

  struct DroppingOldestResult {
    AppendResult result = AppendResult::accepted;
    /// Payloads evicted to make room (0 on the early outcomes and on a hand-off).
    std::int64_t evictedCount = 0;
    friend bool operator==(const DroppingOldestResult&, const DroppingOldestResult&) = default;
  };

  /// An empty, accepting buffer. Limits below 1 are raised to 1; a missing
  /// budget becomes a root budget of the buffer's own limits.
  QuarnBoundedIncomingDataBuffer(std::int64_t maximumBufferedBytes, std::int64_t maximumBufferedItems,
                                 std::shared_ptr<QuarnIncomingRetainedCapacityBudget> retainedCapacityBudget);
  ~QuarnBoundedIncomingDataBuffer();

  QuarnBoundedIncomingDataBuffer(const QuarnBoundedIncomingDataBuffer&) = delete;
  QuarnBoundedIncomingDataBuffer& operator=(const QuarnBoundedIncomingDataBuffer&) = delete;

  /// Offers one payload: terminated once finished, invalid when empty,
  /// overflow when longer than the byte limit, else a hand-off to a parked
  /// reader, else overflow when it does not fit the limits or the budget.
  /// With `preRetained` the caller has reserved (size, 1) in this buffer's
  /// budget and the buffer takes that reservation over; on any refusal it
  /// stays with the caller.
  [[nodiscard]] AppendResult append(platform::foundation::Bytes payload, bool preRetained = false);
  /// As append() without pre-retention, but evicts the oldest unread
  /// payloads (returning them to the budget) until the new one fits the
  /// buffer's limits; only the budget can still refuse it.
  [[nodiscard]] DroppingOldestResult appendDroppingOldest(platform::foundation::Bytes payload);
  /// The oldest unread payload, waiting when there is none; none once the
  /// buffer is finished and empty, or when the reading task is cancelled.
  /// The buffer must be owned by a shared_ptr; a parked reader does not keep
  /// it alive, and its destruction ends the reader with none.
  boost::asio::awaitable<std::optional<platform::foundation::Bytes>> next();
  /// Up to `maximumCount` unread payloads, oldest first, without waiting.
  [[nodiscard]] std::vector<platform::foundation::Bytes> drainBuffered(std::int64_t maximumCount);
  /// Stops accepting payloads, optionally drops the unread ones (returning
  /// them to the budget), and ends every parked reader. Acts once.
  void finish(bool discardingBuffered);

  /// The reader's sequence: it holds the buffer weakly (ending when the
  /// buffer is gone) and finishes it discarding when the reader gives up.
  [[nodiscard]] static QuarnIncomingByteSequence makeSequence(const std::shared_ptr<QuarnBoundedIncomingDataBuffer>& buffer);

  [[nodiscard]] std::int64_t maximumBufferedBytes() const noexcept { return maximumBufferedBytes_; }
  [[nodiscard]] std::int64_t maximumBufferedItems() const noexcept { return maximumBufferedItems_; }
  [[nodiscard]] const std::shared_ptr<QuarnIncomingRetainedCapacityBudget>& retainedCapacityBudget() const noexcept {
    return budget_;
  }
  [[nodiscard]] std::int64_t bufferedBytes() const;
  [[nodiscard]] std::int64_t bufferedCount() const;
  [[nodiscard]] std::size_t parkedReaderCount() const;
  [[nodiscard]] bool isFinished() const;

 private:
  using Outcome = std::optional<platform::foundation::Bytes>;
  using Resumption = platform::concurrency::detail::Waiter<void(Outcome)>;

  /// One parked read, queued until a payload, the end or its cancellation
  /// completes it. The records are the buffer's and are reused: one belongs
  /// to its reader from the park until the reader takes the outcome, or until
  /// whoever completes it takes the suspended reader's resumption.
  struct ParkedRead {
    /// This park's number; a late cancellation of an earlier park finds
    /// another number and is ignored.
    std::uint64_t ticket = 0;
    bool isQueued = false;
    bool isCompleted = false;
    Outcome outcome;
    /// Set once the reader has suspended; it is then resumed with the outcome.
    std::optional<Resumption> suspended;
    ParkedRead* previous = nullptr;
    ParkedRead* next = nullptr;
  };

  struct ReadAttempt {
    /// The payload taken, or none for the end; meaningful when not parked.
    Outcome payload;
    /// Set when the reader was parked.
    ParkedRead* parked = nullptr;
    std::uint64_t ticket = 0;
    /// The arrival count when the reader was parked.
    std::uint64_t arrivals = 0;
  };

  static boost::asio::awaitable<Outcome> nextFrom(std::weak_ptr<QuarnBoundedIncomingDataBuffer> weak);
  ReadAttempt takeOrPark();
  /// The outcome of the reader's own park once it is complete (the record is
  /// then free again); with `cancelling`, a park still queued ends with none.
  std::optional<Outcome> settle(ParkedRead* parked, bool cancelling);
  /// Suspends the reader of `parked`, or resumes it at once (through its
  /// executor) when the park was completed meanwhile.
  void suspend(ParkedRead* parked, std::uint64_t ticket, Resumption resumption, boost::asio::cancellation_slot slot);
  void cancelParked(ParkedRead* parked, std::uint64_t ticket);
  /// Whether a reader parked on the calling thread should wait for a
  /// hand-off: the last producer runs on another thread.
  [[nodiscard]] bool producerRunsElsewhere() const;
  /// Spins for a few microseconds until something arrives after `seen` (a
  /// hand-off to the parked reader, or the finish).
  void awaitArrivalBriefly(std::uint64_t seen) const;
  void noteProducer();
  std::int64_t unreadCountLocked() const {
    return static_cast<std::int64_t>(payloads_.size()) - static_cast<std::int64_t>(index_);
  }
  platform::foundation::Bytes takeOldestLocked();
  void compactLocked();
  void unlinkLocked(ParkedRead* parked);
  void recycleLocked(ParkedRead* parked);
  /// Unlinks `parked` and completes it: the resumption to run after the lock
  /// with `outcome` when its reader has suspended, else none, and the record
  /// keeps `outcome` for its reader to take.
  std::optional<Resumption> completeLocked(ParkedRead* parked, Outcome& outcome);
  void end(bool discardingBuffered, bool evenWhenFinished);

  const std::int64_t maximumBufferedBytes_;
  const std::int64_t maximumBufferedItems_;
  const std::shared_ptr<QuarnIncomingRetainedCapacityBudget> budget_;

  mutable std::mutex lock_;
  std::vector<platform::foundation::Bytes> payloads_;
  std::size_t index_ = 0;
  std::int64_t bufferedBytes_ = 0;
  std::vector<std::unique_ptr<ParkedRead>> parkedReads_;
  ParkedRead* firstQueued_ = nullptr;
  ParkedRead* lastQueued_ = nullptr;
  ParkedRead* firstFree_ = nullptr;
  std::uint64_t nextTicket_ = 1;
  /// The queued parks, written under the lock.
  std::atomic<std::size_t> parkedCount_{0};
  bool isFinished_ = false;
  /// Counts queued and handed-over payloads and the finish; read without the
  /// lock by spinning readers.
  std::atomic<std::uint64_t> arrivals_{0};
  /// The thread of the last append (none before the first).
  std::atomic<std::thread::id> lastProducer_{};
};

}  // namespace quarn
