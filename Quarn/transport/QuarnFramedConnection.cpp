#include "Quarn/transport/QuarnFramedConnection.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "Quarn/foundation/QuarnError.hpp"
#include "Quarn/peers/QuarnConnectionFailure.hpp"
#include "Quarn/peers/QuarnNetworkConfiguration.hpp"
#include "Quarn/reliable/QuarnConcurrentQueuedSendConnection.hpp"
#include "platform/concurrency/Actor.hpp"
#include "platform/concurrency/Cancellation.hpp"
#include "platform/concurrency/DispatchQueue.hpp"
#include "platform/concurrency/OneShot.hpp"

namespace quarn {
namespace {

namespace pc = platform::concurrency;
using boost::asio::awaitable;
using Bytes = platform::foundation::Bytes;

constexpr const char* wireLimitText = "Outgoing Quarn frame exceeds the framed transport wire limit.";

QuarnError closedByPeer() {
  return QuarnError::connectionFailed(std::make_exception_ptr(
      QuarnConnectionFailure(QuarnConnectionFailureReason::closed, std::nullopt, "Connection closed by peer.")));
}

}  // namespace

std::shared_ptr<QuarnFramedConnection> QuarnFramedConnection::make(
    std::shared_ptr<networking::QuarnNetworkConnection> connection,
    std::shared_ptr<QuarnIncomingRetainedCapacityBudget> retainedCapacityBudget, Duration incompleteFrameTimeout,
    std::shared_ptr<pc::SleepClock> clock) {
  return std::shared_ptr<QuarnFramedConnection>(new QuarnFramedConnection(
      std::move(connection), std::move(retainedCapacityBudget), incompleteFrameTimeout, std::move(clock)));
}

QuarnFramedConnection::QuarnFramedConnection(std::shared_ptr<networking::QuarnNetworkConnection> connection,
                                             std::shared_ptr<QuarnIncomingRetainedCapacityBudget> budget,
                                             Duration timeout, std::shared_ptr<pc::SleepClock> clock)
    : strand_(pc::makeStrand(connection->homeExecutor())),
      connection_(std::move(connection)),
      receivedBytesRecycling_(std::dynamic_pointer_cast<networking::QuarnReceivedBytesRecycling>(connection_)),
      serializedUnreliableSender_(QuarnSerializedNetworkSendQueue::make(connection_)),
      receiveBuffer_(std::move(budget)),
      incompleteFrameTimeout_(std::max<Duration>(timeout, std::chrono::milliseconds(1))),
      clock_(clock ? std::move(clock) : pc::continuousSleepClock()) {}

QuarnFramedConnection::~QuarnFramedConnection() {
  std::shared_ptr<pc::SleepAlarm> alarm;
  {
    std::lock_guard guard(readWatchLock_);
    alarm = std::move(readAlarm_);
  }
  if (alarm) alarm->cancel();
}

namespace {

// Writes `length` (within the wire limit) as 4 big-endian bytes at `at`.
void putLength(std::uint8_t* at, std::size_t length) {
  if (length > static_cast<std::size_t>(QuarnMessageLimits::maxFrameBytes))
    throw QuarnError::protocolError(wireLimitText);
  const auto value = static_cast<std::uint32_t>(length);
  at[0] = static_cast<std::uint8_t>(value >> 24);
  at[1] = static_cast<std::uint8_t>(value >> 16);
  at[2] = static_cast<std::uint8_t>(value >> 8);
  at[3] = static_cast<std::uint8_t>(value);
}

// Writes the length of what follows the first 4 bytes of `frame` into them.
void writeLengthPrefix(Bytes& frame) {
  if (frame.size() < 4) throw QuarnError::protocolError("Quarn frame has no room for its length prefix.");
  putLength(frame.data(), frame.size() - 4);
}

}  // namespace

Bytes QuarnFramedConnection::makeFrame(platform::foundation::ByteView payload) {
  if (payload.size() > static_cast<std::size_t>(QuarnMessageLimits::maxFrameBytes)) {
    throw QuarnError::protocolError(wireLimitText);
  }
  // Built in reserved storage: the payload's bytes are written once, not cleared first.
  Bytes frame;
  frame.reserve(payload.size() + 4);
  frame.resize(4);
  frame.insert(frame.end(), payload.begin(), payload.end());
  writeLengthPrefix(frame);
  return frame;
}

// MARK: - Start and direct sends

awaitable<void> QuarnFramedConnection::startAndAwaitReady() {
  try {
    co_await connection_->start();
  } catch (...) {
    throw classifiedConnectionFailure(std::current_exception());
  }
}

awaitable<void> QuarnFramedConnection::sendFrame(Bytes payload) {
  // Sends touch no state of the actor: the length and the payload go to the
  // connection as one send, the payload from its own buffer.
  Bytes prefix(4);
  putLength(prefix.data(), payload.size());
  try {
    auto send = connection_->sendWithHeader(std::move(prefix), std::move(payload));
    co_await std::move(send);
  } catch (...) {
    throw classifiedConnectionFailure(std::current_exception());
  }
}

awaitable<void> QuarnFramedConnection::sendFrameWithRoom(Bytes buffer) {
  writeLengthPrefix(buffer);
  try {
    auto send = connection_->send(std::move(buffer));
    co_await std::move(send);
  } catch (...) {
    throw classifiedConnectionFailure(std::current_exception());
  }
}

awaitable<void> QuarnFramedConnection::sendMessage(Bytes data) { return sendFrame(std::move(data)); }
awaitable<void> QuarnFramedConnection::sendMessageWithHeadroom(Bytes data) { return sendFrameWithRoom(std::move(data)); }
awaitable<void> QuarnFramedConnection::sendHandshakeMessage(Bytes data) { return sendFrame(std::move(data)); }
awaitable<void> QuarnFramedConnection::sendUnreliable(Bytes data) { return sendFrame(std::move(data)); }

// MARK: - Reading

awaitable<Bytes> QuarnFramedConnection::readFrame(std::int64_t maxBytes) {
  auto read = readFrames(maxBytes, 1);
  auto frames = co_await std::move(read);
  if (frames.empty()) throw QuarnError::protocolError("Framed receive returned an empty batch.");
  co_return std::move(frames.front());
}

namespace {

// Collects the payloads of a read, each in a buffer of its own.
class CollectingSink final : public QuarnReceivedMessageSink {
 public:
  void message(Bytes message) override { messages.push_back(std::move(message)); }
  std::vector<Bytes> messages;
};

}  // namespace

awaitable<std::vector<Bytes>> QuarnFramedConnection::readFrames(std::int64_t maxBytes, std::int64_t maximumFrames) {
  auto self = shared_from_this();
  auto body = [self, maxBytes, maximumFrames]() -> awaitable<std::vector<Bytes>> {
    CollectingSink sink;
    sink.messages.reserve(static_cast<std::size_t>(std::clamp<std::int64_t>(maximumFrames, 1, 64)));
    co_await self->readFramesOnStrand(maxBytes, maximumFrames, sink);
    co_return std::move(sink.messages);
  };
  return pc::runOn(strand_, std::move(body));
}

awaitable<void> QuarnFramedConnection::readFramesInto(std::int64_t maxBytes, std::int64_t maximumFrames,
                                                      std::shared_ptr<QuarnReceivedMessageSink> sink) {
  auto self = shared_from_this();
  auto body = [self, maxBytes, maximumFrames, sink = std::move(sink)]() -> awaitable<void> {
    co_await self->readFramesOnStrand(maxBytes, maximumFrames, *sink);
  };
  return pc::runOn(strand_, std::move(body));
}

awaitable<Bytes> QuarnFramedConnection::receiveMessage(std::int64_t maxBytes) { return readFrame(maxBytes); }
awaitable<Bytes> QuarnFramedConnection::receiveHandshakeMessage(std::int64_t maxBytes) { return readFrame(maxBytes); }
awaitable<Bytes> QuarnFramedConnection::receiveUnreliable(std::int64_t maxBytes) { return readFrame(maxBytes); }
awaitable<std::vector<Bytes>> QuarnFramedConnection::receiveMessageBatch(std::int64_t maxBytes,
                                                                        std::int64_t maximumMessages) {
  return readFrames(maxBytes, maximumMessages);
}
awaitable<void> QuarnFramedConnection::receiveMessageBatchInto(std::int64_t maxBytes, std::int64_t maximumMessages,
                                                               std::shared_ptr<QuarnReceivedMessageSink> sink) {
  return readFramesInto(maxBytes, maximumMessages, std::move(sink));
}
awaitable<std::vector<Bytes>> QuarnFramedConnection::receiveUnreliableBatch(std::int64_t maxBytes,
                                                                           std::int64_t maximumMessages) {
  return readFrames(maxBytes, maximumMessages);
}

awaitable<Bytes> QuarnFramedConnection::receivePriorityUnreliable(std::int64_t) {
  throw QuarnError::protocolError("Priority unreliable receive is only available on UDP transports.");
  co_return Bytes();
}

awaitable<void> QuarnFramedConnection::readFramesOnStrand(std::int64_t maxBytes, std::int64_t maximumFrames,
                                                          QuarnReceivedMessageSink& sink) {
  if (maxBytes < 0) throw QuarnError::protocolError("Quarn frame receive limit must not be negative.");
  if (maximumFrames < 1) throw QuarnError::protocolError("Quarn frame receive batch size must be positive.");
  const std::int64_t limit = std::min<std::int64_t>(maxBytes, QuarnMessageLimits::maxFrameBytes);
  std::int64_t delivered = 0;
  std::exception_ptr failure;
  try {
    for (;;) {
      while (receiveBuffer_.count() >= 4 && delivered < maximumFrames) {
        const std::int64_t length = receiveBuffer_.declaredPayloadLength();
        if (length > limit) {
          throw QuarnError::protocolError("Received Quarn frame larger than " + std::to_string(limit) + " bytes.");
        }
        if (receiveBuffer_.count() < length + 4) break;
        // A frame whole in the read chunk is lent where it lies; one
        // completed from several reads leaves in its own buffer.
        if (const auto view = receiveBuffer_.completeFrameInPlace(length + 4)) {
          sink.messageView(*view);
          receiveBuffer_.skipCompleteFrame(length + 4);
        } else {
          sink.message(receiveBuffer_.consumeCompleteFrame(length + 4));
        }
        ++delivered;
        // The peer made progress: the deadline starts again with the next partial frame.
        incompleteFrameDeadline_.reset();
      }
      if (delivered > 0) co_return;
      if (receiveBuffer_.count() > 0 && !incompleteFrameDeadline_) {
        incompleteFrameDeadline_ = clock_->now() + incompleteFrameTimeout_;
      }
      const std::int64_t room = std::min(QuarnFramedReceiveBuffer::maximumRetainedBytes - receiveBuffer_.count(),
                                         QuarnFramedReceiveBuffer::maximumReadAheadBytes);
      auto receive = receiveIntoBuffer(room, incompleteFrameDeadline_);
      co_await std::move(receive);
      if (!incompleteFrameDeadline_) incompleteFrameDeadline_ = clock_->now() + incompleteFrameTimeout_;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  receiveBuffer_.discard();
  incompleteFrameDeadline_.reset();
  co_await connection_->cancel();
  std::rethrow_exception(failure);
}

awaitable<Bytes> QuarnFramedConnection::receiveChunk(std::shared_ptr<networking::QuarnNetworkConnection> connection,
                                                     std::int64_t maxBytes) {
  if (maxBytes < 1) throw QuarnError::protocolError("Invalid Quarn framed receive length.");
  std::optional<Bytes> received;
  try {
    auto receive = connection->receive(maxBytes);
    received = co_await std::move(receive);
  } catch (...) {
    throw classifiedConnectionFailure(std::current_exception());
  }
  co_return received ? std::move(*received) : Bytes();
}

awaitable<void> QuarnFramedConnection::receiveIntoBuffer(std::int64_t maxBytes,
                                                         std::optional<pc::ContinuousInstant> deadline) {
  Bytes chunk;
  if (!deadline) {
    auto receive = receiveChunk(connection_, maxBytes);
    chunk = co_await std::move(receive);
  } else {
    watchReadUntil(*deadline);
    std::exception_ptr failure;
    try {
      auto receive = receiveChunk(connection_, maxBytes);
      chunk = co_await std::move(receive);
    } catch (...) {
      failure = std::current_exception();
    }
    if (endWatchedRead()) throw QuarnError::protocolError("Timed out while receiving an incomplete Quarn frame.");
    if (failure) std::rethrow_exception(failure);
  }
  if (chunk.empty()) throw closedByPeer();
  co_await pc::checkCancellation();
  auto spare = receiveBuffer_.appendOwned(std::move(chunk));
  if (!receivedBytesRecycling_) co_return;
  receivedBytesRecycling_->recycleReceivedBytes(std::move(spare));
  while (auto more = receiveBuffer_.takeReusableBuffer())
    receivedBytesRecycling_->recycleReceivedBytes(std::move(*more));
}

void QuarnFramedConnection::watchReadUntil(pc::ContinuousInstant deadline) {
  std::uint64_t generation = 0;
  std::shared_ptr<pc::SleepAlarm> later;
  {
    std::lock_guard guard(readWatchLock_);
    watchedReadDeadline_ = deadline;
    watchedReadTimedOut_ = false;
    // Deadlines only move later, so the alarm armed for an earlier one serves:
    // it arms itself again for this one when it goes off.
    if (readAlarmAt_ && *readAlarmAt_ <= deadline) return;
    later = std::exchange(readAlarm_, nullptr);
    readAlarmAt_ = deadline;
    generation = ++readAlarmGeneration_;
  }
  if (later) later->cancel();
  armReadDeadlineAlarm(deadline, generation);
}

void QuarnFramedConnection::armReadDeadlineAlarm(pc::ContinuousInstant at, std::uint64_t generation) {
  std::weak_ptr<QuarnFramedConnection> weak = weak_from_this();
  auto alarm = clock_->schedule(at, [weak, generation] {
    if (auto self = weak.lock()) self->readDeadlineAlarm(generation);
  });
  std::lock_guard guard(readWatchLock_);
  // Kept unless it went off or was replaced meanwhile.
  if (readAlarmGeneration_ == generation && readAlarmAt_) readAlarm_ = std::move(alarm);
}

bool QuarnFramedConnection::endWatchedRead() {
  std::lock_guard guard(readWatchLock_);
  watchedReadDeadline_.reset();
  return std::exchange(watchedReadTimedOut_, false);
}

void QuarnFramedConnection::readDeadlineAlarm(std::uint64_t generation) {
  std::optional<pc::ContinuousInstant> rearmAt;
  bool timedOut = false;
  {
    std::lock_guard guard(readWatchLock_);
    if (generation != readAlarmGeneration_) return;
    readAlarm_.reset();
    readAlarmAt_.reset();
    if (watchedReadDeadline_ && clock_->now() >= *watchedReadDeadline_) {
      watchedReadTimedOut_ = true;
      timedOut = true;
    } else if (watchedReadDeadline_) {
      rearmAt = readAlarmAt_ = watchedReadDeadline_;
      generation = ++readAlarmGeneration_;
    }
  }
  if (rearmAt) armReadDeadlineAlarm(*rearmAt, generation);
  if (!timedOut) return;
  // Ends the read under way, which then reports the timeout.
  auto connection = connection_;
  auto cancel = [connection]() -> awaitable<void> { co_await connection->cancel(); };
  pc::spawnDetached(pc::poolExecutor(), std::move(cancel));
}

// MARK: - Queued unreliable sends

std::shared_ptr<QuarnOrderedUnreliableSendQueue> QuarnFramedConnection::queuedUnreliableSender(
    QuarnQueuedUnreliableSendProfile profile) {
  auto& slot = queuedUnreliableSenders_[profile];
  if (slot) return slot;
  const std::string label(rawValue(profile));
  auto concurrent = std::dynamic_pointer_cast<QuarnConcurrentQueuedSendConnection>(connection_);
  auto serialized = serializedUnreliableSender_;
  auto connection = connection_;
  auto sendOperation = [concurrent, serialized, connection](Bytes frame, QuarnQueuedUnreliableSendCompletion done) {
    if (concurrent) {
      concurrent->sendQueued(std::move(frame), std::move(done));
    } else {
      serialized->enqueue(std::move(frame), std::move(done));
    }
  };
  slot = QuarnOrderedUnreliableSendQueue::make(pc::makeDispatchQueue(queueLabelPrefix + label),
                                               QuarnOrderedUnreliableSendQueue::limits(profile), profile, label,
                                               std::move(sendOperation));
  return slot;
}

awaitable<std::shared_ptr<QuarnOrderedUnreliableSendQueue>> QuarnFramedConnection::queuedUnreliableSenderForTesting(
    QuarnQueuedUnreliableSendProfile profile) {
  auto self = shared_from_this();
  auto body = [self, profile]() -> awaitable<std::shared_ptr<QuarnOrderedUnreliableSendQueue>> {
    co_return self->queuedUnreliableSender(profile);
  };
  return pc::runOn(strand_, std::move(body));
}

awaitable<void> QuarnFramedConnection::sendUnreliableQueued(Bytes data, QuarnQueuedUnreliableSendProfile profile,
                                                            QuarnQueuedUnreliableSendOptions options,
                                                            QuarnQueuedUnreliableSendCompletion onComplete) {
  Bytes frame;
  try {
    frame = makeFrame(data);
  } catch (...) {
    // The caller's own mistake: reported as it is, not as a connection failure.
    if (onComplete) onComplete(std::current_exception());
    co_return;
  }
  auto completion = wrapQueuedUnreliableCompletion(std::move(onComplete));
  auto self = shared_from_this();
  auto body = [self, frame = std::move(frame), profile, options = std::move(options),
               completion = std::move(completion)]() mutable -> awaitable<void> {
    self->queuedUnreliableSender(profile)->enqueue(std::move(frame), std::move(options), std::move(completion));
    co_return;
  };
  co_await pc::runOn(strand_, std::move(body));
}

awaitable<void> QuarnFramedConnection::sendUnreliableQueuedBatch(std::vector<QuarnQueuedUnreliableBatchItem> items,
                                                                 QuarnQueuedUnreliableSendProfile profile) {
  if (items.empty()) co_return;
  std::vector<QuarnQueuedUnreliableBatchItem> framed;
  framed.reserve(items.size());
  try {
    for (const auto& item : items) framed.push_back(QuarnQueuedUnreliableBatchItem{makeFrame(item.data), {}, {}});
  } catch (...) {
    const auto error = std::current_exception();
    for (auto& item : items) {
      if (item.onComplete) item.onComplete(error);
    }
    co_return;
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    framed[i].options = std::move(items[i].options);
    framed[i].onComplete = wrapQueuedUnreliableCompletion(std::move(items[i].onComplete));
  }
  items.clear();
  pc::OneShot<void> admitted;
  auto self = shared_from_this();
  auto body = [self, framed = std::move(framed), profile, admitted]() mutable -> awaitable<void> {
    self->queuedUnreliableSender(profile)->enqueueBatch(std::move(framed), [admitted]() mutable { admitted.resume(); });
    co_return;
  };
  co_await pc::runOn(strand_, std::move(body));
  co_await admitted.wait();
}

awaitable<void> QuarnFramedConnection::resetQueuedUnreliableSends(QuarnQueuedUnreliableSendProfile profile) {
  auto self = shared_from_this();
  auto body = [self, profile]() -> awaitable<void> {
    auto found = self->queuedUnreliableSenders_.find(profile);
    if (found == self->queuedUnreliableSenders_.end()) co_return;
    auto queue = std::move(found->second);
    self->queuedUnreliableSenders_.erase(found);
    queue->close();
  };
  co_await pc::runOn(strand_, std::move(body));
}

awaitable<std::optional<QuarnQueuedUnreliableSendDiagnostics>>
QuarnFramedConnection::consumeQueuedUnreliableSendDiagnostics(QuarnQueuedUnreliableSendProfile profile) {
  auto self = shared_from_this();
  auto body = [self, profile]() -> awaitable<std::shared_ptr<QuarnOrderedUnreliableSendQueue>> {
    auto found = self->queuedUnreliableSenders_.find(profile);
    co_return found == self->queuedUnreliableSenders_.end() ? nullptr : found->second;
  };
  auto queue = co_await pc::runOn(strand_, std::move(body));
  if (!queue) co_return std::nullopt;
  // The snapshot waits for the queue's own dispatch queue, off the actor.
  co_return queue->consumeDiagnosticsSnapshot();
}

void QuarnFramedConnection::cancelPendingUnreliableSendsOnStrand() {
  for (auto& [profile, queue] : queuedUnreliableSenders_) queue->close();
  serializedUnreliableSender_->close();
  if (observationTask_) observationTask_->cancel();
}

awaitable<void> QuarnFramedConnection::cancelPendingUnreliableSends() {
  auto self = shared_from_this();
  auto body = [self]() -> awaitable<void> {
    self->cancelPendingUnreliableSendsOnStrand();
    co_return;
  };
  co_await pc::runOn(strand_, std::move(body));
}

// MARK: - Observation and close

awaitable<void> QuarnFramedConnection::setObservationHandler(
    std::optional<QuarnSessionTransportObservationHandler> handler) {
  auto self = shared_from_this();
  auto body = [self, handler = std::move(handler)]() mutable -> awaitable<void> {
    if (self->observationTask_) self->observationTask_->cancel();
    self->observationTask_.reset();
    if (!handler || !*handler) co_return;
    auto events = co_await self->connection_->makeEventStream();
    auto forward = [events = std::move(events), handler = std::move(*handler)]() mutable -> awaitable<void> {
      auto relay = relayConnectionObservations(std::move(events), std::move(handler));
      co_await std::move(relay);
    };
    self->observationTask_ = pc::Task<void>::spawn(std::move(forward));
  };
  co_await pc::runOn(strand_, std::move(body));
}

awaitable<void> QuarnFramedConnection::closeTransport() {
  auto self = shared_from_this();
  auto body = [self]() -> awaitable<void> {
    self->cancelPendingUnreliableSendsOnStrand();
    self->serializedUnreliableSender_->close();
    if (self->observationTask_) self->observationTask_->cancel();
    self->observationTask_.reset();
    self->receiveBuffer_.discard();
    self->incompleteFrameDeadline_.reset();
    co_await self->connection_->cancel();
  };
  co_await pc::runOn(strand_, std::move(body));
}

}  // namespace quarn
