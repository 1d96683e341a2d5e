// The receiving side of the transfer engine: the local accept and decline,
// the receive path of a data stream, finalisation and the timeouts.
#include <algorithm>
#include <utility>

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

namespace {
/// Payloads from this size on are written beside their hashing; a smaller
/// one's hash costs less than the hop.
constexpr std::uint64_t parallelHashBytes = 64 * 1024;
}  // namespace

awaitable<void> QuarnTransferEngine::acceptIncomingTransfer(UUID id, std::shared_ptr<QuarnTransferSink> sink,
                                                            std::uint64_t resumeOffset) {
  PLATFORM_ASSERT_ON_STRAND(strand_);
  auto it = incomingTransfersByID_.find(id);
  if (it == incomingTransfersByID_.end()) throw QuarnTransferError::missingTransferState();
  if (it->second.isAccepted) throw QuarnTransferError::incomingAlreadyAccepted();
  const std::uint64_t length = it->second.offer.byteLength;
  if (resumeOffset > length) {
    auto record = takeIncoming(id);
    record->sink = sink;
    co_await endIncoming(*record, {.state = QuarnTransferState::failed,
                                   .discardReason = "invalid-resume-offset",
                                   .tellPeer = QuarnTransferControlMessageKind::cancel});
    throw QuarnTransferError::invalidResumeOffset(resumeOffset, length);
  }
  auto& record = it->second;
  const std::uint64_t serial = record.serial;
  cancelAlarm(record.offerDecisionTask);
  record.sink = sink;
  record.resumeOffset = resumeOffset;
  record.bytesReceived = resumeOffset;
  record.isAccepted = true;
  record.expectedSHA256Hex = record.offer.sha256Hex;
  // The receive path hashes only when the offer carries a digest to check:
  // a peer repeats its offer's digest in its complete, so an object offered
  // without one is never checked, and hashing it would only bound the rate.
  // (A digest that a complete brings alone is checked from the sink at the
  // end.) A resumed transfer is verified too when its digest is known and
  // the sink can read back what it kept: the receive path hashes the kept
  // prefix from the sink while the new bytes arrive, so that the accept
  // goes out at once, whatever the prefix's size.
  const bool verifyKeptPrefix = resumeOffset > 0 && sink && sink->supportsReadBack();
  if (record.expectedSHA256Hex && (resumeOffset == 0 || verifyKeptPrefix))
    record.receivedHasher = std::make_shared<platform::crypto::SHA256>();
  record.acceptedAt = clock_->now();
  record.completionDeadlineTask =
      startTimer(configuration_.activeTransferTimeout, &QuarnTransferEngine::expireIncomingActiveTransfer, id);
  std::exception_ptr failure;
  try {
    co_await sink->truncate(resumeOffset);
  } catch (...) {
    failure = std::current_exception();
  }
  // A record that a decline, a timeout or the peer's cancel removed meanwhile
  // (closing the sink under the truncate) is what the caller hears of.
  const auto current = [&] {
    auto found = incomingTransfersByID_.find(id);
    return found != incomingTransfersByID_.end() && found->second.serial == serial ? found
                                                                                   : incomingTransfersByID_.end();
  };
  if (failure && current() == incomingTransfersByID_.end())
    failure = std::make_exception_ptr(QuarnTransferError::missingTransferState());
  if (failure) {
    co_await failAcceptedIncoming(id, serial, sink);
    std::rethrow_exception(failure);
  }
  it = current();
  if (it == incomingTransfersByID_.end()) {
    co_await detail::closeQuietly(sink);
    throw QuarnTransferError::missingTransferState();
  }
  it->second.publish(resumeOffset, QuarnTransferState::waitingForAcceptance);
  detail::recordTransferStep(std::string("quarn.transfer.accept.") + (resumeOffset == 0 ? "fresh" : "resumed"));
  QuarnLogger::debug(QuarnLogCategory::transfer(), [&] {
    return "Accepted Quarn transfer logicalName=" + it->second.offer.logicalName +
           " resumeOffset=" + std::to_string(resumeOffset);
  });
  auto accept = detail::transferControlMessage(QuarnTransferControlMessageKind::accept, id);
  accept.resumeOffset = resumeOffset;
  try {
    co_await sendControlMessage(std::move(accept));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    co_await failAcceptedIncoming(id, serial, sink);
    std::rethrow_exception(failure);
  }
  if (it = incomingTransfersByID_.find(id); it != incomingTransfersByID_.end()) it->second.isReadyToReceive = true;
  co_await startIncomingTransferIfReady(id);
}

awaitable<void> QuarnTransferEngine::failAcceptedIncoming(UUID id, std::uint64_t serial,
                                                          std::shared_ptr<QuarnTransferSink> sink) {
  PLATFORM_ASSERT_ON_STRAND(strand_);
  if (auto taken = takeIncoming(id, {.serial = serial})) {
    co_await endIncoming(*taken,
                         {.state = QuarnTransferState::failed, .tellPeer = QuarnTransferControlMessageKind::cancel});
    co_return;
  }
  co_await detail::closeQuietly(sink);
  co_await sendControlMessageDroppingErrors(
      detail::transferControlMessage(QuarnTransferControlMessageKind::cancel, id));
}

std::optional<QuarnTransferEngine::IncomingTransferState> QuarnTransferEngine::takeIncoming(const UUID& id,
                                                                                            TakeOptions options) {
  PLATFORM_ASSERT_ON_STRAND(strand_);
  auto it = incomingTransfersByID_.find(id);
  if (it == incomingTransfersByID_.end() || (options.serial && it->second.serial != *options.serial))
    return std::nullopt;
  std::optional<IncomingTransferState> record = std::move(it->second);
  incomingTransfersByID_.erase(it);
  record->stop(options.cancelTask);
  if (record->runProgress) record->bytesReceived = std::max(record->bytesReceived, record->runProgress->end());
  return record;
}

awaitable<void> QuarnTransferEngine::endIncoming(IncomingTransferState& record, IncomingEnd how) {
  PLATFORM_ASSERT_ON_STRAND(strand_);
  co_await detail::closeQuietly(record.sink);
  record.publish(how.bytes.value_or(record.bytesReceived), how.state);
  if (how.discardReason) co_await discardPendingDataStream(record.offer.id, how.discardReason);
  if (how.tellPeer)
    co_await sendControlMessageDroppingErrors(detail::transferControlMessage(*how.tellPeer, record.offer.id));
}

awaitable<void> QuarnTransferEngine::declineIncomingTransfer(UUID id) {
  PLATFORM_ASSERT_ON_STRAND(strand_);
  auto taken = takeIncoming(id);
  if (!taken) co_return;
  auto& record = *taken;
  // The sink closes before the step is recorded, as a decline's steps go.
  co_await detail::closeQuietly(record.sink);
  record.sink.reset();
  detail::recordTransferStep("quarn.transfer.declined.local");
  QuarnLogger::log(QuarnLogCategory::transfer(),
                   [&] { return "Declined Quarn transfer logicalName=" + record.offer.logicalName; });
  co_await endIncoming(record,
                       {.state = QuarnTransferState::declined, .bytes = 0, .discardReason = "transfer-declined"});
  // Unlike the other ends, a decline that cannot be sent is the caller's error.
  co_await sendControlMessage(detail::transferControlMessage(QuarnTransferControlMessageKind::decline, id));
}

awaitable<void> QuarnTransferEngine::startIncomingTransferIfReady(UUID id) {
  PLATFORM_ASSERT_ON_STRAND(strand_);
  auto it = incomingTransfersByID_.find(id);
  if (it == incomingTransfersByID_.end() || !it->second.isReadyToReceive || it->second.task) co_return;
  auto pending = pendingDataStreams_.find(id);
  if (pending == pendingDataStreams_.end()) co_return;
  auto stream = pending->second.stream;
  cancelAlarm(pending->second.expirationTask);
  pendingDataStreams_.erase(pending);
  auto& record = it->second;
  if (!record.sink) co_return;
  record.publish(record.bytesReceived, QuarnTransferState::transferring);
  std::weak_ptr<QuarnTransferEngine> weak = weak_from_this();
  // A digest of a resumed transfer starts at 0 and catches up from the sink.
  const std::uint64_t hashed = record.resumeOffset > 0 && record.receivedHasher ? 0 : record.resumeOffset;
  record.runProgress = std::make_shared<RunProgress>(record.bytesReceived);
  IncomingRun run{id,
                  stream,
                  record.resumeOffset,
                  record.offer.byteLength,
                  record.serial,
                  record.sink,
                  record.receivedHasher,
                  hashed,
                  record.handle,
                  record.runProgress};
  auto consume = [weak, run]() -> awaitable<void> {
    if (auto engine = weak.lock()) co_await engine->consumeIncomingTransfer(run);
  };
  // The receive path runs off the strand, so that writing and hashing do not
  // hold up the engine; it touches the record only through the strand.
  // Its work is every byte it writes or hashes, a kept prefix included.
  it->second.task = pc::Task<void>::spawn(dataPathExecutor(record.offer.byteLength - hashed), std::move(consume));
}

awaitable<void> QuarnTransferEngine::consumeIncomingTransfer(IncomingRun run) {
  auto self = shared_from_this();
  const UUID id = run.id;
  const auto& stream = run.stream;
  std::uint64_t offset = run.offset;
  const std::uint64_t length = run.length;
  const std::uint64_t serial = run.serial;
  std::exception_ptr failure;
  bool finalizing = false;
  try {
    auto payloads = stream->incomingBytes();
    for (;;) {
      auto next = co_await payloads.next();
      if (!next) break;
      const std::uint64_t n = next->size();
      if (n == 0) throw QuarnTransferError::emptyIncomingPayload();
      if (offset > length) throw QuarnTransferError::incomingOffsetBeyondLength();
      if (n > length - offset) throw QuarnTransferError::incomingPayloadBeyondLength();
      if (run.hasher && run.hashed == offset && n >= parallelHashBytes) {
        // The write runs beside the hashing of the same bytes; the payload
        // stays until both are done, also when the write fails.
        auto written = pc::startOperation(pc::poolExecutor(), detail::writeChunk(run.sink, *next, offset));
        run.hasher->update(*next);
        co_await written.wait();
        run.hashed += n;
      } else if (run.hasher && run.hashed == offset) {
        // A small payload is hashed after its write: its hash costs less
        // than the hop that would run the write beside it.
        co_await run.sink->write(*next, offset);
        run.hasher->update(*next);
        run.hashed += n;
      } else {
        co_await run.sink->write(*next, offset);
      }
      offset += n;
      // A digest still behind (a resumed transfer's kept prefix) gains on
      // the data by twice each payload, at least a chunk: the receive path
      // keeps draining the stream while it catches up.
      if (run.hasher && run.hashed < offset)
        co_await catchUpDigest(*run.sink, *run.hasher, run.hashed, offset,
                               std::max<std::uint64_t>(2 * n, configuration_.chunkSize));
      if (run.progress->advance(offset))
        run.handle->publish({id, run.handle->offer().logicalName, offset, length, QuarnTransferState::transferring});
    }
    if (run.hasher && run.hashed < offset)
      co_await catchUpDigest(*run.sink, *run.hasher, run.hashed, offset, offset - run.hashed);
    std::optional<std::string> digest;
    if (run.hasher) digest = pf::hexLower(run.hasher->finalize());
    finalizing = true;
    co_await pc::runOn(strand_, self, &QuarnTransferEngine::completeIncomingData, id, serial, offset,
                       std::move(digest));
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  // A path whose record the engine ended (and whose task it cancelled)
  // while a sink call ran ends as cancelled, whatever that call threw.
  const bool cancelled = co_await pc::isCancelled();
  if (cancelled) failure = std::make_exception_ptr(pf::CancellationError());
  co_await pc::runOn(strand_, self, &QuarnTransferEngine::failIncoming, id, serial, stream, failure, finalizing);
}

awaitable<void> QuarnTransferEngine::completeIncomingData(UUID id, std::uint64_t serial, std::uint64_t bytes,
                                                          std::optional<std::string> digest) {
  PLATFORM_ASSERT_ON_STRAND(strand_);
  auto it = incomingTransfersByID_.find(id);
  if (it == incomingTransfersByID_.end() || it->second.serial != serial) co_return;
  it->second.isDataComplete = true;
  it->second.bytesReceived = bytes;
  it->second.receivedDigestHex = std::move(digest);
  co_await finalizeIncomingTransferIfPossible(id);
}

awaitable<void> QuarnTransferEngine::catchUpDigest(QuarnTransferSink& sink, platform::crypto::SHA256& hasher,
                                                   std::uint64_t& hashed, std::uint64_t upTo, std::uint64_t budget) {
  const auto chunk = static_cast<std::uint64_t>(configuration_.chunkSize);
  while (hashed < upTo && budget > 0) {
    const bool cancelled = co_await pc::isCancelled();
    if (cancelled) throw pf::CancellationError();
    const auto want = static_cast<std::size_t>(std::min({upTo - hashed, chunk, budget}));
    auto bytes = co_await sink.readBack(hashed, want);
    if (bytes.empty() || bytes.size() > want) throw QuarnTransferError::resumePrefixUnreadable();
    hasher.update(bytes);
    hashed += bytes.size();
    budget -= std::min<std::uint64_t>(budget, bytes.size());
  }
}

awaitable<void> QuarnTransferEngine::failIncoming(UUID id, std::uint64_t serial, Stream stream,
                                                  std::exception_ptr error, bool finalizing) {
  PLATFORM_ASSERT_ON_STRAND(strand_);
  auto taken = takeIncoming(id, {.serial = serial, .cancelTask = false});
  if (taken) co_await endIncoming(*taken, {.state = QuarnTransferState::failed});
  co_await detail::closeQuietly(stream);
  // A record that went away under a sink call: the sink's own error (a
  // closed file's, say) says nothing of what happened. The finalisation
  // takes the record itself and fails with what it found.
  if (!taken && !finalizing && !pf::isCancellation(error))
    error = std::make_exception_ptr(QuarnTransferError::missingTransferState());
  // A cancelled receive path was ended by the engine itself (decline,
  // timeout, the peer's cancel), which has said what it had to.
  if (pf::isCancellation(error)) co_return;
  QuarnDiagnostics::report(error, QuarnLogCategory::transfer(), QuarnDiagnosticsErrorSeverity::error,
                           QuarnDiagnosticsErrorSource::report,
                           "Incoming Quarn transfer failed: " + pf::describe(error));
}

awaitable<void> QuarnTransferEngine::finalizeIncomingTransferIfPossible(UUID id) {
  PLATFORM_ASSERT_ON_STRAND(strand_);
  auto it = incomingTransfersByID_.find(id);
  if (it == incomingTransfersByID_.end()) co_return;
  if (!it->second.isDataComplete || !it->second.isControlComplete || !it->second.sink) co_return;
  // The receive path that may be calling this is not cancelled.
  auto record = std::move(*takeIncoming(id, {.cancelTask = false}));
  std::exception_ptr failure;
  try {
    if (record.bytesReceived != record.offer.byteLength) throw QuarnTransferError::receivedByteCountMismatch();
    // A digest that only the peer's complete brought found nothing hashed on
    // the way in: it is checked against what the sink holds. A sink that
    // cannot read back leaves an object from offset 0 unverifiable, which
    // fails rather than completing unchecked.
    bool unverifiable = false;
    if (record.expectedSHA256Hex && !record.receivedDigestHex) {
      if (record.sink->supportsReadBack()) {
        platform::crypto::SHA256 hasher;
        std::uint64_t hashed = 0;
        co_await catchUpDigest(*record.sink, hasher, hashed, record.bytesReceived, record.bytesReceived);
        record.receivedDigestHex = pf::hexLower(hasher.finalize());
      } else {
        unverifiable = record.resumeOffset == 0;
      }
    }
    if (unverifiable || (record.expectedSHA256Hex && record.receivedDigestHex &&
                         !sameHexDigest(*record.expectedSHA256Hex, *record.receivedDigestHex))) {
      detail::recordTransferStep("quarn.transfer.integrity_mismatch");
      QuarnLogger::error(QuarnLogCategory::transfer(), [&] {
        return "Incoming Quarn transfer integrity mismatch logicalName=" + record.offer.logicalName +
               " bytesTransferred=" + std::to_string(record.bytesReceived);
      });
      throw QuarnTransferError::integrityMismatch();
    }
    co_await record.sink->finalize(record.offer, record.bytesReceived);
    co_await record.sink->close();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    co_await endIncoming(record, {.state = QuarnTransferState::failed});
    std::rethrow_exception(failure);
  }
  record.handle->publish({record.offer.id, record.offer.logicalName, record.bytesReceived, record.bytesReceived,
                          QuarnTransferState::completed});
  detail::recordTransferStep("quarn.transfer.incoming_complete");
  detail::recordTransferStep(std::string("quarn.transfer.complete.incoming.") +
                             (record.resumeOffset == 0 ? "fresh" : "resumed"));
  QuarnLogger::log(QuarnLogCategory::transfer(), [&] {
    const std::uint64_t transferred = record.bytesReceived - std::min(record.resumeOffset, record.bytesReceived);
    std::uint64_t rate = 0;
    if (record.acceptedAt) {
      const double seconds = std::chrono::duration<double>(clock_->now() - *record.acceptedAt).count();
      rate = seconds > 0 ? static_cast<std::uint64_t>(static_cast<double>(transferred) / seconds) : transferred;
    }
    return "Completed incoming Quarn transfer logicalName=" + record.offer.logicalName +
           " bytes=" + std::to_string(record.offer.byteLength) +
           " resumeOffset=" + std::to_string(record.resumeOffset) + " transferredBytes=" + std::to_string(transferred) +
           " bytesPerSecond=" + std::to_string(rate);
  });
}

awaitable<void> QuarnTransferEngine::expireIncomingOffer(UUID id) {
  PLATFORM_ASSERT_ON_STRAND(strand_);
  auto it = incomingTransfersByID_.find(id);
  if (it == incomingTransfersByID_.end() || it->second.isAccepted) co_return;
  if (auto taken = takeIncoming(id))
    co_await endIncoming(*taken, {.state = QuarnTransferState::declined,
                                  .bytes = 0,
                                  .discardReason = "offer-decision-timeout",
                                  .tellPeer = QuarnTransferControlMessageKind::decline});
}

awaitable<void> QuarnTransferEngine::expireIncomingActiveTransfer(UUID id) {
  PLATFORM_ASSERT_ON_STRAND(strand_);
  if (auto taken = takeIncoming(id))
    co_await endIncoming(*taken, {.state = QuarnTransferState::failed,
                                  .discardReason = "active-transfer-timeout",
                                  .tellPeer = QuarnTransferControlMessageKind::cancel});
}

}  // namespace quarn
