// The receive loops, the envelope handler, the stream table and the early
// unreliable data of the authenticated session.
#include <algorithm>
#include <utility>

#include "Quarn/foundation/QuarnError.hpp"
#include "Quarn/foundation/QuarnLogger.hpp"
#include "Quarn/session/QuarnAuthenticatedSession.hpp"
#include "Quarn/session/detail/QuarnSessionSendQueue.hpp"
#include "platform/concurrency/Cancellation.hpp"
#include "platform/concurrency/Sleep.hpp"
#include "platform/foundation/Error.hpp"

namespace quarn {

namespace fd = platform::foundation;
namespace pc = platform::concurrency;
using boost::asio::awaitable;
using State = QuarnAuthenticatedSessionState;
using Kind = QuarnSessionStreamEnvelopeKind;
using Lane = QuarnSessionEnvelopeLane;

namespace {

const char* const streamsSessionGone = "Authenticated Quarn session no longer exists.";
const char* const notReady = "Authenticated Quarn session is not ready.";
const char* const streamLimit = "Authenticated Quarn session reached its concurrent stream limit.";
const char* const alreadyUsed = "Remote Quarn stream identifier was already used in this session.";

std::string labelTooLong() {
  return "Authenticated Quarn stream labels must not exceed " + std::to_string(QuarnSessionStreamEnvelope::maximumLabelBytes) +
         " UTF-8 bytes.";
}

std::string labelText(const std::optional<std::string>& label) { return label ? *label : "unlabeled"; }

}  // namespace

// ---------------------------------------------------------------------------
// Frames

fd::Bytes QuarnAuthenticatedSession::encodeFrame(const QuarnSessionStreamEnvelope& envelope) const {
  return encodeSessionFrame(envelope, encryptionEnabled_, securityContext_);
}

// Decodes the frames of a receive as the transport hands them over: a
// sealed frame lent where it lies in the transport's read chunk opens from
// there straight into its payload's buffer; one in a buffer of its own
// opens in place. Made once per receive loop, after the handshake, so it
// holds the session's encryption as the loop will use it.
class QuarnAuthenticatedSession::DecodingSink final : public QuarnReceivedMessageSink {
 public:
  DecodingSink(bool encryptionEnabled, std::optional<QuarnSessionSecurityContext> securityContext, Lane lane)
      : encryptionEnabled_(encryptionEnabled),
        securityContext_(std::move(securityContext)),
        lane_(lane == Lane::unreliable ? QuarnSessionReceiveLane::unreliable : QuarnSessionReceiveLane::reliable) {}

  void message(fd::Bytes frame) override {
    decode([&] { return decodeOwnedSessionFrame(std::move(frame), encryptionEnabled_, securityContext_, lane_); });
  }
  void messageView(fd::ByteView frame) override {
    decode([&] { return decodeSessionFrame(frame, encryptionEnabled_, securityContext_, lane_); });
  }
  /// Swaps what was decoded since the last call into `batch`, which is
  /// handed back emptied so that its storage serves the next receive.
  void swapDecoded(std::vector<ReceivedEnvelope>& batch) {
    batch.clear();
    batch.swap(decoded_);
  }

 private:
  template <typename Decode>
  void decode(const Decode& run) noexcept {
    try {
      decoded_.push_back({run(), nullptr});
    } catch (...) {
      decoded_.push_back({std::nullopt, std::current_exception()});
    }
  }

  const bool encryptionEnabled_;
  const std::optional<QuarnSessionSecurityContext> securityContext_;
  const QuarnSessionReceiveLane lane_;
  std::vector<ReceivedEnvelope> decoded_;
};

// ---------------------------------------------------------------------------
// Receive loops

void QuarnAuthenticatedSession::startReceiveLoops() {
  std::weak_ptr<QuarnAuthenticatedSession> weak = weak_from_this();
  auto reliable = [weak]() { return readLoop(weak, Lane::reliable); };
  readTask_ = pc::Task<void>::spawn(strand_, std::move(reliable));
  if (hasIndependentLanes()) {
    auto unreliable = [weak]() { return readLoop(weak, Lane::unreliable); };
    unreliableReadTask_ = pc::Task<void>::spawn(strand_, std::move(unreliable));
  }
}

awaitable<void> QuarnAuthenticatedSession::readLoop(std::weak_ptr<QuarnAuthenticatedSession> weak, Lane lane) {
  std::shared_ptr<DecodingSink> sink;
  std::vector<ReceivedEnvelope> batch;
  for (;;) {
    bool cancelled = co_await pc::isCancelled();
    if (cancelled) co_return;
    std::shared_ptr<QuarnSessionTransport> transport;
    {
      auto self = weak.lock();
      if (!self || self->isTerminated()) co_return;
      transport = self->transport_;
      if (!sink) sink = std::make_shared<DecodingSink>(self->encryptionEnabled_, self->securityContext_, lane);
    }
    // The loop holds the session only while it handles what it received.
    std::exception_ptr receiveError;
    try {
      if (lane == Lane::reliable) {
        co_await transport->receiveMessageBatchInto(maximumFrameBytes, maximumReceiveBatchMessages, sink);
      } else {
        auto messages = co_await transport->receiveUnreliableBatch(maximumFrameBytes, maximumReceiveBatchMessages);
        for (auto& message : messages) sink->message(std::move(message));
      }
    } catch (...) {
      receiveError = std::current_exception();
    }
    sink->swapDecoded(batch);
    auto self = weak.lock();
    if (!self) co_return;
    if (receiveError) {
      // A failed unreliable receive ends only its own loop.
      if (lane == Lane::reliable && self->state_.kind() != State::Kind::cancelled)
        self->terminate(State::failed(fd::describe(receiveError)), true);
      co_return;
    }
    bool goOn = co_await self->handleReceivedBatch(batch, lane);
    if (!goOn) co_return;
  }
}

awaitable<bool> QuarnAuthenticatedSession::handleReceivedBatch(std::vector<ReceivedEnvelope>& batch, Lane lane) {
  for (auto& [envelope, error] : batch) {
    if (isTerminated()) co_return false;
    if (error) {
      if (lane == Lane::unreliable) {
        // A datagram that does not decode or open (late, duplicated or
        // forged) is lost like any other datagram.
        droppedUnreliableFrames_->fetch_add(1);
        continue;
      }
      if (state_.kind() != State::Kind::cancelled) terminate(State::failed(fd::describe(error)), true);
      co_return false;
    }
    try {
      if (!deliverReliableDataAtOnce(*envelope, lane)) co_await handleEnvelope(std::move(*envelope), lane);
    } catch (...) {
      auto handlingError = std::current_exception();
      if (lane == Lane::unreliable || state_.kind() != State::Kind::cancelled)
        terminate(State::failed(fd::describe(handlingError)), true);
      co_return false;
    }
  }
  co_return true;
}

// ---------------------------------------------------------------------------
// Envelopes

awaitable<QuarnAuthenticatedSession::IncomingRoom> QuarnAuthenticatedSession::waitForIncomingRoom(
    std::shared_ptr<QuarnMultiplexedStream> stream, std::int64_t size) {
  const auto& budget = stream->incomingRetainedCapacityBudget();
  if (size > budget->maximumBytes()) co_return IncomingRoom::never;
  if (budget->tryReserve(size, 1)) co_return IncomingRoom::reserved;
  // The stream's reader (or, through the session's budget, another
  // stream's) has not made room yet. Look again after short pauses; the
  // stall limit counts from the last time the stream's reader took something.
  const auto id = stream->id();
  auto pause = std::chrono::microseconds(500);
  auto lastProgressAt = clock_->now();
  auto retained = budget->retainedBytes();
  payloadsWaitingForIncomingRoom_.fetch_add(1);
  struct Waiting {
    std::atomic<std::size_t>& count;
    ~Waiting() { count.fetch_sub(1); }
  } waiting{payloadsWaitingForIncomingRoom_};
  for (;;) {
    co_await pc::sleepFor(pause);
    pause = std::min<std::chrono::microseconds>(pause * 2, incomingRoomLongestPause);
    if (isTerminated()) co_return IncomingRoom::streamGone;
    if (auto it = streams_.find(id); it == streams_.end() || it->second != stream) co_return IncomingRoom::streamGone;
    if (budget->tryReserve(size, 1)) co_return IncomingRoom::reserved;
    const auto now = clock_->now();
    if (const auto current = budget->retainedBytes(); current < retained) {
      lastProgressAt = now;
      retained = current;
    } else if (now - lastProgressAt >= incomingRoomStallLimit) {
      auto error = QuarnError::protocolError(
          "Authenticated Quarn stream " + std::to_string(id) + " incoming payload buffer made no room for " +
          std::to_string(std::chrono::duration_cast<std::chrono::seconds>(incomingRoomStallLimit).count()) +
          " seconds (label=" + labelText(stream->label()) + ", payloadBytes=" + std::to_string(size) + ").");
      terminate(State::failed(error.description()), true);
      throw error;
    } else {
      retained = std::max(current, retained);
    }
  }
}

bool QuarnAuthenticatedSession::deliverReliableDataAtOnce(QuarnSessionStreamEnvelope& envelope, Lane lane) {
  if (lane != Lane::reliable || envelope.kind != Kind::data || !envelope.payload || envelope.payload->empty() ||
      isTerminated())
    return false;
  auto it = streams_.find(envelope.streamID);
  if (it == streams_.end()) return false;
  const auto& stream = it->second;
  const auto size = envelope.payload->size();
  const auto signedSize = static_cast<std::int64_t>(size);
  const auto& budget = stream->incomingRetainedCapacityBudget();
  if (signedSize > budget->maximumBytes() || !budget->tryReserve(signedSize, 1)) return false;
  if (!stream->yieldPreRetained(std::move(*envelope.payload)))
    failIncomingBufferExceeded(*stream, envelope.streamID, size);
  return true;
}

void QuarnAuthenticatedSession::failIncomingBufferExceeded(const QuarnMultiplexedStream& stream, std::uint16_t id,
                                                           std::size_t size) {
  auto error = QuarnError::protocolError(
      "Authenticated Quarn stream " + std::to_string(id) + " incoming payload buffer exceeded its limit " +
      "(label=" + labelText(stream.label()) + ", payloadBytes=" + std::to_string(size) +
      ", maxBytes=" + std::to_string(maximumBufferedIncomingBytesPerStream_) +
      ", maxPayloads=" + std::to_string(maximumBufferedIncomingPayloadsPerStream_) + ").");
  terminate(State::failed(error.description()), true);
  throw error;
}

awaitable<void> QuarnAuthenticatedSession::handleEnvelope(QuarnSessionStreamEnvelope envelope, Lane lane) {
  // After termination nothing may enter the stream tables again.
  if (isTerminated()) co_return;
  const auto id = envelope.streamID;
  switch (envelope.kind) {
    case Kind::open: {
      validateRemoteOpen(id, envelope.label);
      auto stream = makeStream(id, envelope.label);
      streams_[id] = stream;
      sendQueue_->setStreamOpen(id, true);
      openedRemoteStreamIDs_.insert(id);
      // An unread entry that the incoming sequence evicts is no failure: the
      // newest streams stay readable. A stream an observer cannot take is.
      const auto enqueued = incoming_.second.yield(stream);
      const bool delivered = incomingStreamObservers_.yield(stream);
      if (enqueued == pc::YieldResult::terminated || !delivered) {
        auto error = QuarnError::protocolError("Authenticated Quarn incoming stream notification buffer exceeded its limit.");
        terminate(State::failed(error.description()), true);
        throw error;
      }
      flushPendingUnopenedUnreliablePayloads(id, stream);
      co_return;
    }
    case Kind::data: {
      if (!envelope.payload)
        throw QuarnError::protocolError("Received data envelope with no payload for Quarn stream " + std::to_string(id) +
                                        ".");
      if (envelope.payload->empty())
        throw QuarnError::protocolError("Received empty data envelope for Quarn stream " + std::to_string(id) + ".");
      auto& payload = *envelope.payload;
      if (auto it = streams_.find(id); it != streams_.end()) {
        auto stream = it->second;
        const auto size = payload.size();
        if (lane == Lane::reliable) {
          // A reliable payload waits for its stream's room rather than end
          // the session; the transport's reader waits meanwhile.
          switch (co_await waitForIncomingRoom(stream, static_cast<std::int64_t>(size))) {
            case IncomingRoom::reserved:
              if (stream->yieldPreRetained(std::move(payload))) co_return;
              break;
            case IncomingRoom::streamGone: co_return;
            case IncomingRoom::never: break;
          }
        } else if (stream->yield(std::move(payload))) {
          co_return;
        }
        if (lane == Lane::reliable) failIncomingBufferExceeded(*stream, id, size);
        if (reportedUnreliableIncomingOverflowStreamIDs_.insert(id).second) {
          QUARN_LOG(QuarnLogCategory::transport(),
                    "Dropped unreliable payload after incoming buffer overflow stream="
                        << id << " label=" << labelText(stream->label()) << " payloadBytes=" << size
                        << " maxBytes=" << maximumBufferedIncomingBytesPerStream_
                        << " maxPayloads=" << maximumBufferedIncomingPayloadsPerStream_);
        }
        co_return;
      }
      pruneRecentlyClosedStreamIDs(nowSeconds());
      // Late data for any stream this session used and closed, of either
      // side and however long ago, is dropped.
      if (closedStreamIDs_.test(id) || recentlyClosedStreamIDs_.contains(id)) {
        discardPendingUnopenedUnreliablePayloads(id, "late-data-after-close");
        co_return;
      }
      if (lane == Lane::unreliable && hasIndependentLanes()) {
        validateRemoteStreamID(id);
        bufferPendingUnopenedUnreliablePayload(std::move(payload), id);
        co_return;
      }
      throw QuarnError::protocolError("Received data for unknown Quarn stream " + std::to_string(id) + ".");
    }
    case Kind::close: {
      discardPendingUnopenedUnreliablePayloads(id, "stream-closed-before-open");
      auto it = streams_.find(id);
      if (it == streams_.end()) co_return;
      auto stream = it->second;
      streams_.erase(it);
      sendQueue_->setStreamOpen(id, false);
      reportedUnreliableIncomingOverflowStreamIDs_.erase(id);
      recordClosed(id);
      stream->finishInbound();
      co_return;
    }
  }
}

void QuarnAuthenticatedSession::validateRemoteStreamID(std::uint16_t streamID) const {
  if (streamID == 0) throw QuarnError::protocolError("Remote Quarn stream identifier must not be zero.");
  const bool odd = (streamID % 2) == 1;
  const bool peerParity = role_ == QuarnSessionRole::receiver ? odd : !odd;
  if (!peerParity) throw QuarnError::protocolError("Remote Quarn stream identifier has invalid role parity.");
}

void QuarnAuthenticatedSession::validateRemoteOpen(std::uint16_t streamID, const std::optional<std::string>& label) {
  validateRemoteStreamID(streamID);
  if (streams_.contains(streamID))
    throw QuarnError::protocolError("Remote Quarn stream identifier collides with an active stream.");
  if (openedRemoteStreamIDs_.contains(streamID)) throw QuarnError::protocolError(alreadyUsed);
  pruneRecentlyClosedStreamIDs(nowSeconds());
  if (recentlyClosedStreamIDs_.contains(streamID) || closedStreamIDs_.test(streamID))
    throw QuarnError::protocolError(alreadyUsed);
  if (static_cast<std::int64_t>(streams_.size()) >= maximumConcurrentStreams_)
    throw QuarnError::protocolError(streamLimit);
  if (label && label->size() > QuarnSessionStreamEnvelope::maximumLabelBytes)
    throw QuarnError::protocolError(labelTooLong());
}

// ---------------------------------------------------------------------------
// Streams

awaitable<QuarnAuthenticatedSession::Stream> QuarnAuthenticatedSession::openStream(std::optional<std::string> label) {
  std::weak_ptr<QuarnAuthenticatedSession> weak = weak_from_this();
  auto body = [weak, label = std::move(label)]() mutable -> awaitable<Stream> {
    auto self = weak.lock();
    if (!self) throw QuarnError::protocolError(streamsSessionGone);
    if (self->state_.kind() != State::Kind::ready) throw QuarnError::protocolError(notReady);
    if (static_cast<std::int64_t>(self->streams_.size()) >= self->maximumConcurrentStreams_)
      throw QuarnError::protocolError(streamLimit);
    if (label && label->size() > QuarnSessionStreamEnvelope::maximumLabelBytes)
      throw QuarnError::protocolError(labelTooLong());
    if (self->nextOutgoingStreamID_ == 0)
      throw QuarnError::protocolError("Authenticated Quarn session exhausted available stream identifiers.");
    const std::uint16_t id = self->nextOutgoingStreamID_;
    const std::uint16_t last = self->role_ == QuarnSessionRole::initiator ? 65'535 : 65'534;
    self->nextOutgoingStreamID_ = id == last ? 0 : static_cast<std::uint16_t>(id + 2);
    auto stream = self->makeStream(id, label);
    self->streams_[id] = stream;
    std::exception_ptr failure;
    try {
      co_await self->sendOpenEnvelope(id, label);
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure) co_return stream;
    if (auto it = self->streams_.find(id); it != self->streams_.end() && it->second == stream) {
      self->streams_.erase(it);
      self->sendQueue_->setStreamOpen(id, false);
      self->recordClosed(id);
    }
    stream->finishQueuedOutbound();
    stream->abortInbound();
    std::rethrow_exception(failure);
  };
  auto self = shared_from_this();
  return onStrand(std::move(body));
}

awaitable<void> QuarnAuthenticatedSession::sendOpenEnvelope(std::uint16_t id, std::optional<std::string> label) {
  auto queue = sendQueue_;
  // Named: g++ 12 destroys a temporary of a co_await expression twice.
  QuarnSessionStreamEnvelope envelope{Kind::open, id, std::move(label), std::nullopt};
  co_await queue->send(std::move(envelope), detail::QuarnSessionSendQueue::Admission::open);
}

awaitable<void> QuarnAuthenticatedSession::sendCloseEnvelope(std::uint16_t id) {
  auto queue = sendQueue_;
  QuarnSessionStreamEnvelope envelope{Kind::close, id, std::nullopt, std::nullopt};
  co_await queue->send(std::move(envelope), detail::QuarnSessionSendQueue::Admission::close);
}

QuarnAuthenticatedSession::Stream QuarnAuthenticatedSession::makeStream(std::uint16_t id,
                                                                         std::optional<std::string> label) {
  QuarnMultiplexedStream::Configuration configuration;
  configuration.maximumBufferedIncomingBytes = maximumBufferedIncomingBytesPerStream_;
  configuration.maximumBufferedIncomingPayloads = maximumBufferedIncomingPayloadsPerStream_;
  if (auto it = pendingUnopenedUnreliableDataByStreamID_.find(id); it != pendingUnopenedUnreliableDataByStreamID_.end()) {
    it->second.retainedCapacityBudget->setMaximums(maximumBufferedIncomingBytesPerStream_,
                                                   maximumBufferedIncomingPayloadsPerStream_);
    configuration.incomingRetainedCapacityBudget = it->second.retainedCapacityBudget;
  } else {
    configuration.sharedIncomingRetainedCapacityBudget = incomingRetainedCapacityBudget_;
  }
  configuration.onIncomingBufferOverflow = [] {};
  return QuarnMultiplexedStream::make(id, std::move(label), makeStreamHandlers(id), std::move(configuration));
}

void QuarnAuthenticatedSession::recordClosed(std::uint16_t id) {
  closedStreamIDs_.set(id);
  const double now = nowSeconds();
  pruneRecentlyClosedStreamIDs(now);
  recentlyClosedStreamIDs_[id] = now;
  trimRecentlyClosedStreamIDs();
}

void QuarnAuthenticatedSession::recordLocalStreamClose(std::uint16_t id) {
  auto it = streams_.find(id);
  if (it == streams_.end()) return;
  streams_.erase(it);
  sendQueue_->setStreamOpen(id, false);
  reportedUnreliableIncomingOverflowStreamIDs_.erase(id);
  recordClosed(id);
}

void QuarnAuthenticatedSession::pruneRecentlyClosedStreamIDs(double now) {
  std::erase_if(recentlyClosedStreamIDs_,
                [&](const auto& entry) { return now - entry.second >= recentlyClosedStreamTTL; });
}

void QuarnAuthenticatedSession::trimRecentlyClosedStreamIDs() {
  if (recentlyClosedStreamIDs_.size() <= recentlyClosedStreamMaxCount) return;
  std::vector<std::pair<std::uint16_t, double>> entries(recentlyClosedStreamIDs_.begin(),
                                                        recentlyClosedStreamIDs_.end());
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  for (std::size_t i = 0; i + recentlyClosedStreamMaxCount < entries.size(); ++i)
    recentlyClosedStreamIDs_.erase(entries[i].first);
}

void QuarnAuthenticatedSession::requireOpenStream(std::uint16_t id) const {
  if (state_.kind() != State::Kind::ready) throw QuarnError::protocolError(notReady);
  if (!streams_.contains(id))
    throw QuarnError::protocolError("Authenticated Quarn stream " + std::to_string(id) + " is not open.");
}

// ---------------------------------------------------------------------------
// Early unreliable data

void QuarnAuthenticatedSession::bufferPendingUnopenedUnreliablePayload(fd::Bytes payload, std::uint16_t streamID) {
  const double now = nowSeconds();
  discardExpiredPendingUnopenedUnreliablePayloads(now);
  auto it = pendingUnopenedUnreliableDataByStreamID_.find(streamID);
  PendingUnopenedUnreliableStreamData entry;
  const bool existed = it != pendingUnopenedUnreliableDataByStreamID_.end();
  if (existed) {
    entry = std::move(it->second);
    pendingUnopenedUnreliableDataByStreamID_.erase(it);
  } else {
    entry.firstBufferedAt = now;
    entry.retainedCapacityBudget = std::make_shared<QuarnIncomingRetainedCapacityBudget>(
        pendingUnopenedUnreliableDataMaxBytesPerStream, pendingUnopenedUnreliableDataMaxPayloadsPerStream,
        incomingRetainedCapacityBudget_);
  }
  const auto size = static_cast<std::int64_t>(payload.size());
  const auto newCount = static_cast<std::int64_t>(entry.payloads.size()) + 1;
  const auto newTotal = entry.totalBytes + size;
  const bool fits =
      newCount <= std::min(maximumBufferedIncomingPayloadsPerStream_, pendingUnopenedUnreliableDataMaxPayloadsPerStream) &&
      newTotal <= std::min(maximumBufferedIncomingBytesPerStream_, pendingUnopenedUnreliableDataMaxBytesPerStream) &&
      entry.retainedCapacityBudget->tryReserve(size, 1);
  if (!fits) {
    if (existed) {
      pendingUnopenedUnreliableDataByStreamID_.emplace(streamID, std::move(entry));
      discardPendingUnopenedUnreliablePayloads(
          streamID, "capacity-exceeded payloads=" + std::to_string(newCount) + " bytes=" + std::to_string(newTotal));
    }
    return;
  }
  entry.payloads.push_back(std::move(payload));
  entry.totalBytes = newTotal;
  entry.lastBufferedAt = now;
  entry.expirationTask.cancel();
  std::weak_ptr<QuarnAuthenticatedSession> weak = weak_from_this();
  auto clock = clock_;
  // The deadline counts from this payload, not from when the task first runs.
  const auto deadline = clock->now() + std::chrono::duration_cast<pc::ContinuousClock::duration>(
                                           std::chrono::duration<double>(pendingUnopenedUnreliableDataTTL));
  auto expiry = [weak, clock, deadline, streamID]() -> awaitable<void> {
    try {
      co_await clock->sleepUntil(deadline);
    } catch (...) {
      co_return;
    }
    bool cancelled = co_await pc::isCancelled();
    if (cancelled) co_return;
    if (auto self = weak.lock()) self->discardPendingUnopenedUnreliablePayloads(streamID, "expired-before-open");
  };
  entry.expirationTask = pc::Task<void>::spawn(strand_, std::move(expiry));
  const bool first = entry.payloads.size() == 1;
  pendingUnopenedUnreliableDataByStreamID_.emplace(streamID, std::move(entry));
  enforcePendingUnopenedStreamCap();
  if (first)
    QUARN_LOG(QuarnLogCategory::transport(),
              "Buffered unreliable payload for unopened Quarn stream " << streamID << " bytes=" << size);
}

void QuarnAuthenticatedSession::flushPendingUnopenedUnreliablePayloads(std::uint16_t streamID, const Stream& stream) {
  auto it = pendingUnopenedUnreliableDataByStreamID_.find(streamID);
  if (it == pendingUnopenedUnreliableDataByStreamID_.end()) return;
  auto entry = std::move(it->second);
  pendingUnopenedUnreliableDataByStreamID_.erase(it);
  entry.expirationTask.cancel();
  const auto count = entry.payloads.size();
  for (std::size_t i = 0; i < count; ++i) {
    if (!stream->yieldPreRetained(std::move(entry.payloads[i]))) {
      std::int64_t restBytes = 0;
      for (std::size_t j = i + 1; j < count; ++j) restBytes += static_cast<std::int64_t>(entry.payloads[j].size());
      entry.retainedCapacityBudget->release(restBytes, static_cast<std::int64_t>(count - i - 1));
      throw QuarnError::protocolError("Authenticated Quarn stream incoming payload buffer exceeded its limit.");
    }
  }
  const auto ageMs = static_cast<std::int64_t>((nowSeconds() - entry.firstBufferedAt) * 1000);
  QUARN_LOG(QuarnLogCategory::transport(), "Delivered buffered unreliable payloads for Quarn stream "
                                               << streamID << " count=" << count << " bytes=" << entry.totalBytes
                                               << " ageMs=" << ageMs);
}

void QuarnAuthenticatedSession::discardExpiredPendingUnopenedUnreliablePayloads(double now) {
  std::vector<std::uint16_t> expired;
  for (const auto& [id, entry] : pendingUnopenedUnreliableDataByStreamID_)
    if (now - entry.lastBufferedAt >= pendingUnopenedUnreliableDataTTL) expired.push_back(id);
  for (auto id : expired) discardPendingUnopenedUnreliablePayloads(id, "expired-before-open");
}

void QuarnAuthenticatedSession::enforcePendingUnopenedStreamCap() {
  const auto count = static_cast<std::int64_t>(pendingUnopenedUnreliableDataByStreamID_.size());
  if (count <= pendingUnopenedUnreliableDataMaxStreams) return;
  std::vector<std::pair<std::uint16_t, double>> entries;
  for (const auto& [id, entry] : pendingUnopenedUnreliableDataByStreamID_) entries.emplace_back(id, entry.firstBufferedAt);
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  for (std::int64_t i = 0; i < count - pendingUnopenedUnreliableDataMaxStreams; ++i)
    discardPendingUnopenedUnreliablePayloads(entries[static_cast<std::size_t>(i)].first, "stream-cap-exceeded");
}

void QuarnAuthenticatedSession::discardPendingUnopenedUnreliablePayloads(std::uint16_t streamID,
                                                                          const std::string& reason) {
  auto it = pendingUnopenedUnreliableDataByStreamID_.find(streamID);
  if (it == pendingUnopenedUnreliableDataByStreamID_.end()) return;
  auto entry = std::move(it->second);
  pendingUnopenedUnreliableDataByStreamID_.erase(it);
  entry.expirationTask.cancel();
  const auto count = static_cast<std::int64_t>(entry.payloads.size());
  entry.retainedCapacityBudget->release(entry.totalBytes, count);
  const auto ageMs = static_cast<std::int64_t>((nowSeconds() - entry.firstBufferedAt) * 1000);
  QUARN_LOG(QuarnLogCategory::transport(), "Discarded buffered unreliable payloads for unopened Quarn stream "
                                               << streamID << " reason=" << reason << " count=" << count
                                               << " bytes=" << entry.totalBytes << " ageMs=" << ageMs);
}

}  // namespace quarn
