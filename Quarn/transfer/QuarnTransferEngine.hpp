// Moves files and objects between the two peers of one authenticated session.
// Each engine sends its control messages ("quarn.transfer.control.v1", JSON)
// on one stream it opens itself and reads the peer's from the stream the peer
// opened; each transfer's bytes move on a data stream of their own,
// "quarn.transfer.data." + the transfer's lower-case UUID, opened by the sender.
//
//   auto engine = QuarnTransferEngine::make(session);          // registers for the peer's streams at once
//   // in a node's session handler, where the peer may have opened its streams already:
//   auto engine = QuarnTransferEngine::make(session, {}, {.incomingStreams = session->incomingStreams()});
//   auto source = co_await QuarnFileTransferSource::open(path);
//   auto outgoing = co_await engine->offerTransfer(offer, source);
//   auto offers = engine->incomingTransfers();                 // the peer's offers
//   while (auto incoming = co_await offers.next()) co_await (*incoming)->accept(sink, 0);
//
// What a transfer promises: the receiver reports `completed` only when it
// has every byte of the announced length and, when a digest is known and the
// bytes can be checked (a fresh transfer, or a resumed one into a sink that
// can read its kept prefix back), the SHA-256 matched. A sender's
// `completed` means its bytes were sent and its `complete` message was
// written; it cannot say that the receiver stored them.
//
// The engine is an actor: its state lives on its own strand. The sending
// loop and the receive path run as tasks of their own and touch the records
// only on the strand, which they visit only to end: each publishes its own
// progress for every chunk until its record is taken. The sending loop reads
// the next chunk while it sends the current one (when the scheduler has a
// grant free at once), and the receive path writes and hashes each payload
// in parallel. Timers run on the injected sleep clock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "Quarn/session/QuarnSessionProtocol.hpp"
#include "Quarn/transfer/QuarnIncomingTransfer.hpp"
#include "Quarn/transfer/QuarnOutgoingTransfer.hpp"
#include "Quarn/transfer/QuarnTransferConfiguration.hpp"
#include "Quarn/transfer/QuarnTransferControlMessage.hpp"
#include "Quarn/transfer/QuarnTransferScheduler.hpp"
#include "Quarn/transfer/QuarnTransferSink.hpp"
#include "Quarn/transfer/QuarnTransferSource.hpp"
#include "platform/concurrency/AsyncStream.hpp"
#include "platform/concurrency/Clocks.hpp"
#include "platform/concurrency/OneShot.hpp"
#include "platform/concurrency/Runtime.hpp"
#include "platform/concurrency/Task.hpp"
#include "platform/crypto/SHA256.hpp"
#include "platform/foundation/Date.hpp"

namespace quarn {

/// How an engine is made besides its session and configuration.
struct QuarnTransferEngineOptions {
  /// The clock of every timer; the continuous clock when empty.
  std::shared_ptr<platform::concurrency::SleepClock> clock = nullptr;
  /// The peer's streams, when the application hands the engine a stream
  /// that kept them from the session's start (the authenticated session's
  /// incomingStreams(), given to nothing else): an engine made once the
  /// session is up then sees a control stream the peer opened first. A
  /// new observer of the session when empty.
  std::optional<platform::concurrency::AsyncStream<std::shared_ptr<QuarnMultiplexedStream>>> incomingStreams =
      std::nullopt;
};

class QuarnTransferEngine : public std::enable_shared_from_this<QuarnTransferEngine> {
 public:
  using UUID = platform::foundation::UUID;
  using Stream = std::shared_ptr<QuarnMultiplexedStream>;
  using IncomingTransfers = platform::concurrency::AsyncStream<std::shared_ptr<QuarnIncomingTransfer>>;

  /// The label prefix of a transfer's data stream.
  static constexpr std::string_view dataStreamLabelPrefix = "quarn.transfer.data.";

  using Options = QuarnTransferEngineOptions;

  /// An engine over the session with a clamped copy of the configuration. It
  /// registers for the peer's streams before it returns, so a control stream
  /// that the peer opens at once is never missed.
  [[nodiscard]] static std::shared_ptr<QuarnTransferEngine> make(std::shared_ptr<QuarnSessionProtocol> session,
                                                                 const QuarnTransferConfiguration& configuration = {},
                                                                 Options options = {});
  ~QuarnTransferEngine();
  QuarnTransferEngine(const QuarnTransferEngine&) = delete;
  QuarnTransferEngine& operator=(const QuarnTransferEngine&) = delete;

  [[nodiscard]] const QuarnTransferConfiguration& configuration() const noexcept { return configuration_; }
  [[nodiscard]] const std::shared_ptr<QuarnSessionProtocol>& session() const noexcept { return session_; }
  /// The peer's offers, each once; keeps the oldest maxActiveTransfersPerDirection undelivered.
  [[nodiscard]] IncomingTransfers incomingTransfers() const { return incomingTransfers_; }

  /// Checks the offer and the source, records the transfer and sends the
  /// offer; throws QuarnTransferError::protocolViolation or the send's error.
  boost::asio::awaitable<std::shared_ptr<QuarnOutgoingTransfer>> offerTransfer(
      QuarnTransferOffer offer, std::shared_ptr<QuarnTransferSource> source);

  boost::asio::awaitable<std::int64_t> pendingDataStreamCount();
  boost::asio::awaitable<std::int64_t> incomingTransferCount();
  boost::asio::awaitable<std::int64_t> outgoingTransferCount();

  struct PrivateTag {};
  QuarnTransferEngine(PrivateTag, std::shared_ptr<QuarnSessionProtocol> session,
                      const QuarnTransferConfiguration& configuration, Options options);

 private:
  using Alarm = std::shared_ptr<platform::concurrency::SleepAlarm>;

  /// The bytes a sending loop or receive path has moved, shared with its
  /// record: the path publishes its own progress, with no hop onto the
  /// strand for each chunk, until the record is taken.
  class RunProgress {
   public:
    explicit RunProgress(std::uint64_t bytes) : bytes_(bytes) {}
    /// Records `offset`; false once the record was taken (nothing is then published).
    bool advance(std::uint64_t offset) {
      std::lock_guard guard(lock_);
      if (ended_) return false;
      bytes_ = offset;
      return true;
    }
    /// Marks the record taken; the bytes moved until then.
    std::uint64_t end() {
      std::lock_guard guard(lock_);
      ended_ = true;
      return bytes_;
    }

   private:
    std::mutex lock_;
    bool ended_ = false;
    std::uint64_t bytes_;
  };

  /// What the records of both directions hold alike.
  template <typename Handle>
  struct TransferRecord {
    /// Tells this record from a later one under the same id (a re-offer).
    std::uint64_t serial = 0;
    QuarnTransferOffer offer;
    std::shared_ptr<Handle> handle;
    Alarm offerDecisionTask;
    Alarm completionDeadlineTask;
    std::optional<platform::concurrency::Task<void>> task;
    /// Shared with the running task once it runs.
    std::shared_ptr<RunProgress> runProgress;

    /// Cancels both timers and, when told, the task.
    void stop(bool cancelTask) {
      cancelAlarm(offerDecisionTask);
      cancelAlarm(completionDeadlineTask);
      if (cancelTask && task) task->cancel();
    }
    /// Publishes `state` at `bytes` of the offer's length on the handle.
    void publish(std::uint64_t bytes, QuarnTransferState state) const {
      handle->publish({offer.id, offer.logicalName, bytes, offer.byteLength, state});
    }
  };

  struct OutgoingTransferState : TransferRecord<QuarnOutgoingTransfer> {
    std::shared_ptr<QuarnTransferSource> source;
    Stream dataStream;
    std::uint64_t bytesTransferred = 0;
    std::optional<platform::concurrency::ContinuousInstant> startedAt;
    bool isAccepted = false;
  };

  struct IncomingTransferState : TransferRecord<QuarnIncomingTransfer> {
    std::shared_ptr<QuarnTransferSink> sink;
    std::uint64_t resumeOffset = 0;
    std::uint64_t bytesReceived = 0;
    /// Fed by the receive path; present when the digest will be checked.
    std::shared_ptr<platform::crypto::SHA256> receivedHasher;
    /// The received bytes' digest, set by the receive path at the end of the data.
    std::optional<std::string> receivedDigestHex;
    bool isAccepted = false;
    /// Set once the accept went out: the receive path starts only then, so
    /// that no write reaches the sink before its truncate.
    bool isReadyToReceive = false;
    bool isDataComplete = false;
    bool isControlComplete = false;
    std::optional<std::string> expectedSHA256Hex;
    std::optional<platform::concurrency::ContinuousInstant> acceptedAt;
  };

  /// How a path takes its transfer's record out of the engine.
  struct TakeOptions {
    /// Only the record of this serial: a task ends its own transfer, never a later one under the same id.
    std::optional<std::uint64_t> serial = std::nullopt;
    /// Cancels the record's task; false where that task is the caller.
    bool cancelTask = true;
  };
  // The two ends' options are written inline in co_await expressions, where
  // g++ 12 destroys a temporary twice: they hold nothing that a second
  // destruction would free, but for OutgoingEnd's failure, which is named
  // first where it is set.
  /// How an outgoing transfer ends once its record is taken, in this order.
  struct OutgoingEnd {
    QuarnTransferState state;
    /// Closes the record's data stream first; false where the run closed it.
    bool closeStream = true;
    /// Reported to diagnostics as the transfer's failure, after the state is published.
    std::exception_ptr failure = nullptr;
    /// Tells the peer with a best-effort cancel, last.
    bool tellPeer = true;
  };
  /// How an incoming transfer ends once its record is taken, in this order:
  /// its sink closed, the state published, a parked data stream discarded
  /// and the peer told.
  struct IncomingEnd {
    QuarnTransferState state;
    /// The bytes published; the record's bytesReceived when empty.
    std::optional<std::uint64_t> bytes = std::nullopt;
    /// The reason a parked data stream of the transfer is discarded for; none is when null.
    const char* discardReason = nullptr;
    /// The message the peer is sent, best effort (cancel or decline); nothing when empty.
    std::optional<QuarnTransferControlMessageKind> tellPeer = std::nullopt;
  };

  struct PendingDataStreamState {
    Stream stream;
    platform::concurrency::ContinuousInstant insertedAt;
    Alarm expirationTask;
  };

  // Every member below runs on strand_ (each checks it on entry in debug builds),
  // except the sending loop (runOutgoingTransfer) and the receive path
  // (consumeIncomingTransfer, and catchUpDigest, which the finalisation also
  // calls on the strand), which run as tasks of their own and reach the
  // records only through runOn(strand_, ...), and
  // encodedControlMessage, dataPathExecutor, spawnOnStrand and the static
  // members, which run on any thread (spawnOnStrand from a timer's callback).
  boost::asio::awaitable<void> route(Stream stream);
  boost::asio::awaitable<void> consumeControlStream(Stream stream);
  boost::asio::awaitable<void> tearDownAfterControlStream();
  boost::asio::awaitable<void> handleControlMessage(QuarnTransferControlMessage message);
  boost::asio::awaitable<void> handleOffer(QuarnTransferControlMessage message);
  boost::asio::awaitable<void> rejectOffer(const UUID& id, std::exception_ptr error);
  boost::asio::awaitable<void> handleRemoteEnd(const UUID& id, bool declined);
  boost::asio::awaitable<void> handleComplete(QuarnTransferControlMessage message);
  boost::asio::awaitable<Stream> ensureOutboundControlStream();
  boost::asio::awaitable<void> sendControlMessage(QuarnTransferControlMessage message);
  /// The message's bytes, checked against the configured size (any thread).
  [[nodiscard]] platform::foundation::Bytes encodedControlMessage(const QuarnTransferControlMessage& message) const;
  boost::asio::awaitable<void> sendControlMessageDroppingErrors(QuarnTransferControlMessage message);
  boost::asio::awaitable<void> discardPendingDataStream(UUID id, std::string reason);
  boost::asio::awaitable<void> expirePendingDataStream(UUID id);

  boost::asio::awaitable<std::shared_ptr<QuarnOutgoingTransfer>> offerOnStrand(
      QuarnTransferOffer offer, std::shared_ptr<QuarnTransferSource> source);
  boost::asio::awaitable<void> startOutgoingTransfer(UUID id, std::uint64_t resumeOffset);
  /// What a sending loop or a receive path needs of its record, taken on the
  /// strand when it is spawned: it touches the record only through the strand.
  struct OutgoingRun {
    UUID id;
    Stream stream;
    /// The engine's control stream, open since the offer went out on it.
    Stream controlStream;
    std::uint64_t resumeOffset = 0;
    std::uint64_t serial = 0;
    std::shared_ptr<QuarnTransferSource> source;
    QuarnTransferOffer offer;
    std::shared_ptr<QuarnOutgoingTransfer> handle;
    std::shared_ptr<RunProgress> progress;
  };
  struct IncomingRun {
    UUID id;
    Stream stream;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::uint64_t serial = 0;
    std::shared_ptr<QuarnTransferSink> sink;
    std::shared_ptr<platform::crypto::SHA256> hasher;
    /// The bytes of the object in `hasher` so far: `offset`, or 0 for a
    /// resumed transfer whose kept prefix is still to be read back.
    std::uint64_t hashed = 0;
    std::shared_ptr<QuarnIncomingTransfer> handle;
    std::shared_ptr<RunProgress> progress;
  };

  /// Where a sending loop or a receive path of `bytes` runs (any thread).
  [[nodiscard]] platform::concurrency::Executor dataPathExecutor(std::uint64_t bytes) const;
  boost::asio::awaitable<void> runOutgoingTransfer(OutgoingRun run);
  /// Ends a sending loop that sent every byte: its record completed, unless a later transfer holds the id.
  boost::asio::awaitable<void> completeOutgoingRun(UUID id, std::uint64_t serial, std::uint64_t resumeOffset);
  boost::asio::awaitable<void> endOutgoingRun(UUID id, std::uint64_t serial, Stream stream, std::exception_ptr error,
                                              bool cancelled);
  /// The step and log line of an outgoing transfer cancelled on this side.
  static void recordLocalOutgoingCancel(const OutgoingTransferState& record);
  boost::asio::awaitable<void> cancelOutgoingTransfer(UUID id);
  boost::asio::awaitable<void> expireOutgoingOffer(UUID id);
  boost::asio::awaitable<void> expireOutgoingActiveTransfer(UUID id);

  boost::asio::awaitable<void> acceptIncomingTransfer(UUID id, std::shared_ptr<QuarnTransferSink> sink,
                                                      std::uint64_t resumeOffset);
  /// Ends an accept that failed after its record was updated.
  boost::asio::awaitable<void> failAcceptedIncoming(UUID id, std::uint64_t serial,
                                                    std::shared_ptr<QuarnTransferSink> sink);
  boost::asio::awaitable<void> declineIncomingTransfer(UUID id);
  boost::asio::awaitable<void> startIncomingTransferIfReady(UUID id);
  boost::asio::awaitable<void> consumeIncomingTransfer(IncomingRun run);
  /// Feeds `hasher`, which has taken the sink's first `hashed` bytes, from the
  /// sink in order, up to `upTo` or by at most `budget` bytes.
  boost::asio::awaitable<void> catchUpDigest(QuarnTransferSink& sink, platform::crypto::SHA256& hasher,
                                             std::uint64_t& hashed, std::uint64_t upTo, std::uint64_t budget);
  /// Marks the end of a receive path's data on its record (`bytes` held, their digest) and finalises.
  boost::asio::awaitable<void> completeIncomingData(UUID id, std::uint64_t serial, std::uint64_t bytes,
                                                    std::optional<std::string> digest);
  /// Ends a receive path that failed with `error`, in its finalisation or before.
  boost::asio::awaitable<void> failIncoming(UUID id, std::uint64_t serial, Stream stream, std::exception_ptr error,
                                            bool finalizing);
  boost::asio::awaitable<void> finalizeIncomingTransferIfPossible(UUID id);
  boost::asio::awaitable<void> expireIncomingOffer(UUID id);
  boost::asio::awaitable<void> expireIncomingActiveTransfer(UUID id);

  /// Removes the record and stops its timers (and, as told, its task); the
  /// outgoing one also finishes its scheduler entry. None without a record.
  std::optional<OutgoingTransferState> takeOutgoing(const UUID& id, TakeOptions options);
  std::optional<IncomingTransferState> takeIncoming(const UUID& id, TakeOptions options);
  std::optional<OutgoingTransferState> takeOutgoing(const UUID& id) { return takeOutgoing(id, TakeOptions{}); }
  std::optional<IncomingTransferState> takeIncoming(const UUID& id) { return takeIncoming(id, TakeOptions{}); }
  boost::asio::awaitable<void> endOutgoing(OutgoingTransferState& record, OutgoingEnd how);
  boost::asio::awaitable<void> endIncoming(IncomingTransferState& record, IncomingEnd how);
  /// An alarm that runs `operation` on the strand after `after`, while the engine exists.
  Alarm startTimer(platform::concurrency::ContinuousClock::duration after,
                   boost::asio::awaitable<void> (QuarnTransferEngine::*operation)(UUID), UUID id);
  /// Runs `operation(id)` on the strand as a task of its own, while the engine exists.
  platform::concurrency::Task<void> spawnOnStrand(boost::asio::awaitable<void> (QuarnTransferEngine::*operation)(UUID),
                                                  UUID id);
  static void cancelAlarm(Alarm& alarm);

  const std::shared_ptr<QuarnSessionProtocol> session_;
  const QuarnTransferConfiguration configuration_;
  const std::shared_ptr<platform::concurrency::SleepClock> clock_;
  const std::shared_ptr<QuarnTransferScheduler> scheduler_;
  platform::concurrency::Strand strand_;
  /// The loop of the data paths of objects larger than a chunk: one other
  /// than the session's, where there is another.
  const platform::concurrency::Executor dataLoop_;
  IncomingTransfers incomingTransfers_;
  IncomingTransfers::Continuation incomingTransfersContinuation_;

  Stream outboundControlStream_;
  /// Senders waiting for the control stream that another send is opening.
  bool openingControlStream_ = false;
  std::vector<platform::concurrency::OneShot<Stream>> controlStreamWaiters_;
  bool hasInboundControlStream_ = false;
  std::optional<platform::concurrency::Task<void>> controlStreamTask_;
  std::optional<platform::concurrency::Task<void>> observationTask_;
  std::uint64_t nextSerial_ = 0;
  std::unordered_map<UUID, OutgoingTransferState> outgoingTransfers_;
  std::unordered_map<UUID, IncomingTransferState> incomingTransfersByID_;
  std::unordered_map<UUID, PendingDataStreamState> pendingDataStreams_;
};

}  // namespace quarn
