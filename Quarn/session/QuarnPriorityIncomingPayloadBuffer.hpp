// The incoming side of the priority input lane: a bounded payload queue,
// fed by the lane's producer task and read as an asynchronous sequence.
// It is the bounded incoming buffer with a producer attached:
// - finish() (the transport ended): no new payloads; what is queued stays
//   readable, then the reader sees the end;
// - abort() (the reader gave up): everything queued is dropped and returned
//   to the budget, and the producer is cancelled.
// A payload that does not fit is refused on its own; the queue and the lane stay.
//
//   auto buffer = std::make_shared<QuarnPriorityIncomingPayloadBuffer>(4 << 20, 256, sessionBudget);
//   auto payloads = buffer->makeStream();
//   buffer->installProducer(std::move(producerTask));
//
// Every operation is safe from any thread. Destruction cancels the producer,
// returns unread payloads to the budget and ends a parked reader.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "Quarn/session-records/QuarnBoundedIncomingDataBuffer.hpp"
#include "Quarn/session-records/QuarnIncomingByteSequence.hpp"
#include "Quarn/session-records/QuarnIncomingRetainedCapacityBudget.hpp"
#include "platform/concurrency/Task.hpp"
#include "platform/foundation/Bytes.hpp"

namespace quarn {

class QuarnPriorityIncomingPayloadBuffer : public std::enable_shared_from_this<QuarnPriorityIncomingPayloadBuffer> {
 public:
  using YieldResult = QuarnBoundedIncomingDataBuffer::AppendResult;

  /// Limits below 1 become 1; without a budget the buffer charges a root
  /// budget of its own two limits.
  QuarnPriorityIncomingPayloadBuffer(std::int64_t maximumBufferedBytes, std::int64_t maximumBufferedItems,
                                     std::shared_ptr<QuarnIncomingRetainedCapacityBudget> retainedCapacityBudget);
  ~QuarnPriorityIncomingPayloadBuffer();

  QuarnPriorityIncomingPayloadBuffer(const QuarnPriorityIncomingPayloadBuffer&) = delete;
  QuarnPriorityIncomingPayloadBuffer& operator=(const QuarnPriorityIncomingPayloadBuffer&) = delete;

  /// The reader's sequence; it holds the buffer strongly and aborts it when
  /// the reader gives up.
  [[nodiscard]] QuarnIncomingByteSequence makeStream();
  /// Hands over the producer task; after finish() or abort() it is cancelled at once.
  void installProducer(platform::concurrency::Task<void> producer);
  /// The bounded buffer's append without pre-retention.
  [[nodiscard]] YieldResult yield(platform::foundation::Bytes payload);
  /// Stops accepting; queued payloads stay readable. The producer is forgotten, not cancelled.
  void finish();
  /// Stops accepting, drops what is queued and cancels the producer. Acts once.
  void abort();
  boost::asio::awaitable<std::optional<platform::foundation::Bytes>> next();

  [[nodiscard]] std::int64_t bufferedBytesForTesting() const { return buffer_->bufferedBytes(); }
  [[nodiscard]] std::int64_t bufferedCount() const { return buffer_->bufferedCount(); }
  [[nodiscard]] bool isAcceptingPayloads() const;
  [[nodiscard]] bool isAborted() const;
  [[nodiscard]] bool hasProducer() const;

 private:
  const std::shared_ptr<QuarnBoundedIncomingDataBuffer> buffer_;
  mutable std::mutex lock_;
  platform::concurrency::Task<void> producer_;
  bool isAcceptingPayloads_ = true;
  bool isAborted_ = false;
};

}  // namespace quarn
