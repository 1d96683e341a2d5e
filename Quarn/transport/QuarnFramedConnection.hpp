// A message transport over a byte-stream connection (in practice TCP):
// every message travels as one frame, a 4-byte big-endian payload length and
// the payload (at most 33,554,437 bytes). Reliable, handshake and unreliable
// messages share the one frame sequence, so receive semantics are single
// lane. Queued unreliable sends go through one ordered send queue per traffic
// profile, whose frames reach the connection through its concurrent queued
// send when it has one, else through one serialized send queue.
//
//   auto framed = QuarnFramedConnection::make(tcpConnection, sessionBudget, std::chrono::seconds(60));
//   co_await framed->startAndAwaitReady();
//   co_await framed->sendMessage(bytes);
//   auto message = co_await framed->receiveMessage(1 << 20);
//   co_await framed->closeTransport();
//
// Every framing error of a read (an oversized frame, a buffer limit, the end
// of the stream, a receive failure, the incomplete-frame deadline or the
// reader's cancellation) discards the buffered bytes, cancels the connection
// and is thrown unchanged. The incomplete-frame deadline bounds how long the
// peer may take to complete a frame: it runs while the buffer holds part of
// a frame and a read waits for more, and is cleared whenever a frame is
// consumed, so a busy peer whose writes straddle frames never trips it while
// a peer that trickles one frame does. One alarm per connection watches it:
// a read does not start a timer of its own, and when the alarm finds the
// read under way past its deadline it cancels the connection, which ends
// the read with the timeout.
//
// An actor: the read state lives on its own strand; sends go straight to the
// connection, one whole frame per send (the length prefix and the payload
// from their own buffers), so frames never interleave. Reads are meant for
// one reader at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "Quarn/reliable/QuarnSerializedNetworkSendQueue.hpp"
#include "Quarn/reliable/QuarnSessionTransport.hpp"
#include "Quarn/session-records/QuarnIncomingRetainedCapacityBudget.hpp"
#include "Quarn/transport/QuarnFramedReceiveBuffer.hpp"
#include "Quarn/transport/QuarnOrderedUnreliableSendQueue.hpp"
#include "platform/concurrency/Clocks.hpp"
#include "platform/concurrency/Runtime.hpp"
#include "platform/concurrency/Task.hpp"
#include "quarn-networking/QuarnNetworkConnection.hpp"
#include "quarn-networking/QuarnReceivedBytesRecycling.hpp"

namespace quarn {

class QuarnFramedConnection final : public QuarnSessionTransport,
                                    public std::enable_shared_from_this<QuarnFramedConnection> {
 public:
  using Duration = platform::concurrency::ContinuousClock::duration;

  static constexpr const char* queueLabelPrefix = "quarn.framed.unreliable.send.";

  /// Does not start the connection. A timeout below 1 ms becomes 1 ms; the
  /// clock (the continuous clock unless given) runs the incomplete-frame deadline.
  [[nodiscard]] static std::shared_ptr<QuarnFramedConnection> make(
      std::shared_ptr<networking::QuarnNetworkConnection> connection,
      std::shared_ptr<QuarnIncomingRetainedCapacityBudget> retainedCapacityBudget, Duration incompleteFrameTimeout,
      std::shared_ptr<platform::concurrency::SleepClock> clock = nullptr);

  /// Stops the incomplete-frame alarm.
  ~QuarnFramedConnection() override;

  /// The frame of a payload; throws "Outgoing Quarn frame exceeds the framed
  /// transport wire limit." above 33,554,437 bytes.
  [[nodiscard]] static Bytes makeFrame(platform::foundation::ByteView payload);

  // The session transport contract.
  [[nodiscard]] QuarnSessionReceiveSemantics receiveSemantics() const override {
    return QuarnSessionReceiveSemantics::singleLane;
  }
  boost::asio::awaitable<void> startAndAwaitReady() override;
  boost::asio::awaitable<void> sendMessage(Bytes data) override;
  /// The 4 bytes of the length prefix.
  [[nodiscard]] std::size_t reliableMessageHeadroom() const override { return 4; }
  boost::asio::awaitable<void> sendMessageWithHeadroom(Bytes data) override;
  boost::asio::awaitable<Bytes> receiveMessage(std::int64_t maxBytes) override;
  boost::asio::awaitable<std::vector<Bytes>> receiveMessageBatch(std::int64_t maxBytes,
                                                                 std::int64_t maximumMessages) override;
  /// Through readFramesInto().
  boost::asio::awaitable<void> receiveMessageBatchInto(std::int64_t maxBytes, std::int64_t maximumMessages,
                                                       std::shared_ptr<QuarnReceivedMessageSink> sink) override;
  boost::asio::awaitable<void> sendHandshakeMessage(Bytes data) override;
  boost::asio::awaitable<Bytes> receiveHandshakeMessage(std::int64_t maxBytes) override;
  boost::asio::awaitable<void> sendUnreliable(Bytes data) override;
  using QuarnSessionTransport::sendUnreliableQueued;
  boost::asio::awaitable<void> sendUnreliableQueued(Bytes data, QuarnQueuedUnreliableSendProfile profile,
                                                    QuarnQueuedUnreliableSendOptions options,
                                                    QuarnQueuedUnreliableSendCompletion onComplete) override;
  boost::asio::awaitable<void> sendUnreliableQueuedBatch(std::vector<QuarnQueuedUnreliableBatchItem> items,
                                                         QuarnQueuedUnreliableSendProfile profile) override;
  boost::asio::awaitable<void> resetQueuedUnreliableSends(QuarnQueuedUnreliableSendProfile profile) override;
  boost::asio::awaitable<std::optional<QuarnQueuedUnreliableSendDiagnostics>> consumeQueuedUnreliableSendDiagnostics(
      QuarnQueuedUnreliableSendProfile profile) override;
  boost::asio::awaitable<Bytes> receiveUnreliable(std::int64_t maxBytes) override;
  boost::asio::awaitable<std::vector<Bytes>> receiveUnreliableBatch(std::int64_t maxBytes,
                                                                    std::int64_t maximumMessages) override;
  /// Always fails: "Priority unreliable receive is only available on UDP transports.".
  boost::asio::awaitable<Bytes> receivePriorityUnreliable(std::int64_t maxBytes) override;
  boost::asio::awaitable<void> cancelPendingUnreliableSends() override;
  boost::asio::awaitable<void> closeTransport() override;
  boost::asio::awaitable<void> setObservationHandler(
      std::optional<QuarnSessionTransportObservationHandler> handler) override;

  /// One frame to the connection; a failed send is connectionFailed. The
  /// payload is not copied: it follows its length prefix in the same send.
  boost::asio::awaitable<void> sendFrame(Bytes payload);
  /// sendFrame() of `buffer` after its first 4 bytes, where the length goes.
  boost::asio::awaitable<void> sendFrameWithRoom(Bytes buffer);
  /// The next payload of at most `maxBytes`.
  boost::asio::awaitable<Bytes> readFrame(std::int64_t maxBytes);
  /// 1 to `maximumFrames` payloads of at most `maxBytes` each; frames already
  /// whole in the buffer come back without touching the connection.
  boost::asio::awaitable<std::vector<Bytes>> readFrames(std::int64_t maxBytes, std::int64_t maximumFrames);

  /// readFrames() with each payload handed to `sink`: one whole in the read
  /// chunk as a view of it there, one completed from several reads in a
  /// buffer of its own.
  boost::asio::awaitable<void> readFramesInto(std::int64_t maxBytes, std::int64_t maximumFrames,
                                              std::shared_ptr<QuarnReceivedMessageSink> sink);
  /// The profile's ordered send queue, made on first use (tests).
  boost::asio::awaitable<std::shared_ptr<QuarnOrderedUnreliableSendQueue>> queuedUnreliableSenderForTesting(
      QuarnQueuedUnreliableSendProfile profile);
  [[nodiscard]] Duration incompleteFrameTimeout() const noexcept { return incompleteFrameTimeout_; }
  [[nodiscard]] const std::shared_ptr<networking::QuarnNetworkConnection>& connection() const noexcept {
    return connection_;
  }

 private:
  QuarnFramedConnection(std::shared_ptr<networking::QuarnNetworkConnection> connection,
                        std::shared_ptr<QuarnIncomingRetainedCapacityBudget> budget, Duration timeout,
                        std::shared_ptr<platform::concurrency::SleepClock> clock);

  // On the strand.
  boost::asio::awaitable<void> readFramesOnStrand(std::int64_t maxBytes, std::int64_t maximumFrames,
                                                  QuarnReceivedMessageSink& sink);
  boost::asio::awaitable<void> receiveIntoBuffer(std::int64_t maxBytes,
                                                 std::optional<platform::concurrency::ContinuousInstant> deadline);
  std::shared_ptr<QuarnOrderedUnreliableSendQueue> queuedUnreliableSender(QuarnQueuedUnreliableSendProfile profile);
  void cancelPendingUnreliableSendsOnStrand();

  /// The alarm watches the read under way, which must end by `deadline`.
  void watchReadUntil(platform::concurrency::ContinuousInstant deadline);
  /// The read under way has ended; true when the alarm timed it out.
  [[nodiscard]] bool endWatchedRead();
  /// The alarm of arming `generation` went off.
  void readDeadlineAlarm(std::uint64_t generation);
  void armReadDeadlineAlarm(platform::concurrency::ContinuousInstant at, std::uint64_t generation);

  static boost::asio::awaitable<Bytes> receiveChunk(std::shared_ptr<networking::QuarnNetworkConnection> connection,
                                                    std::int64_t maxBytes);

  const platform::concurrency::Strand strand_;
  const std::shared_ptr<networking::QuarnNetworkConnection> connection_;
  // The connection's recycling of received chunks, when it offers one.
  const std::shared_ptr<networking::QuarnReceivedBytesRecycling> receivedBytesRecycling_;
  const std::shared_ptr<QuarnSerializedNetworkSendQueue> serializedUnreliableSender_;
  std::map<QuarnQueuedUnreliableSendProfile, std::shared_ptr<QuarnOrderedUnreliableSendQueue>>
      queuedUnreliableSenders_;
  std::optional<platform::concurrency::Task<void>> observationTask_;
  QuarnFramedReceiveBuffer receiveBuffer_;
  const Duration incompleteFrameTimeout_;
  std::optional<platform::concurrency::ContinuousInstant> incompleteFrameDeadline_;
  const std::shared_ptr<platform::concurrency::SleepClock> clock_;

  // What the incomplete-frame alarm watches; the alarm goes off on a pool
  // thread. An armed alarm stays armed across reads and frames until it goes
  // off, and is armed again then for the read under way, if any.
  std::mutex readWatchLock_;
  // Guarded by readWatchLock_.
  std::optional<platform::concurrency::ContinuousInstant> watchedReadDeadline_;
  bool watchedReadTimedOut_ = false;
  std::optional<platform::concurrency::ContinuousInstant> readAlarmAt_;
  std::shared_ptr<platform::concurrency::SleepAlarm> readAlarm_;
  std::uint64_t readAlarmGeneration_ = 0;
};

}  // namespace quarn
