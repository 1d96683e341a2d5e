#include "Quarn/session/QuarnPriorityIncomingPayloadBuffer.hpp"

namespace quarn {

namespace fd = platform::foundation;

QuarnPriorityIncomingPayloadBuffer::QuarnPriorityIncomingPayloadBuffer(
    std::int64_t maximumBufferedBytes, std::int64_t maximumBufferedItems,
    std::shared_ptr<QuarnIncomingRetainedCapacityBudget> retainedCapacityBudget)
    : buffer_(std::make_shared<QuarnBoundedIncomingDataBuffer>(maximumBufferedBytes, maximumBufferedItems,
                                                               std::move(retainedCapacityBudget))) {}

QuarnPriorityIncomingPayloadBuffer::~QuarnPriorityIncomingPayloadBuffer() {
  producer_.cancel();
  // The inner buffer, owned only here, returns its unread payloads and ends a parked reader.
}

QuarnIncomingByteSequence QuarnPriorityIncomingPayloadBuffer::makeStream() {
  auto self = shared_from_this();
  auto next = [self] { return self->next(); };
  auto onCancel = [self] { self->abort(); };
  return QuarnIncomingByteSequence(std::move(next), std::move(onCancel));
}

void QuarnPriorityIncomingPayloadBuffer::installProducer(platform::concurrency::Task<void> producer) {
  {
    std::lock_guard guard(lock_);
    if (isAcceptingPayloads_) {
      producer_ = std::move(producer);
      return;
    }
  }
  producer.cancel();
}

QuarnPriorityIncomingPayloadBuffer::YieldResult QuarnPriorityIncomingPayloadBuffer::yield(fd::Bytes payload) {
  return buffer_->append(std::move(payload));
}

void QuarnPriorityIncomingPayloadBuffer::finish() {
  {
    std::lock_guard guard(lock_);
    producer_ = {};
    if (!isAcceptingPayloads_) return;
    isAcceptingPayloads_ = false;
  }
  buffer_->finish(false);
}

void QuarnPriorityIncomingPayloadBuffer::abort() {
  platform::concurrency::Task<void> producer;
  {
    std::lock_guard guard(lock_);
    if (isAborted_) return;
    isAborted_ = true;
    isAcceptingPayloads_ = false;
    producer = std::move(producer_);
    producer_ = {};
  }
  buffer_->finish(true);
  // After finish() the queue may still hold payloads: drop them too.
  (void)buffer_->drainBuffered(buffer_->maximumBufferedItems());
  producer.cancel();
}

boost::asio::awaitable<std::optional<fd::Bytes>> QuarnPriorityIncomingPayloadBuffer::next() { return buffer_->next(); }

bool QuarnPriorityIncomingPayloadBuffer::isAcceptingPayloads() const {
  std::lock_guard guard(lock_);
  return isAcceptingPayloads_;
}

bool QuarnPriorityIncomingPayloadBuffer::isAborted() const {
  std::lock_guard guard(lock_);
  return isAborted_;
}

bool QuarnPriorityIncomingPayloadBuffer::hasProducer() const {
  std::lock_guard guard(lock_);
  return producer_.isValid();
}

}  // namespace quarn
