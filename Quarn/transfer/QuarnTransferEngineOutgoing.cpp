// The sending side of the transfer engine: offers, the start on the peer's
// accept, the sending loop, and the local cancel and timeouts.
#include <utility>

#include <boost/asio/post.hpp>

#include "Quarn/foundation/QuarnDiagnostics.hpp"
#include "Quarn/foundation/QuarnInstrumentation.hpp"
#include "Quarn/foundation/QuarnLogger.hpp"
#include "Quarn/transfer/QuarnTransferEngine.hpp"
#include "Quarn/transfer/QuarnTransferError.hpp"
#include "Quarn/transfer/QuarnTransferLimits.hpp"
#include "Quarn/transfer/detail/QuarnTransferEngineSupport.hpp"
#include "platform/concurrency/Actor.hpp"
#include "platform/concurrency/Cancellation.hpp"
#include "platform/concurrency/StartOperation.hpp"

namespace quarn {

namespace pc = platform::concurrency;
namespace pf = platform::foundation;
using boost::asio::awaitable;

awaitable<std::shared_ptr<QuarnOutgoingTransfer>> QuarnTransferEngine::offerTransfer(
    QuarnTransferOffer offer, std::shared_ptr<QuarnTransferSource> source) {
  auto op = [self = shared_from_this(), offer = std::move(offer),
             source = std::move(source)]() -> awaitable<std::shared_ptr<QuarnOutgoingTransfer>> {
    co_return co_await self->offerOnStrand(offer, source);
  };
  co_return co_await pc::runOn(strand_, std::move(op));
}

awaitable<std::shared_ptr<QuarnOutgoingTransfer>> QuarnTransferEngine::offerOnStrand(
    QuarnTransferOffer offer, std::shared_ptr<QuarnTransferSource> source) {
  validateOffer(offer, configuration_);
  if (!source || source->byteLength() != offer.byteLength)
    throw QuarnTransferError::protocolViolation("Transfer source length did not match the advertised byte length.");
  if (outgoingTransfers_.contains(offer.id))
    throw QuarnTransferError::protocolViolation("Duplicate outgoing Quarn transfer identifier.");
  if (static_cast<std::int64_t>(outgoingTransfers_.size()) >= configuration_.maxActiveTransfersPerDirection)
    throw QuarnTransferError::protocolViolation("Too many active outgoing Quarn transfers.");
  const UUID id = offer.id;
  std::weak_ptr<QuarnTransferEngine> weak = weak_from_this();
  auto cancel = [weak, id]() -> awaitable<void> {
    auto engine = weak.lock();
    if (!engine) co_return;
    auto op = [engine, id]() -> awaitable<void> { co_await engine->cancelOutgoingTransfer(id); };
    co_await pc::runOn(engine->strand_, std::move(op));
  };
  auto handle = QuarnOutgoingTransfer::make(offer, std::move(cancel));
  OutgoingTransferState record;
  record.serial = ++nextSerial_;
  record.offer = offer;
  record.source = std::move(source);
  record.handle = handle;
  record.offerDecisionTask =
      startTimer(configuration_.offerDecisionTimeout, &QuarnTransferEngine::expireOutgoingOffer, id);
  outgoingTransfers_.emplace(id, std::move(record));
  handle->publish({id, offer.logicalName, 0, offer.byteLength, QuarnTransferState::offered});
  auto message = detail::transferControlMessage(QuarnTransferControlMessageKind::offer, id);
  message.offer = offer;
  std::exception_ptr failure;
  try {
    co_await sendControlMessage(std::move(message));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (auto it = outgoingTransfers_.find(id); it != outgoingTransfers_.end()) {
      cancelAlarm(it->second.offerDecisionTask);
      outgoingTransfers_.erase(it);
    }
    handle->publish({id, offer.logicalName, 0, offer.byteLength, QuarnTransferState::failed});
    std::rethrow_exception(failure);
  }
  // An accept handled while the offer was being sent has moved the transfer
  // on; waiting for acceptance is published only while it still waits.
  if (auto it = outgoingTransfers_.find(id); it != outgoingTransfers_.end() && !it->second.isAccepted)
    handle->publish({id, offer.logicalName, 0, offer.byteLength, QuarnTransferState::waitingForAcceptance});
  detail::recordTransferStep("quarn.transfer.offer");
  QuarnLogger::debug(QuarnLogCategory::transfer(), [&] {
    return "Offered Quarn transfer logicalName=" + offer.logicalName + " bytes=" + std::to_string(offer.byteLength);
  });
  co_return handle;
}

awaitable<void> QuarnTransferEngine::startOutgoingTransfer(UUID id, std::uint64_t resumeOffset) {
  auto it = outgoingTransfers_.find(id);
  if (it == outgoingTransfers_.end()) throw QuarnTransferError::missingTransferState();
  if (it->second.isAccepted)
    throw QuarnTransferError::protocolViolation("Outgoing Quarn transfer was already accepted.");
  cancelAlarm(it->second.offerDecisionTask);
  const std::uint64_t length = it->second.offer.byteLength;
  if (resumeOffset > length) {
    auto record = std::move(it->second);
    outgoingTransfers_.erase(it);
    cancelAlarm(record.completionDeadlineTask);
    scheduler_->finishTransfer(id);
    publishOutgoing(record, record.bytesTransferred, QuarnTransferState::failed);
    co_await sendControlMessageDroppingErrors(
        detail::transferControlMessage(QuarnTransferControlMessageKind::cancel, id));
    throw QuarnTransferError::protocolViolation("Invalid Quarn transfer resume offset " + std::to_string(resumeOffset) +
                                                " for byteLength " + std::to_string(length) + ".");
  }
  it->second.isAccepted = true;
  scheduler_->registerTransfer(id, length - resumeOffset);
  it->second.startedAt = clock_->now();
  it->second.completionDeadlineTask =
      startTimer(configuration_.activeTransferTimeout, &QuarnTransferEngine::expireOutgoingActiveTransfer, id);
  std::exception_ptr failure;
  Stream stream;
  try {
    stream = co_await session_->openStream(std::string(dataStreamLabelPrefix) + id.lowercasedString());
  } catch (...) {
    failure = std::current_exception();
  }
  it = outgoingTransfers_.find(id);
  if (!failure && (it == outgoingTransfers_.end() || !it->second.isAccepted)) {
    co_await detail::closeQuietly(stream);
    failure = std::make_exception_ptr(QuarnTransferError::missingTransferState());
  }
  if (failure) {
    scheduler_->finishTransfer(id);
    if (it = outgoingTransfers_.find(id); it != outgoingTransfers_.end()) {
      auto record = std::move(it->second);
      outgoingTransfers_.erase(it);
      cancelAlarm(record.offerDecisionTask);
      cancelAlarm(record.completionDeadlineTask);
      if (record.task) record.task->cancel();
      publishOutgoing(record, record.bytesTransferred, QuarnTransferState::failed);
    }
    // The peer has accepted and would wait for data until its deadline.
    co_await sendControlMessageDroppingErrors(
        detail::transferControlMessage(QuarnTransferControlMessageKind::cancel, id));
    std::rethrow_exception(failure);
  }
  it->second.dataStream = stream;
  it->second.bytesTransferred = resumeOffset;
  publishOutgoing(it->second, resumeOffset, QuarnTransferState::transferring);
  // The loop runs off the strand; it touches the record only through it.
  std::weak_ptr<QuarnTransferEngine> weak = weak_from_this();
  OutgoingRun run{
      id, stream, outboundControlStream_, resumeOffset, it->second.serial, it->second.source, it->second.offer};
  auto body = [weak, run]() -> awaitable<void> {
    if (auto engine = weak.lock()) co_await engine->runOutgoingTransfer(run);
  };
  it->second.task = pc::Task<void>::spawn(std::move(body));
  detail::recordTransferStep(std::string("quarn.transfer.outgoing_start.") + detail::freshOrResumed(resumeOffset));
  QuarnLogger::debug(QuarnLogCategory::transfer(), [&] {
    return "Starting outgoing Quarn transfer logicalName=" + it->second.offer.logicalName +
           " resumeOffset=" + std::to_string(resumeOffset);
  });
}

void QuarnTransferEngine::postOutgoingProgress(const UUID& id, std::uint64_t serial, std::uint64_t offset) {
  std::weak_ptr<QuarnTransferEngine> weak = weak_from_this();
  boost::asio::post(strand_, [weak, id, serial, offset] {
    auto engine = weak.lock();
    if (!engine) return;
    auto it = engine->outgoingTransfers_.find(id);
    if (it == engine->outgoingTransfers_.end() || it->second.serial != serial) return;
    it->second.bytesTransferred = offset;
    engine->publishOutgoing(it->second, offset, QuarnTransferState::transferring);
  });
}

awaitable<void> QuarnTransferEngine::runOutgoingTransfer(OutgoingRun run) {
  auto self = shared_from_this();
  const UUID id = run.id;
  const auto& stream = run.stream;
  const std::uint64_t resumeOffset = run.resumeOffset;
  const std::uint64_t length = run.offer.byteLength;
  const std::uint64_t serial = run.serial;
  std::uint64_t offset = resumeOffset;
  // The next chunk's read runs while this chunk is sent, when the scheduler
  // has a grant free at once; without one the loop waits for a grant only
  // after this chunk is sent and released, so it never holds one while it
  // waits for another.
  struct ChunkRead {
    std::int64_t granted = 0;
    pc::OneShot<pf::Bytes> bytes;
  };
  std::optional<ChunkRead> next;
  std::exception_ptr failure;
  bool cancelled = false;
  try {
    while (offset < length) {
      const bool taskCancelled = co_await pc::isCancelled();
      if (taskCancelled) {
        cancelled = true;
        break;
      }
      std::int64_t granted = 0;
      pf::Bytes bytes;
      if (next) {
        granted = next->granted;
        auto read = std::move(next->bytes);
        next.reset();
        try {
          bytes = co_await read.wait();
        } catch (...) {
          scheduler_->releaseChunk(id, granted, length - offset);
          throw;
        }
      } else {
        granted = co_await scheduler_->acquireChunk(id, length - offset);
        const bool cancelledWhileWaiting = co_await pc::isCancelled();
        if (granted == 0 || cancelledWhileWaiting) {
          if (granted > 0) scheduler_->releaseChunk(id, granted, length - offset);
          cancelled = true;
          break;
        }
        try {
          bytes = co_await run.source->read(offset, static_cast<std::size_t>(granted));
        } catch (...) {
          scheduler_->releaseChunk(id, granted, length - offset);
          throw;
        }
      }
      const std::uint64_t n = bytes.size();
      if (n == 0) {
        scheduler_->releaseChunk(id, granted, length - offset);
        throw QuarnTransferError::protocolViolation("Transfer source ended before the advertised byte length.");
      }
      if (n > static_cast<std::uint64_t>(granted) || n > length - offset) {
        scheduler_->releaseChunk(id, granted, length - offset);
        throw QuarnTransferError::protocolViolation(
            "Transfer source returned more bytes than the granted or advertised range.");
      }
      if (n < static_cast<std::uint64_t>(granted))
        scheduler_->releaseChunk(id, granted - static_cast<std::int64_t>(n), length - offset);
      const std::uint64_t after = offset + n;
      if (after < length) {
        const std::int64_t ahead = scheduler_->tryAcquireChunk(id, length - after);
        if (ahead > 0)
          next = ChunkRead{ahead,
                           pc::startOperation(pc::poolExecutor(),
                                              detail::readChunk(run.source, after, static_cast<std::size_t>(ahead)))};
      }
      try {
        co_await stream->send(std::move(bytes));
      } catch (...) {
        scheduler_->releaseChunk(id, static_cast<std::int64_t>(n), length - offset);
        throw;
      }
      offset = after;
      scheduler_->releaseChunk(id, static_cast<std::int64_t>(n), length - offset);
      postOutgoingProgress(id, serial, offset);
    }
  } catch (...) {
    failure = std::current_exception();
    cancelled = pf::isCancellation(failure);
  }
  // A read still under way holds the source and a grant: it ends first.
  if (next) {
    auto read = std::move(next->bytes);
    const std::int64_t granted = next->granted;
    next.reset();
    try {
      (void)co_await read.wait();
    } catch (...) {
    }
    scheduler_->releaseChunk(id, granted, length - offset);
  }
  if (!failure && !cancelled) {
    auto finish = [self, id, serial, resumeOffset, offer = run.offer]() -> awaitable<void> {
      auto it = self->outgoingTransfers_.find(id);
      if (it == self->outgoingTransfers_.end()) {
        self->scheduler_->finishTransfer(id);
        co_return;
      }
      if (it->second.serial != serial) co_return;
      auto record = std::move(it->second);
      self->outgoingTransfers_.erase(it);
      cancelAlarm(record.offerDecisionTask);
      cancelAlarm(record.completionDeadlineTask);
      self->publishOutgoing(record, offer.byteLength, QuarnTransferState::completed);
      self->scheduler_->finishTransfer(id);
      detail::recordTransferStep("quarn.transfer.outgoing_complete");
      detail::recordTransferStep(std::string("quarn.transfer.complete.outgoing.") +
                                 detail::freshOrResumed(resumeOffset));
      QuarnLogger::log(QuarnLogCategory::transfer(), [&] {
        const std::uint64_t transferred = offer.byteLength - std::min(resumeOffset, offer.byteLength);
        std::uint64_t rate = 0;
        if (record.startedAt) {
          const double seconds = std::chrono::duration<double>(self->clock_->now() - *record.startedAt).count();
          rate = seconds > 0 ? static_cast<std::uint64_t>(static_cast<double>(transferred) / seconds) : transferred;
        }
        return "Completed outgoing Quarn transfer logicalName=" + offer.logicalName +
               " bytes=" + std::to_string(offer.byteLength) + " resumeOffset=" + std::to_string(resumeOffset) +
               " transferredBytes=" + std::to_string(transferred) + " bytesPerSecond=" + std::to_string(rate);
      });
    };
    try {
      // The complete message and the end of the data stream go out at once
      // from here: the receiver ends on both, and neither waits for the
      // other's write nor for the strand. The control stream is the one the
      // offer went out on.
      auto control = run.controlStream;
      if (!control) {
        auto ensure = [self]() -> awaitable<Stream> { co_return co_await self->ensureOutboundControlStream(); };
        control = co_await pc::runOn(strand_, std::move(ensure));
      }
      auto message = detail::transferControlMessage(QuarnTransferControlMessageKind::complete, id);
      message.sha256Hex = run.offer.sha256Hex;
      auto bytes = encodedControlMessage(message);
      auto closing = pc::startOperation(pc::poolExecutor(), detail::closeStream(stream));
      std::exception_ptr sendFailure, closeFailure;
      try {
        co_await control->send(std::move(bytes));
      } catch (...) {
        sendFailure = std::current_exception();
      }
      try {
        co_await closing.wait();
      } catch (...) {
        closeFailure = std::current_exception();
      }
      if (sendFailure) std::rethrow_exception(sendFailure);
      if (closeFailure) std::rethrow_exception(closeFailure);
      co_await pc::runOn(strand_, std::move(finish));
      co_return;
    } catch (...) {
      failure = std::current_exception();
      cancelled = pf::isCancellation(failure);
    }
  }
  auto end = [self, id, serial, stream, failure, cancelled]() -> awaitable<void> {
    co_await self->endOutgoingRun(id, serial, stream, failure, cancelled);
  };
  co_await pc::runOn(strand_, std::move(end));
}

awaitable<void> QuarnTransferEngine::endOutgoingRun(UUID id, std::uint64_t serial, Stream stream,
                                                    std::exception_ptr error, bool cancelled) {
  co_await detail::closeQuietly(stream);
  // A later transfer under the same id is not this run's to end.
  if (auto it = outgoingTransfers_.find(id); it == outgoingTransfers_.end() || it->second.serial != serial) co_return;
  scheduler_->finishTransfer(id);
  auto taken = takeOutgoing(id, false);
  if (!taken) co_return;
  auto& record = *taken;
  if (cancelled) {
    detail::recordTransferStep("quarn.transfer.cancel.local.outgoing");
    QuarnLogger::log(QuarnLogCategory::transfer(), [&] {
      return "Cancelled outgoing Quarn transfer logicalName=" + record.offer.logicalName +
             " bytesTransferred=" + std::to_string(record.bytesTransferred);
    });
    publishOutgoing(record, record.bytesTransferred, QuarnTransferState::cancelled);
  } else {
    publishOutgoing(record, record.bytesTransferred, QuarnTransferState::failed);
    QuarnDiagnostics::report(error, QuarnLogCategory::transfer(), QuarnDiagnosticsErrorSeverity::error,
                             QuarnDiagnosticsErrorSource::report,
                             "Outgoing Quarn transfer failed: " + pf::describe(error));
  }
  // The peer would otherwise wait out its whole active-transfer deadline and
  // refuse a new offer of the same id as a duplicate: tell it, best effort.
  co_await sendControlMessageDroppingErrors(
      detail::transferControlMessage(QuarnTransferControlMessageKind::cancel, id));
}

std::optional<QuarnTransferEngine::OutgoingTransferState> QuarnTransferEngine::takeOutgoing(const UUID& id,
                                                                                            bool cancelTask) {
  auto it = outgoingTransfers_.find(id);
  if (it == outgoingTransfers_.end()) return std::nullopt;
  std::optional<OutgoingTransferState> record = std::move(it->second);
  outgoingTransfers_.erase(it);
  cancelAlarm(record->offerDecisionTask);
  cancelAlarm(record->completionDeadlineTask);
  if (cancelTask && record->task) record->task->cancel();
  return record;
}

awaitable<void> QuarnTransferEngine::cancelOutgoingTransfer(UUID id) {
  auto taken = takeOutgoing(id, false);
  if (!taken) co_return;
  auto& record = *taken;
  scheduler_->finishTransfer(id);
  detail::recordTransferStep("quarn.transfer.cancel.local.outgoing");
  QuarnLogger::log(QuarnLogCategory::transfer(), [&] {
    return "Cancelled outgoing Quarn transfer logicalName=" + record.offer.logicalName +
           " bytesTransferred=" + std::to_string(record.bytesTransferred);
  });
  if (record.task) record.task->cancel();
  co_await detail::closeQuietly(record.dataStream);
  publishOutgoing(record, record.bytesTransferred, QuarnTransferState::cancelled);
  co_await sendControlMessageDroppingErrors(
      detail::transferControlMessage(QuarnTransferControlMessageKind::cancel, id));
}

awaitable<void> QuarnTransferEngine::expireOutgoingOffer(UUID id) {
  auto it = outgoingTransfers_.find(id);
  if (it == outgoingTransfers_.end() || it->second.task || it->second.completionDeadlineTask) co_return;
  auto record = std::move(it->second);
  outgoingTransfers_.erase(it);
  publishOutgoing(record, record.bytesTransferred, QuarnTransferState::failed);
  co_await sendControlMessageDroppingErrors(
      detail::transferControlMessage(QuarnTransferControlMessageKind::cancel, id));
}

awaitable<void> QuarnTransferEngine::expireOutgoingActiveTransfer(UUID id) {
  auto it = outgoingTransfers_.find(id);
  if (it == outgoingTransfers_.end()) co_return;
  auto record = std::move(it->second);
  outgoingTransfers_.erase(it);
  cancelAlarm(record.offerDecisionTask);
  record.completionDeadlineTask.reset();
  scheduler_->finishTransfer(id);
  if (record.task) record.task->cancel();
  co_await detail::closeQuietly(record.dataStream);
  publishOutgoing(record, record.bytesTransferred, QuarnTransferState::failed);
  co_await sendControlMessageDroppingErrors(
      detail::transferControlMessage(QuarnTransferControlMessageKind::cancel, id));
}

}  // namespace quarn
