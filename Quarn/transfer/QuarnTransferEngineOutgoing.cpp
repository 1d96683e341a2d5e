// The sending side of the transfer engine: offers, the start on the peer's
// accept, the sending loop, and the local cancel and timeouts.
#include <algorithm>
#include <array>
#include <span>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "Quarn/foundation/QuarnDiagnostics.hpp"
#include "Quarn/foundation/QuarnInstrumentation.hpp"
#include "Quarn/foundation/QuarnLogger.hpp"
#include "Quarn/transfer/QuarnTransferEngine.hpp"
#include "Quarn/transfer/QuarnTransferError.hpp"
#include "Quarn/transfer/QuarnTransferLimits.hpp"
#include "Quarn/transfer/detail/QuarnTransferEngineSupport.hpp"
#include "platform/concurrency/Actor.hpp"
#include "platform/concurrency/StartOperation.hpp"

namespace quarn {

namespace pc = platform::concurrency;
namespace pf = platform::foundation;
using boost::asio::awaitable;

awaitable<std::shared_ptr<QuarnOutgoingTransfer>> QuarnTransferEngine::offerTransfer(
    QuarnTransferOffer offer, std::shared_ptr<QuarnTransferSource> source) {
  return pc::runOn(strand_, shared_from_this(), &QuarnTransferEngine::offerOnStrand, std::move(offer),
                   std::move(source));
}

awaitable<std::shared_ptr<QuarnOutgoingTransfer>> QuarnTransferEngine::offerOnStrand(
    QuarnTransferOffer offer, std::shared_ptr<QuarnTransferSource> source) {
  PLATFORM_ASSERT_ON_STRAND(strand_);
  validateOffer(offer, configuration_);
  if (!source || source->byteLength() != offer.byteLength) throw QuarnTransferError::sourceLengthMismatch();
  if (outgoingTransfers_.contains(offer.id)) throw QuarnTransferError::duplicateOutgoingTransfer();
  if (static_cast<std::int64_t>(outgoingTransfers_.size()) >= configuration_.maxActiveTransfersPerDirection)
    throw QuarnTransferError::tooManyOutgoingTransfers();
  const UUID id = offer.id;
  std::weak_ptr<QuarnTransferEngine> weak = weak_from_this();
  auto cancel = [weak, id]() -> awaitable<void> {
    auto engine = weak.lock();
    if (!engine) co_return;
    co_await pc::runOn(engine->strand_, engine, &QuarnTransferEngine::cancelOutgoingTransfer, id);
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
    (void)takeOutgoing(id);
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
  PLATFORM_ASSERT_ON_STRAND(strand_);
  auto it = outgoingTransfers_.find(id);
  if (it == outgoingTransfers_.end()) throw QuarnTransferError::missingTransferState();
  if (it->second.isAccepted) throw QuarnTransferError::outgoingAlreadyAccepted();
  cancelAlarm(it->second.offerDecisionTask);
  const std::uint64_t length = it->second.offer.byteLength;
  if (resumeOffset > length) {
    if (auto taken = takeOutgoing(id)) co_await endOutgoing(*taken, {.state = QuarnTransferState::failed});
    throw QuarnTransferError::invalidResumeOffset(resumeOffset, length);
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
    // The peer has accepted and would wait for data until its deadline: it is told.
    if (auto taken = takeOutgoing(id)) {
      co_await endOutgoing(*taken, {.state = QuarnTransferState::failed});
    } else {
      scheduler_->finishTransfer(id);
      co_await sendControlMessageDroppingErrors(
          detail::transferControlMessage(QuarnTransferControlMessageKind::cancel, id));
    }
    std::rethrow_exception(failure);
  }
  it->second.dataStream = stream;
  it->second.bytesTransferred = resumeOffset;
  it->second.publish(resumeOffset, QuarnTransferState::transferring);
  // The loop runs off the strand; it touches the record only through it
  // and its shared progress.
  std::weak_ptr<QuarnTransferEngine> weak = weak_from_this();
  it->second.runProgress = std::make_shared<RunProgress>(resumeOffset);
  OutgoingRun run{id,
                  stream,
                  outboundControlStream_,
                  resumeOffset,
                  it->second.serial,
                  it->second.source,
                  it->second.offer,
                  it->second.handle,
                  it->second.runProgress};
  auto body = [weak, run]() -> awaitable<void> {
    if (auto engine = weak.lock()) co_await engine->runOutgoingTransfer(run);
  };
  it->second.task = pc::Task<void>::spawn(dataPathExecutor(length - resumeOffset), std::move(body));
  detail::recordTransferStep(std::string("quarn.transfer.outgoing_start.") + detail::freshOrResumed(resumeOffset));
  QuarnLogger::debug(QuarnLogCategory::transfer(), [&] {
    return "Starting outgoing Quarn transfer logicalName=" + it->second.offer.logicalName +
           " resumeOffset=" + std::to_string(resumeOffset);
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
  // waits for another. A grant the loop leaves behind gives itself back.
  struct ChunkRead {
    QuarnTransferScheduler::ChunkGrant grant;
    pc::OneShot<std::size_t> bytes;
  };
  std::optional<ChunkRead> next;
  // Chunks are read into two buffers made once for the run, in turn: the
  // one whose chunk is sent (the send reads it until it completes) and the
  // one the next chunk is read into meanwhile.
  std::array<pf::Bytes, 2> buffers;
  std::size_t slot = 0;
  const auto bufferBytes = static_cast<std::size_t>(
      std::min<std::uint64_t>(configuration_.chunkSize, length - std::min(resumeOffset, length)));
  const auto bufferFor = [&buffers, bufferBytes](std::size_t index, std::size_t bytes) {
    auto& buffer = buffers[index];
    if (buffer.size() < bytes) buffer.resize(std::max(bytes, bufferBytes));
    return std::span<std::uint8_t>(buffer.data(), bytes);
  };
  std::exception_ptr failure;
  bool cancelled = false;
  // The task's cancellation, taken once and tested at every chunk without a
  // coroutine of its own.
  const auto cancellation = co_await boost::asio::this_coro::cancellation_state;
  const auto isCancelled = [&cancellation] { return cancellation.cancelled() != boost::asio::cancellation_type::none; };
  try {
    while (offset < length) {
      if (isCancelled()) {
        cancelled = true;
        break;
      }
      QuarnTransferScheduler::ChunkGrant grant;
      std::uint64_t n = 0;
      if (next) {
        grant = std::move(next->grant);
        auto read = std::move(next->bytes);
        next.reset();
        slot = 1 - slot;
        n = co_await read.wait();
      } else {
        grant = co_await scheduler_->acquireChunkGrant(id, length - offset);
        if (!grant || isCancelled()) {
          cancelled = true;
          break;
        }
        n = co_await run.source->readInto(offset, bufferFor(slot, static_cast<std::size_t>(grant.bytes())));
      }
      if (n == 0) throw QuarnTransferError::sourceEndedEarly();
      if (n > static_cast<std::uint64_t>(grant.bytes()) || n > length - offset)
        throw QuarnTransferError::sourceReturnedTooMuch();
      grant.shrink(static_cast<std::int64_t>(n));
      const std::uint64_t after = offset + n;
      if (after < length) {
        auto ahead = scheduler_->tryAcquireChunkGrant(id, length - after);
        if (ahead) {
          const auto aheadBytes = static_cast<std::size_t>(ahead.bytes());
          next =
              ChunkRead{std::move(ahead),
                        pc::startOperation(pc::poolExecutor(),
                                           detail::readChunkInto(run.source, after, bufferFor(1 - slot, aheadBytes)))};
        }
      }
      co_await stream->send(pf::ByteView(buffers[slot]).first(static_cast<std::size_t>(n)));
      offset = after;
      grant.release(length - offset);
      if (run.progress->advance(offset))
        run.handle->publish({id, run.offer.logicalName, offset, length, QuarnTransferState::transferring});
    }
  } catch (...) {
    failure = std::current_exception();
    cancelled = pf::isCancellation(failure);
  }
  // A read still under way holds the source and a grant: it ends first.
  if (next) {
    auto read = std::move(next->bytes);
    try {
      (void)co_await read.wait();
    } catch (...) {
    }
    next.reset();
  }
  if (!failure && !cancelled) {
    try {
      // The complete message and the end of the data stream go out at once
      // from here: the receiver ends on both, and neither waits for the
      // other's write nor for the strand. The control stream is the one the
      // offer went out on.
      auto control = run.controlStream;
      if (!control) control = co_await pc::runOn(strand_, self, &QuarnTransferEngine::ensureOutboundControlStream);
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
      co_await pc::runOn(strand_, self, &QuarnTransferEngine::completeOutgoingRun, id, serial, resumeOffset);
      co_return;
    } catch (...) {
      failure = std::current_exception();
      cancelled = pf::isCancellation(failure);
    }
  }
  co_await pc::runOn(strand_, self, &QuarnTransferEngine::endOutgoingRun, id, serial, stream, failure, cancelled);
}

awaitable<void> QuarnTransferEngine::completeOutgoingRun(UUID id, std::uint64_t serial, std::uint64_t resumeOffset) {
  PLATFORM_ASSERT_ON_STRAND(strand_);
  if (!outgoingTransfers_.contains(id)) {
    scheduler_->finishTransfer(id);
    co_return;
  }
  auto taken = takeOutgoing(id, {.serial = serial, .cancelTask = false});
  if (!taken) co_return;
  auto& record = *taken;
  const auto& offer = record.offer;
  record.publish(offer.byteLength, QuarnTransferState::completed);
  detail::recordTransferStep("quarn.transfer.outgoing_complete");
  detail::recordTransferStep(std::string("quarn.transfer.complete.outgoing.") + detail::freshOrResumed(resumeOffset));
  QuarnLogger::log(QuarnLogCategory::transfer(), [&] {
    const std::uint64_t transferred = offer.byteLength - std::min(resumeOffset, offer.byteLength);
    std::uint64_t rate = 0;
    if (record.startedAt) {
      const double seconds = std::chrono::duration<double>(clock_->now() - *record.startedAt).count();
      rate = seconds > 0 ? static_cast<std::uint64_t>(static_cast<double>(transferred) / seconds) : transferred;
    }
    return "Completed outgoing Quarn transfer logicalName=" + offer.logicalName +
           " bytes=" + std::to_string(offer.byteLength) + " resumeOffset=" + std::to_string(resumeOffset) +
           " transferredBytes=" + std::to_string(transferred) + " bytesPerSecond=" + std::to_string(rate);
  });
}

awaitable<void> QuarnTransferEngine::endOutgoingRun(UUID id, std::uint64_t serial, Stream stream,
                                                    std::exception_ptr error, bool cancelled) {
  PLATFORM_ASSERT_ON_STRAND(strand_);
  co_await detail::closeQuietly(stream);
  // A later transfer under the same id is not this run's to end.
  auto taken = takeOutgoing(id, {.serial = serial, .cancelTask = false});
  if (!taken) co_return;
  auto& record = *taken;
  // The peer would otherwise wait out its whole active-transfer deadline and
  // refuse a new offer of the same id as a duplicate: it is told, best effort.
  if (cancelled) {
    recordLocalOutgoingCancel(record);
    co_await endOutgoing(record, {.state = QuarnTransferState::cancelled, .closeStream = false});
  } else {
    const OutgoingEnd failed{.state = QuarnTransferState::failed, .closeStream = false, .failure = error};
    co_await endOutgoing(record, failed);
  }
}

std::optional<QuarnTransferEngine::OutgoingTransferState> QuarnTransferEngine::takeOutgoing(const UUID& id,
                                                                                            TakeOptions options) {
  PLATFORM_ASSERT_ON_STRAND(strand_);
  auto it = outgoingTransfers_.find(id);
  if (it == outgoingTransfers_.end() || (options.serial && it->second.serial != *options.serial)) return std::nullopt;
  std::optional<OutgoingTransferState> record = std::move(it->second);
  outgoingTransfers_.erase(it);
  record->stop(options.cancelTask);
  if (record->runProgress) record->bytesTransferred = record->runProgress->end();
  scheduler_->finishTransfer(id);
  return record;
}

awaitable<void> QuarnTransferEngine::endOutgoing(OutgoingTransferState& record, OutgoingEnd how) {
  PLATFORM_ASSERT_ON_STRAND(strand_);
  if (how.closeStream) co_await detail::closeQuietly(record.dataStream);
  record.publish(record.bytesTransferred, how.state);
  if (how.failure)
    QuarnDiagnostics::report(how.failure, QuarnLogCategory::transfer(), QuarnDiagnosticsErrorSeverity::error,
                             QuarnDiagnosticsErrorSource::report,
                             "Outgoing Quarn transfer failed: " + pf::describe(how.failure));
  if (how.tellPeer)
    co_await sendControlMessageDroppingErrors(
        detail::transferControlMessage(QuarnTransferControlMessageKind::cancel, record.offer.id));
}

void QuarnTransferEngine::recordLocalOutgoingCancel(const OutgoingTransferState& record) {
  detail::recordTransferStep("quarn.transfer.cancel.local.outgoing");
  QuarnLogger::log(QuarnLogCategory::transfer(), [&] {
    return "Cancelled outgoing Quarn transfer logicalName=" + record.offer.logicalName +
           " bytesTransferred=" + std::to_string(record.bytesTransferred);
  });
}

awaitable<void> QuarnTransferEngine::cancelOutgoingTransfer(UUID id) {
  PLATFORM_ASSERT_ON_STRAND(strand_);
  auto taken = takeOutgoing(id);
  if (!taken) co_return;
  recordLocalOutgoingCancel(*taken);
  co_await endOutgoing(*taken, {.state = QuarnTransferState::cancelled});
}

awaitable<void> QuarnTransferEngine::expireOutgoingOffer(UUID id) {
  PLATFORM_ASSERT_ON_STRAND(strand_);
  auto it = outgoingTransfers_.find(id);
  if (it == outgoingTransfers_.end() || it->second.task || it->second.completionDeadlineTask) co_return;
  if (auto taken = takeOutgoing(id)) co_await endOutgoing(*taken, {.state = QuarnTransferState::failed});
}

awaitable<void> QuarnTransferEngine::expireOutgoingActiveTransfer(UUID id) {
  PLATFORM_ASSERT_ON_STRAND(strand_);
  if (auto taken = takeOutgoing(id)) co_await endOutgoing(*taken, {.state = QuarnTransferState::failed});
}

}  // namespace quarn
