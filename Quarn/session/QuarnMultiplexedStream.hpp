// One labelled, numbered stream of an authenticated session. Applications
// send and receive through it; the stream knows nothing of frames, keys or
// transports: every outbound operation goes through a handler the session
// injects, and the session's receive path pushes inbound payloads in with
// yield(). What the stream decides itself: refusing empty payloads; how
// queued unreliable sends are grouped, ordered, given deadlines and
// priorities, and dropped; the bounded inbound buffer with its byte budget
// and its one-time overflow report; the batch delivery hook; closing once.
//
//   auto stream = QuarnMultiplexedStream::make(3, "quarn.transfer.control.v1", handlers,
//                                              {.sharedIncomingRetainedCapacityBudget = sessionBudget});
//   co_await stream->send(bytes);
//   co_await stream->send(platform::foundation::ByteView(chunk).first(n));   // chunk reused after the send
//   stream->sendUnreliableQueued(packet, Profile::interactiveMedia, options, done);
//   auto incoming = stream->incomingBytes();
//   while (auto payload = co_await incoming.next()) ...
//
// Every operation may be called from any thread. The stream's lock guards
// only its dispatcher reference and two flags, and is never held while a
// handler, a callback or the dispatcher runs. Streams compare by identity.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "Quarn/foundation/QuarnOrderedAsyncSubmitter.hpp"
#include "Quarn/session/QuarnIncomingByteBatchDispatcher.hpp"
#include "Quarn/session-records/QuarnBoundedIncomingDataBuffer.hpp"
#include "Quarn/session-records/QuarnIncomingByteSequence.hpp"
#include "Quarn/session-records/QuarnIncomingRetainedCapacityBudget.hpp"
#include "Quarn/session-records/QuarnQueuedUnreliableSendDiagnostics.hpp"
#include "Quarn/session-records/QuarnQueuedUnreliableSendOptions.hpp"
#include "Quarn/session-records/QuarnQueuedUnreliableSendProfile.hpp"
#include "platform/concurrency/Clocks.hpp"
#include "platform/foundation/Bytes.hpp"

namespace quarn {

class QuarnMultiplexedStream : public std::enable_shared_from_this<QuarnMultiplexedStream> {
 public:
  /// The inbound limits of the short form.
  static constexpr std::int64_t defaultMaximumBufferedIncomingBytes = 67'108'864;
  static constexpr std::int64_t defaultMaximumBufferedIncomingPayloads = 256;
  /// The forming batch of a batch handler reserves room for at most this many payloads.
  static constexpr std::int64_t maximumReservedBatchCapacity = 256;

  using Payload = platform::foundation::Bytes;
  /// A payload the caller keeps: valid and unchanged until the send that took it has completed.
  using PayloadView = platform::foundation::ByteView;
  using SendHandler = std::function<boost::asio::awaitable<void>(Payload)>;
  using SendViewHandler = std::function<boost::asio::awaitable<void>(PayloadView)>;
  using QueuedSendHandler = std::function<boost::asio::awaitable<void>(
      Payload, QuarnQueuedUnreliableSendProfile, QuarnQueuedUnreliableSendOptions, QuarnQueuedUnreliableSendCompletion)>;
  /// A batch with its profile and its enqueue time (system uptime seconds).
  using QueuedBatchSendHandler = std::function<boost::asio::awaitable<void>(
      std::vector<QuarnQueuedUnreliableBatchItem>, QuarnQueuedUnreliableSendProfile, double)>;
  using QueuedResetHandler = std::function<boost::asio::awaitable<void>(QuarnQueuedUnreliableSendProfile)>;
  using QueuedDiagnosticsHandler = std::function<boost::asio::awaitable<std::optional<QuarnQueuedUnreliableSendDiagnostics>>(
      QuarnQueuedUnreliableSendProfile)>;
  using CloseHandler = std::function<boost::asio::awaitable<void>()>;

  /// What the session injects. The batch handler and the diagnostics handler
  /// may be left empty: batches then go item by item through the queued send
  /// handler, and diagnostics are none. So may the view handler: a reliable
  /// send of a view then goes through `send` with a copy.
  struct Handlers {
    SendHandler send;
    /// Reliable send of a view, read only until the returned awaitable completes.
    SendViewHandler sendView;
    SendHandler sendUnreliable;
    QueuedSendHandler queuedUnreliableSend;
    QueuedBatchSendHandler queuedUnreliableBatchSend;
    QueuedResetHandler queuedUnreliableReset;
    QueuedDiagnosticsHandler queuedUnreliableDiagnostics;
    CloseHandler close;
  };

  struct Configuration {
    /// Raised to at least 1.
    std::int64_t maximumBufferedIncomingBytes = defaultMaximumBufferedIncomingBytes;
    std::int64_t maximumBufferedIncomingPayloads = defaultMaximumBufferedIncomingPayloads;
    /// The parent of the stream's own budget (the session's budget); none for a root.
    std::shared_ptr<QuarnIncomingRetainedCapacityBudget> sharedIncomingRetainedCapacityBudget;
    /// A budget to use as the stream's own (one that already holds payloads
    /// buffered before the stream opened); none makes a new one.
    std::shared_ptr<QuarnIncomingRetainedCapacityBudget> incomingRetainedCapacityBudget;
    /// Told, at most once, that inbound data was lost.
    std::function<void()> onIncomingBufferOverflow;
    /// System uptime in seconds, for queued-send deadlines; the real clock when empty.
    std::function<double()> uptime;
    /// The clock of timed batch handlers; the continuous clock when empty.
    std::shared_ptr<platform::concurrency::SleepClock> batchClock;
  };

  [[nodiscard]] static std::shared_ptr<QuarnMultiplexedStream> make(std::uint16_t id, std::optional<std::string> label,
                                                                    Handlers handlers, Configuration configuration);
  /// The short form: 64 MiB and 256 payloads under a new root budget, no overflow report.
  [[nodiscard]] static std::shared_ptr<QuarnMultiplexedStream> make(std::uint16_t id, std::optional<std::string> label,
                                                                    Handlers handlers);
  /// Stops a batch handler without flushing and discards what is buffered,
  /// returning it to the budget.
  ~QuarnMultiplexedStream();

  QuarnMultiplexedStream(const QuarnMultiplexedStream&) = delete;
  QuarnMultiplexedStream& operator=(const QuarnMultiplexedStream&) = delete;

  [[nodiscard]] std::uint16_t id() const noexcept { return id_; }
  [[nodiscard]] const std::optional<std::string>& label() const noexcept { return label_; }
  [[nodiscard]] std::int64_t maximumBufferedIncomingBytes() const noexcept { return maximumBufferedIncomingBytes_; }
  [[nodiscard]] std::int64_t maximumBufferedIncomingPayloads() const noexcept {
    return maximumBufferedIncomingPayloads_;
  }
  [[nodiscard]] const std::shared_ptr<QuarnIncomingRetainedCapacityBudget>& incomingRetainedCapacityBudget() const noexcept {
    return budget_;
  }

  // Outbound.
  /// Reliable send. An empty payload throws QuarnError::protocolError
  /// "Quarn stream data payloads must not be empty." without calling the handler.
  boost::asio::awaitable<void> send(Payload payload);
  /// Reliable send of bytes the caller keeps, as send(Payload) sends them
  /// (the same check of empty payloads): read until the returned awaitable
  /// completes and not after, so that the caller may then reuse the buffer.
  boost::asio::awaitable<void> send(PayloadView payload);
  boost::asio::awaitable<void> sendUnreliable(Payload payload);
  /// Queues one payload (a batch of one); returns after the enqueue.
  void sendUnreliableQueued(Payload payload, QuarnQueuedUnreliableSendProfile profile,
                            QuarnQueuedUnreliableSendCompletion onComplete);
  void sendUnreliableQueued(Payload payload, QuarnQueuedUnreliableSendProfile profile,
                            QuarnQueuedUnreliableSendOptions options, QuarnQueuedUnreliableSendCompletion onComplete);
  /// Queues the items as one unit and returns when the batch has left the
  /// stream's queue (handed to the session, refused or dropped), not when
  /// its items complete. Every item's completion runs exactly once.
  boost::asio::awaitable<void> sendUnreliableQueuedBatch(std::vector<QuarnQueuedUnreliableBatchItem> items,
                                                         QuarnQueuedUnreliableSendProfile profile);
  boost::asio::awaitable<void> resetQueuedUnreliableSends(QuarnQueuedUnreliableSendProfile profile);
  boost::asio::awaitable<std::optional<QuarnQueuedUnreliableSendDiagnostics>> consumeQueuedUnreliableSendDiagnostics(
      QuarnQueuedUnreliableSendProfile profile);
  /// Closes both queues; pending batches complete with "Unreliable send queue cancelled.".
  void finishQueuedOutbound();
  /// Batches waiting in the stream's two queues (not those being handed over).
  [[nodiscard]] std::size_t pendingQueuedBatchCount() const;

  // Inbound, for the application.
  /// The inbound payloads in arrival order. One reader: giving up (or
  /// dropping the sequence early) finishes the buffer, discarding.
  [[nodiscard]] QuarnIncomingByteSequence incomingBytes();
  /// Installs a timed batch handler in place of incomingBytes (or of the
  /// previous handler, which is stopped with its pending payloads flushed to it).
  void setIncomingBytesBatchHandler(std::int64_t maxBatchSize, QuarnIncomingByteBatchDispatcher::Duration maxDelay,
                                    QuarnIncomingByteBatchDispatcher::AsyncHandler handler);
  /// Installs a handler called on the delivering thread.
  void setIncomingBytesImmediateBatchHandler(std::int64_t maxBatchSize,
                                             QuarnIncomingByteBatchDispatcher::ImmediateHandler handler);
  void clearIncomingBytesBatchHandler();

  // Inbound, for the session.
  /// True when the stream took the payload; a refusal reports the overflow once.
  [[nodiscard]] bool yield(Payload payload);
  /// The same for a payload whose (size, 1) the caller reserved in the
  /// stream's budget; a refused one is released again.
  [[nodiscard]] bool yieldPreRetained(Payload payload);
  /// No more payloads; what is buffered stays readable.
  void finishInbound();
  /// No more payloads; what is buffered is discarded.
  void abortInbound();

  /// Closes once: awaits the close handler, then closes both queues and
  /// finishes the inbound side whether or not it threw, and rethrows.
  boost::asio::awaitable<void> close();
  [[nodiscard]] bool isClosed() const;

  friend bool operator==(const QuarnMultiplexedStream& a, const QuarnMultiplexedStream& b) { return &a == &b; }

 private:
  struct PrivateTag {};

 public:
  QuarnMultiplexedStream(PrivateTag, std::uint16_t id, std::optional<std::string> label, Handlers handlers,
                         Configuration configuration);

 private:
  bool deliver(Payload payload, bool preRetained);
  void reportOverflow();
  void installDispatcher(std::shared_ptr<QuarnIncomingByteBatchDispatcher> dispatcher);
  std::shared_ptr<QuarnIncomingByteBatchDispatcher> takeDispatcher();
  std::function<void()> weakOverflowReport();
  /// Enqueues a batch; `left` runs once the batch has left the queue.
  void enqueueBatch(std::vector<QuarnQueuedUnreliableBatchItem> items, QuarnQueuedUnreliableSendProfile profile,
                    std::function<void()> left);

  const std::uint16_t id_;
  const std::optional<std::string> label_;
  const Handlers handlers_;
  const std::int64_t maximumBufferedIncomingBytes_;
  const std::int64_t maximumBufferedIncomingPayloads_;
  const std::shared_ptr<QuarnIncomingRetainedCapacityBudget> budget_;
  const std::shared_ptr<QuarnBoundedIncomingDataBuffer> buffer_;
  const std::function<void()> onIncomingBufferOverflow_;
  const std::function<double()> uptime_;
  const std::shared_ptr<platform::concurrency::SleepClock> batchClock_;
  const std::shared_ptr<QuarnOrderedAsyncSubmitter> queuedUnreliableSubmitter_;
  const std::shared_ptr<QuarnOrderedAsyncSubmitter> realtimeDisplayQueuedUnreliableSubmitter_;

  mutable std::mutex lock_;
  std::shared_ptr<QuarnIncomingByteBatchDispatcher> dispatcher_;
  bool didClose_ = false;
  bool didReportIncomingBufferOverflow_ = false;
};

}  // namespace quarn
