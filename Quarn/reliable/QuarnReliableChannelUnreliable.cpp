// Unreliable and queued unreliable sends of the reliable channel. Each
// datagram is the 26-byte header with no flags and the acknowledgement as of
// its building, followed by the payload; none is fragmented or tracked.
//
// Queued sends go to the connection's own queued send when it has one, and
// otherwise through the channel's serialized send queue, one at a time. Each
// profile keeps only its open or closed state here: pacing, per-profile
// limits, deadlines and diagnostics belong to the ordered unreliable send
// queue of the transports, which is not part of this module yet.
#include "Quarn/foundation/QuarnError.hpp"
#include "Quarn/reliable/QuarnConcurrentQueuedSendConnection.hpp"
#include "Quarn/reliable/QuarnReliableChannel.hpp"
#include "Quarn/session-records/QuarnQueuedUnreliableSendDrop.hpp"
#include "platform/concurrency/Actor.hpp"

namespace quarn {

namespace pc = platform::concurrency;
namespace pf = platform::foundation;
using boost::asio::awaitable;
using Bytes = pf::Bytes;

namespace {

constexpr const char* wireLengthText = "Unreliable UDP payload exceeds the wire length limit.";
constexpr const char* unreliableClosedText = "Reliable channel is closed.";

std::exception_ptr protocolErrorPtr(const char* text) {
  return std::make_exception_ptr(QuarnError::protocolError(text));
}

}  // namespace

QuarnQueuedUnreliableSendCompletion QuarnReliableChannel::wrapCompletion(QuarnQueuedUnreliableSendCompletion onComplete) {
  return wrapQueuedUnreliableCompletion(std::move(onComplete));
}

Bytes QuarnReliableChannel::makeUnreliableDatagram(pf::ByteView payload, std::uint32_t ackSequence,
                                                   std::uint32_t ackBitmap) const {
  return pack(QuarnReliablePacketHeader(QuarnReliablePacketFlags{}, 0, 0, ackSequence, ackBitmap, 0, 1,
                                        static_cast<std::uint16_t>(payload.size())),
              payload);
}

awaitable<void> QuarnReliableChannel::sendUnreliable(Bytes data) {
  // Built off the strand, from the acknowledgement it last published: an
  // unreliable datagram needs nothing else of the channel's state, and the
  // hop to the strand and back would cost more than the send itself.
  if (isClosed_.load()) co_return;
  if (data.size() > maxUnreliablePayload) throw QuarnError::protocolError(wireLengthText);
  const auto acknowledgement = acknowledgementSnapshot_.load(std::memory_order_relaxed);
  auto datagram = makeUnreliableDatagram(data, static_cast<std::uint32_t>(acknowledgement >> 32),
                                         static_cast<std::uint32_t>(acknowledgement));
  try {
    co_await connection_->send(std::move(datagram));
  } catch (...) {
    throw classifiedFailure(std::current_exception());
  }
}

QuarnReliableChannel::ProfileSender& QuarnReliableChannel::queuedUnreliableSender(QuarnQueuedUnreliableSendProfile profile) {
  return queuedUnreliableSenders_[profile];
}

void QuarnReliableChannel::submitQueued(Bytes datagram, QuarnQueuedUnreliableSendProfile profile,
                                        const QuarnQueuedUnreliableSendOptions& options,
                                        QuarnQueuedUnreliableSendCompletion onComplete) {
  auto completion = wrapCompletion(std::move(onComplete));
  if (queuedUnreliableSender(profile).isClosed) {
    completion(std::make_exception_ptr(
        QuarnQueuedUnreliableSendDrop::of(QuarnQueuedUnreliableSendDrop::Reason::closed, profile, options)));
    return;
  }
  if (auto queued = std::dynamic_pointer_cast<QuarnConcurrentQueuedSendConnection>(connection_)) {
    queued->sendQueued(std::move(datagram), std::move(completion));
  } else {
    serializedUnreliableSender_->enqueue(std::move(datagram), std::move(completion));
  }
}

awaitable<void> QuarnReliableChannel::sendUnreliableQueued(Bytes data, QuarnQueuedUnreliableSendProfile profile,
                                                           QuarnQueuedUnreliableSendOptions options,
                                                           QuarnQueuedUnreliableSendCompletion onComplete) {
  auto self = shared_from_this();
  auto body = [self, data = std::move(data), profile, options = std::move(options),
               onComplete = std::move(onComplete)]() mutable -> awaitable<void> {
    if (self->isClosed_) {
      if (onComplete) onComplete(protocolErrorPtr(unreliableClosedText));
      co_return;
    }
    if (data.size() > maxUnreliablePayload) {
      if (onComplete) onComplete(protocolErrorPtr(wireLengthText));
      co_return;
    }
    auto datagram = self->makeUnreliableDatagram(data, self->highestContiguousReceived_, self->currentAckBitmap());
    self->submitQueued(std::move(datagram), profile, options, std::move(onComplete));
  };
  co_await pc::runOn(strand_, std::move(body));
}

awaitable<void> QuarnReliableChannel::sendUnreliableQueuedBatch(std::vector<QuarnQueuedUnreliableBatchItem> items,
                                                                QuarnQueuedUnreliableSendProfile profile) {
  if (items.empty()) co_return;
  auto self = shared_from_this();
  auto body = [self, items = std::move(items), profile]() mutable -> awaitable<void> {
    const char* refusal = nullptr;
    if (self->isClosed_) {
      refusal = unreliableClosedText;
    } else if (std::any_of(items.begin(), items.end(),
                           [](const auto& item) { return item.data.size() > maxUnreliablePayload; })) {
      refusal = wireLengthText;
    }
    if (refusal) {
      for (auto& item : items) {
        if (item.onComplete) item.onComplete(protocolErrorPtr(refusal));
      }
      co_return;
    }
    const auto ackSequence = self->highestContiguousReceived_;
    const auto ackBitmap = self->currentAckBitmap();
    for (auto& item : items) {
      self->submitQueued(self->makeUnreliableDatagram(item.data, ackSequence, ackBitmap), profile, item.options,
                         std::move(item.onComplete));
    }
    co_return;
  };
  co_await pc::runOn(strand_, std::move(body));
}

awaitable<void> QuarnReliableChannel::resetQueuedUnreliableSends(QuarnQueuedUnreliableSendProfile profile) {
  auto self = shared_from_this();
  auto body = [self, profile]() -> awaitable<void> {
    self->queuedUnreliableSenders_.erase(profile);
    co_return;
  };
  co_await pc::runOn(strand_, std::move(body));
}

awaitable<std::optional<QuarnQueuedUnreliableSendDiagnostics>> QuarnReliableChannel::consumeQueuedUnreliableSendDiagnostics(
    QuarnQueuedUnreliableSendProfile) {
  co_return std::nullopt;
}

awaitable<void> QuarnReliableChannel::cancelPendingUnreliableSends() {
  auto self = shared_from_this();
  auto body = [self]() -> awaitable<void> {
    for (auto& [profile, sender] : self->queuedUnreliableSenders_) sender.isClosed = true;
    co_return;
  };
  co_await pc::runOn(strand_, std::move(body));
}

}  // namespace quarn
