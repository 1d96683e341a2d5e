#include "Quarn/transfer/QuarnTransferEngine.hpp"

#include <algorithm>
#include <utility>

#include <boost/asio/post.hpp>

#include "Quarn/foundation/QuarnDiagnostics.hpp"
#include "Quarn/foundation/QuarnInstrumentation.hpp"
#include "Quarn/foundation/QuarnLogger.hpp"
#include "Quarn/transfer/QuarnTransferError.hpp"
#include "Quarn/transfer/QuarnTransferLimits.hpp"
#include "Quarn/transfer/detail/QuarnTransferEngineSupport.hpp"
#include "platform/concurrency/Actor.hpp"

namespace quarn {

namespace pc = platform::concurrency;
namespace pf = platform::foundation;
using boost::asio::awaitable;
using ControlKind = QuarnTransferControlMessageKind;

namespace {
/// The next loop in turn, passing over `home` when another loop exists.
pc::Executor otherLoopThan(const pc::Executor& home) {
  auto next = pc::nextEventLoopExecutor();
  if (next == home && pc::eventLoopCount() > 1) next = pc::nextEventLoopExecutor();
  return next;
}
}  // namespace

std::shared_ptr<QuarnTransferEngine> QuarnTransferEngine::make(std::shared_ptr<QuarnSessionProtocol> session,
                                                               const QuarnTransferConfiguration& configuration,
                                                               Options options) {
  // Registered here, before anything can run: a control stream that the
  // peer opens at once is seen, not missed until its offers time out.
  auto observer = options.incomingStreams ? std::move(*options.incomingStreams) : session->makeIncomingStreamObserver();
  options.incomingStreams.reset();
  auto engine = std::make_shared<QuarnTransferEngine>(PrivateTag{}, session, configuration, std::move(options));
  std::weak_ptr<QuarnTransferEngine> weak = engine;
  // The observer waits on the engine's strand, as the control stream's reader
  // does: a data stream that the peer opened before a control message is then
  // routed before that message is handled. Waiting elsewhere and hopping onto
  // the strand let the peer's cancel overtake the stream it had opened; the
  // stream was then parked and taken by a later transfer of the same id.
  auto observe = [weak, observer]() -> awaitable<void> {
    for (;;) {
      auto next = co_await observer.next();
      if (!next) co_return;
      auto engine = weak.lock();
      if (!engine) co_return;
      auto stream = std::move(*next);
      if (!stream) continue;
      co_await engine->route(stream);
    }
  };
  engine->observationTask_ = pc::Task<void>::spawnOnStrand(engine->strand_, std::move(observe));
  return engine;
}

QuarnTransferEngine::QuarnTransferEngine(PrivateTag, std::shared_ptr<QuarnSessionProtocol> session,
                                         const QuarnTransferConfiguration& configuration, Options options)
    : session_(std::move(session)),
      configuration_(configuration.clamped()),
      clock_(options.clock ? std::move(options.clock) : pc::continuousSleepClock()),
      scheduler_(QuarnTransferScheduler::make(configuration_)),
      // On the session's own loop: the control stream's messages, the peer's
      // streams and every open, send and close pass between the two, and
      // each hand-off to another thread costs a wake-up on the way of a
      // small object. A small object's data moves on this loop too.
      strand_(pc::makeStrand(session_->homeExecutor())),
      dataLoop_(otherLoopThan(strand_.get_inner_executor())) {
  auto [stream, continuation] = IncomingTransfers::makeStream(
      pc::BufferingPolicy::bufferingOldest(static_cast<std::size_t>(configuration_.maxActiveTransfersPerDirection)));
  incomingTransfers_ = std::move(stream);
  incomingTransfersContinuation_ = std::move(continuation);
}

QuarnTransferEngine::~QuarnTransferEngine() {
  if (controlStreamTask_) controlStreamTask_->cancel();
  if (observationTask_) observationTask_->cancel();
  for (auto& [id, pending] : pendingDataStreams_) cancelAlarm(pending.expirationTask);
  for (auto& [id, record] : outgoingTransfers_) record.stop(true);
  for (auto& [id, record] : incomingTransfersByID_) record.stop(true);
  incomingTransfersContinuation_.finish();
}

void QuarnTransferEngine::cancelAlarm(Alarm& alarm) {
  if (alarm) alarm->cancel();
  alarm.reset();
}

QuarnTransferEngine::Alarm QuarnTransferEngine::startTimer(pc::ContinuousClock::duration after,
                                                           awaitable<void> (QuarnTransferEngine::*operation)(UUID),
                                                           UUID id) {
  PLATFORM_ASSERT_ON_STRAND(strand_);
  std::weak_ptr<QuarnTransferEngine> weak = weak_from_this();
  return clock_->schedule(clock_->now() + after, [weak, operation, id] {
    if (auto engine = weak.lock()) (void)engine->spawnOnStrand(operation, id);
  });
}

pc::Executor QuarnTransferEngine::dataPathExecutor(std::uint64_t bytes) const {
  // An object of one chunk or less takes a few steps, each a hand-off with
  // the session: on the session's loop it needs no thread's wake-up. A larger
  // one gets a loop of its own, so that its reads, writes and hashing run
  // beside the session's sealing and opening of records instead of taking
  // turns with them on one thread.
  if (bytes <= static_cast<std::uint64_t>(configuration_.chunkSize)) return strand_.get_inner_executor();
  return dataLoop_;
}

pc::Task<void> QuarnTransferEngine::spawnOnStrand(awaitable<void> (QuarnTransferEngine::*operation)(UUID), UUID id) {
  std::weak_ptr<QuarnTransferEngine> weak = weak_from_this();
  auto body = [weak, operation, id]() -> awaitable<void> {
    if (auto engine = weak.lock()) co_await ((*engine).*operation)(id);
  };
  return pc::Task<void>::spawnOnStrand(strand_, std::move(body));
}

awaitable<std::int64_t> QuarnTransferEngine::pendingDataStreamCount() {
  auto count = [](std::shared_ptr<QuarnTransferEngine> self) -> awaitable<std::int64_t> {
    co_return static_cast<std::int64_t>(self->pendingDataStreams_.size());
  };
  return pc::runOn(strand_, shared_from_this(), std::move(count));
}

awaitable<std::int64_t> QuarnTransferEngine::incomingTransferCount() {
  auto count = [](std::shared_ptr<QuarnTransferEngine> self) -> awaitable<std::int64_t> {
    co_return static_cast<std::int64_t>(self->incomingTransfersByID_.size());
  };
  return pc::runOn(strand_, shared_from_this(), std::move(count));
}

awaitable<std::int64_t> QuarnTransferEngine::outgoingTransferCount() {
  auto count = [](std::shared_ptr<QuarnTransferEngine> self) -> awaitable<std::int64_t> {
    co_return static_cast<std::int64_t>(self->outgoingTransfers_.size());
  };
  return pc::runOn(strand_, shared_from_this(), std::move(count));
}

// The control path.

awaitable<QuarnTransferEngine::Stream> QuarnTransferEngine::ensureOutboundControlStream() {
  PLATFORM_ASSERT_ON_STRAND(strand_);
  if (outboundControlStream_) co_return outboundControlStream_;
  // One open at a time: a second sender waits for the first one's stream,
  // so that no message goes out on a stream the peer would refuse.
  if (openingControlStream_) {
    pc::OneShot<Stream> shot;
    controlStreamWaiters_.push_back(shot);
    co_return co_await shot.wait();
  }
  openingControlStream_ = true;
  std::exception_ptr failure;
  Stream stream;
  try {
    stream = co_await session_->openStream(std::string(quarnTransferControlStreamLabel));
  } catch (...) {
    failure = std::current_exception();
  }
  openingControlStream_ = false;
  auto waiters = std::move(controlStreamWaiters_);
  controlStreamWaiters_.clear();
  if (failure) {
    for (auto& waiter : waiters) waiter.resumeThrowing(failure);
    std::rethrow_exception(failure);
  }
  outboundControlStream_ = stream;
  for (auto& waiter : waiters) waiter.resume(stream);
  co_return stream;
}

pf::Bytes QuarnTransferEngine::encodedControlMessage(const QuarnTransferControlMessage& message) const {
  auto bytes = encodeQuarnTransferControlMessage(message);
  validateControlMessageSize(bytes, configuration_);
  return bytes;
}

awaitable<void> QuarnTransferEngine::sendControlMessage(QuarnTransferControlMessage message) {
  PLATFORM_ASSERT_ON_STRAND(strand_);
  auto stream = co_await ensureOutboundControlStream();
  auto bytes = encodedControlMessage(message);
  co_await stream->send(std::move(bytes));
}

awaitable<void> QuarnTransferEngine::sendControlMessageDroppingErrors(QuarnTransferControlMessage message) {
  PLATFORM_ASSERT_ON_STRAND(strand_);
  try {
    co_await sendControlMessage(std::move(message));
  } catch (...) {
  }
}

awaitable<void> QuarnTransferEngine::discardPendingDataStream(UUID id, std::string reason) {
  PLATFORM_ASSERT_ON_STRAND(strand_);
  auto it = pendingDataStreams_.find(id);
  if (it == pendingDataStreams_.end()) co_return;
  auto pending = std::move(it->second);
  pendingDataStreams_.erase(it);
  cancelAlarm(pending.expirationTask);
  co_await detail::closeQuietly(pending.stream);
  QuarnLogger::log(QuarnLogCategory::transfer(), [&] {
    return "Discarded pending Quarn transfer data stream id=" + id.uuidString() + " reason=" + reason;
  });
}

// Routing of the peer's streams.

awaitable<void> QuarnTransferEngine::route(Stream stream) {
  PLATFORM_ASSERT_ON_STRAND(strand_);
  const auto& label = stream->label();
  if (!label) co_return;
  if (*label == quarnTransferControlStreamLabel) {
    if (hasInboundControlStream_) {
      QuarnLogger::log(QuarnLogCategory::transfer(), "Rejected duplicate inbound Quarn transfer control stream.");
      co_await detail::closeQuietly(stream);
      co_return;
    }
    hasInboundControlStream_ = true;
    std::weak_ptr<QuarnTransferEngine> weak = weak_from_this();
    auto consume = [weak, stream]() -> awaitable<void> {
      if (auto engine = weak.lock()) co_await engine->consumeControlStream(stream);
    };
    controlStreamTask_ = pc::Task<void>::spawnOnStrand(strand_, std::move(consume));
    co_return;
  }
  if (!label->starts_with(dataStreamLabelPrefix)) co_return;
  const auto parsed = UUID::parse(label->substr(dataStreamLabelPrefix.size()));
  if (!parsed) co_return;
  const UUID id = *parsed;
  if (pendingDataStreams_.contains(id)) {
    QuarnLogger::log(QuarnLogCategory::transfer(),
                     [&] { return "Rejected duplicate pending Quarn transfer data stream id=" + id.uuidString(); });
    co_await detail::closeQuietly(stream);
    co_return;
  }
  if (static_cast<std::int64_t>(pendingDataStreams_.size()) >= configuration_.maxPendingDataStreams) {
    auto oldest = pendingDataStreams_.begin();
    for (auto it = pendingDataStreams_.begin(); it != pendingDataStreams_.end(); ++it)
      if (it->second.insertedAt < oldest->second.insertedAt) oldest = it;
    co_await discardPendingDataStream(oldest->first, "capacity-eviction");
  }
  PendingDataStreamState pending{
      stream, clock_->now(),
      startTimer(configuration_.pendingDataStreamTimeout, &QuarnTransferEngine::expirePendingDataStream, id)};
  pendingDataStreams_.emplace(id, std::move(pending));
  auto record = incomingTransfersByID_.find(id);
  if (record != incomingTransfersByID_.end() && record->second.isAccepted) co_await startIncomingTransferIfReady(id);
}

awaitable<void> QuarnTransferEngine::expirePendingDataStream(UUID id) {
  PLATFORM_ASSERT_ON_STRAND(strand_);
  co_await discardPendingDataStream(id, "offer-timeout");
}

// The peer's control stream.

awaitable<void> QuarnTransferEngine::consumeControlStream(Stream stream) {
  PLATFORM_ASSERT_ON_STRAND(strand_);
  auto payloads = stream->incomingBytes();
  auto reportFailure = [](std::exception_ptr error) {
    QuarnDiagnostics::report(error, QuarnLogCategory::transfer(), QuarnDiagnosticsErrorSeverity::error,
                             QuarnDiagnosticsErrorSource::report,
                             "Transfer control message failed: " + pf::describe(error));
  };
  for (;;) {
    auto payload = co_await payloads.next();
    if (!payload) break;
    if (static_cast<std::int64_t>(payload->size()) > configuration_.maxControlMessageBytes) {
      reportFailure(std::make_exception_ptr(QuarnTransferError::controlMessageTooLarge()));
      co_await detail::closeQuietly(stream);
      break;
    }
    std::exception_ptr failure;
    try {
      auto message = decodeQuarnTransferControlMessage(*payload);
      co_await handleControlMessage(std::move(message));
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) reportFailure(failure);
  }
  co_await tearDownAfterControlStream();
}

awaitable<void> QuarnTransferEngine::tearDownAfterControlStream() {
  PLATFORM_ASSERT_ON_STRAND(strand_);
  std::vector<UUID> incoming;
  for (const auto& [id, record] : incomingTransfersByID_)
    if (!record.isControlComplete) incoming.push_back(id);
  for (const auto& id : incoming)
    if (auto taken = takeIncoming(id)) co_await endIncoming(*taken, {.state = QuarnTransferState::failed});
  std::vector<UUID> outgoing;
  for (const auto& [id, record] : outgoingTransfers_) outgoing.push_back(id);
  for (const auto& id : outgoing)
    if (auto taken = takeOutgoing(id))
      co_await endOutgoing(*taken, {.state = QuarnTransferState::failed, .tellPeer = false});
  std::vector<UUID> pending;
  for (const auto& [id, entry] : pendingDataStreams_) pending.push_back(id);
  for (const auto& id : pending) co_await discardPendingDataStream(id, "control-stream-closed");
  incomingTransfersContinuation_.finish();
}

awaitable<void> QuarnTransferEngine::handleControlMessage(QuarnTransferControlMessage message) {
  PLATFORM_ASSERT_ON_STRAND(strand_);
  switch (message.kind) {
    case ControlKind::offer: co_await handleOffer(std::move(message)); co_return;
    case ControlKind::accept:
      if (!message.transferID || !message.resumeOffset) throw QuarnTransferError::missingAcceptState();
      co_await startOutgoingTransfer(*message.transferID, *message.resumeOffset);
      co_return;
    case ControlKind::decline:
      if (message.transferID) co_await handleRemoteEnd(*message.transferID, true);
      co_return;
    case ControlKind::cancel:
      if (message.transferID) co_await handleRemoteEnd(*message.transferID, false);
      co_return;
    case ControlKind::complete: co_await handleComplete(std::move(message)); co_return;
  }
}

awaitable<void> QuarnTransferEngine::handleOffer(QuarnTransferControlMessage message) {
  PLATFORM_ASSERT_ON_STRAND(strand_);
  if (!message.offer) throw QuarnTransferError::missingOfferPayload();
  const QuarnTransferOffer offer = *message.offer;
  std::exception_ptr rejection;
  try {
    validateOffer(offer, configuration_);
    if (incomingTransfersByID_.contains(offer.id)) throw QuarnTransferError::duplicateIncomingTransfer();
    if (static_cast<std::int64_t>(incomingTransfersByID_.size()) >= configuration_.maxActiveTransfersPerDirection)
      throw QuarnTransferError::tooManyIncomingTransfers();
  } catch (...) {
    rejection = std::current_exception();
  }
  if (rejection) {
    co_await rejectOffer(offer.id, rejection);
    co_return;
  }
  std::weak_ptr<QuarnTransferEngine> weak = weak_from_this();
  const UUID id = offer.id;
  auto accept = [weak, id](std::shared_ptr<QuarnTransferSink> sink, std::uint64_t resumeOffset) -> awaitable<void> {
    auto engine = weak.lock();
    if (!engine) co_return;
    co_await pc::runOn(engine->strand_, engine, &QuarnTransferEngine::acceptIncomingTransfer, id, std::move(sink),
                       resumeOffset);
  };
  auto decline = [weak, id]() -> awaitable<void> {
    auto engine = weak.lock();
    if (!engine) co_return;
    co_await pc::runOn(engine->strand_, engine, &QuarnTransferEngine::declineIncomingTransfer, id);
  };
  auto handle = QuarnIncomingTransfer::make(offer, std::move(accept), std::move(decline));
  IncomingTransferState record;
  record.serial = ++nextSerial_;
  record.offer = offer;
  record.handle = handle;
  record.offerDecisionTask =
      startTimer(configuration_.offerDecisionTimeout, &QuarnTransferEngine::expireIncomingOffer, id);
  incomingTransfersByID_.emplace(id, std::move(record));
  handle->publish({id, offer.logicalName, 0, offer.byteLength, QuarnTransferState::offered});
  const auto delivered = incomingTransfersContinuation_.yield(handle);
  if (delivered == pc::YieldResult::enqueued) {
    detail::recordTransferStep("quarn.transfer.incoming_offer");
    QuarnLogger::debug(QuarnLogCategory::transfer(), [&] {
      return "Received Quarn transfer offer logicalName=" + offer.logicalName +
             " bytes=" + std::to_string(offer.byteLength);
    });
    co_return;
  }
  const bool full = delivered == pc::YieldResult::dropped;
  const char* reason = full ? "offer-buffer-full" : "offer-stream-terminated";
  // Nothing has suspended since the record went in: it is still there.
  if (auto taken = takeIncoming(id))
    co_await endIncoming(
        *taken,
        {.state = QuarnTransferState::declined, .bytes = 0, .discardReason = reason, .tellPeer = ControlKind::decline});
  throw full ? QuarnTransferError::offerBufferFull() : QuarnTransferError::offerStreamUnavailable();
}

awaitable<void> QuarnTransferEngine::rejectOffer(const UUID& id, std::exception_ptr error) {
  PLATFORM_ASSERT_ON_STRAND(strand_);
  co_await discardPendingDataStream(id, "invalid-offer");
  co_await sendControlMessageDroppingErrors(detail::transferControlMessage(ControlKind::decline, id));
  std::rethrow_exception(error);
}

awaitable<void> QuarnTransferEngine::handleRemoteEnd(const UUID& id, bool declined) {
  PLATFORM_ASSERT_ON_STRAND(strand_);
  if (auto taken = takeOutgoing(id)) {
    auto& record = *taken;
    if (declined) {
      detail::recordTransferStep(std::string("quarn.transfer.declined.remote.") +
                                 (record.bytesTransferred == 0 ? "fresh" : "resumed"));
      QuarnLogger::log(QuarnLogCategory::transfer(), [&] {
        return "Remote peer declined Quarn transfer logicalName=" + record.offer.logicalName +
               " bytesTransferred=" + std::to_string(record.bytesTransferred);
      });
    } else {
      detail::recordTransferStep("quarn.transfer.cancel.remote.outgoing");
      QuarnLogger::log(QuarnLogCategory::transfer(), [&] {
        return "Remote peer cancelled outgoing Quarn transfer logicalName=" + record.offer.logicalName +
               " bytesTransferred=" + std::to_string(record.bytesTransferred);
      });
    }
    co_await endOutgoing(
        record, {.state = declined ? QuarnTransferState::declined : QuarnTransferState::cancelled, .tellPeer = false});
  }
  if (declined) co_return;
  if (auto taken = takeIncoming(id)) {
    auto& record = *taken;
    detail::recordTransferStep("quarn.transfer.cancel.remote.incoming");
    QuarnLogger::log(QuarnLogCategory::transfer(), [&] {
      return "Remote peer cancelled incoming Quarn transfer logicalName=" + record.offer.logicalName +
             " bytesTransferred=" + std::to_string(record.bytesReceived);
    });
    co_await endIncoming(record, {.state = QuarnTransferState::cancelled});
  }
  co_await discardPendingDataStream(id, "transfer-cancelled");
}

awaitable<void> QuarnTransferEngine::handleComplete(QuarnTransferControlMessage message) {
  PLATFORM_ASSERT_ON_STRAND(strand_);
  if (!message.transferID) co_return;
  const UUID id = *message.transferID;
  auto it = incomingTransfersByID_.find(id);
  if (it == incomingTransfersByID_.end()) co_return;
  it->second.isControlComplete = true;
  it->second.expectedSHA256Hex = message.sha256Hex ? message.sha256Hex : it->second.offer.sha256Hex;
  co_await finalizeIncomingTransferIfPossible(id);
}

}  // namespace quarn
