// The priority input lane of an encrypted session on a local datagram
// transport: small, latency-critical payloads (a remote-display client's
// input) beside the session's streams. Each payload is sealed under the
// session's priority-input keys and framed as the kind byte 3 followed by
// the sealed record; the four send operations differ only in the transport
// send profile they name.
//
//   auto lane = session.makePriorityInputEndpoint();
//   lane->sendRealtime(keyDown, [](std::exception_ptr error) { ... });
//   auto payloads = lane->makeIncomingPayloadStream(4096);
//   while (auto payload = co_await payloads.next()) handle(*payload);
//
// Sending never waits: sealing happens on the caller's thread, and one task
// per endpoint hands the frames to the transport in call order. A send that
// finds the lane idle starts that task on its own thread, so its frame
// reaches the transport without a thread hand-off. Receiving:
// a producer task opens each frame and queues its payload. A frame that
// does not decode or open (a duplicate, a replay, a wrong kind byte, an
// oversize datagram) is dropped and counted, and so is a payload the queue
// cannot take; the lane ends only when the transport ends or the reader
// stops. Every operation is safe from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "Quarn/security/QuarnSessionSecurityContext.hpp"
#include "Quarn/session-records/QuarnIncomingByteSequence.hpp"
#include "Quarn/session-records/QuarnIncomingRetainedCapacityBudget.hpp"
#include "Quarn/session-records/QuarnQueuedUnreliableSendOptions.hpp"
#include "Quarn/session-records/QuarnQueuedUnreliableSendProfile.hpp"
#include "platform/concurrency/Runtime.hpp"
#include "platform/foundation/Bytes.hpp"

namespace quarn {

class QuarnPriorityInputEndpoint {
 public:
  /// Hands one lane frame to the transport's queued unreliable send under the
  /// profile; the transport calls the completion once.
  using SendFrame = std::function<boost::asio::awaitable<void>(platform::foundation::Bytes,
                                                               QuarnQueuedUnreliableSendProfile,
                                                               QuarnQueuedUnreliableSendCompletion)>;
  /// The next lane frame of at most the given length. Throws when the
  /// transport fails or closes; an oversize datagram is dropped by the
  /// transport, returned, or refused with the transport's over-limit error
  /// (isPriorityUnreliableOverLimit), and the last two are dropped here.
  using ReceiveFrame = std::function<boost::asio::awaitable<platform::foundation::Bytes>(std::size_t)>;

  static constexpr std::int64_t maximumPayloadBytes = 1'048'576;
  /// The incoming limits the session gives every lane.
  static constexpr std::int64_t standardMaximumBufferedIncomingBytes = 4'194'304;
  static constexpr std::int64_t standardMaximumBufferedIncomingPayloads = 256;
  /// The session frame kind of priority input.
  static constexpr std::uint8_t frameKind = 3;
  /// A frame is at most this much longer than its payload: the kind byte and the sealing.
  static constexpr std::size_t frameOverhead = 29;
  /// Bounds of the queue between the callers and the transport.
  static constexpr std::size_t sendQueueFrameLimit = 1024;
  static constexpr std::size_t sendQueueByteLimit = 8 * 1'048'576;

  /// What the lane dropped since it was made.
  struct Counters {
    /// Frames that did not decode or open.
    std::uint64_t undecodableFrames = 0;
    /// Payloads that a full incoming queue or budget refused.
    std::uint64_t refusedPayloads = 0;
    /// Sends refused because the queue to the transport was full.
    std::uint64_t sendQueueDrops = 0;
    friend bool operator==(const Counters&, const Counters&) = default;
  };

  /// Limits below 1 become 1. Without a budget each incoming queue charges a
  /// root budget of its own. What the send task queues runs on a strand over
  /// `executor`.
  QuarnPriorityInputEndpoint(QuarnSessionSecurityContext securityContext, SendFrame sendFrame,
                             ReceiveFrame receiveFrame,
                             std::shared_ptr<QuarnIncomingRetainedCapacityBudget> retainedCapacityBudget,
                             std::int64_t maximumBufferedIncomingBytes = standardMaximumBufferedIncomingBytes,
                             std::int64_t maximumBufferedIncomingPayloads = standardMaximumBufferedIncomingPayloads,
                             const platform::concurrency::Executor& executor = platform::concurrency::poolExecutor());

  QuarnPriorityInputEndpoint(const QuarnPriorityInputEndpoint&) = delete;
  QuarnPriorityInputEndpoint& operator=(const QuarnPriorityInputEndpoint&) = delete;

  /// Profile priorityInputRealtime.
  void sendRealtime(platform::foundation::ByteView payload, QuarnQueuedUnreliableSendCompletion onComplete);
  /// Profile priorityInputRealtimeSequenced.
  void sendRealtimeSequenced(platform::foundation::ByteView payload, QuarnQueuedUnreliableSendCompletion onComplete);
  /// Profile priorityInputContinuous.
  void sendContinuous(platform::foundation::ByteView payload, QuarnQueuedUnreliableSendCompletion onComplete);
  /// Profile priorityInputProtected.
  void sendProtected(platform::foundation::ByteView payload, QuarnQueuedUnreliableSendCompletion onComplete);
  /// Seals and queues one payload; returns at once. An empty or oversize
  /// payload, a sealing failure or a full queue completes at once on this
  /// thread with the error; otherwise the transport completes it.
  void send(platform::foundation::ByteView payload, QuarnQueuedUnreliableSendProfile profile,
            QuarnQueuedUnreliableSendCompletion onComplete);

  /// The incoming payloads, each non-empty and at most min(maxBytes,
  /// 1,048,576) bytes. Below 1 the sequence ends at once. Each call makes its
  /// own queue and producer; two sequences compete for the same frames.
  [[nodiscard]] QuarnIncomingByteSequence makeIncomingPayloadStream(std::int64_t maxBytes);

  [[nodiscard]] Counters counters() const;
  [[nodiscard]] std::int64_t maximumBufferedIncomingBytes() const noexcept { return maximumBufferedIncomingBytes_; }
  [[nodiscard]] std::int64_t maximumBufferedIncomingPayloads() const noexcept {
    return maximumBufferedIncomingPayloads_;
  }

  /// The lane frame of a payload. Throws QuarnError::protocolError for an
  /// empty or oversize payload; sealing errors pass through.
  [[nodiscard]] static platform::foundation::Bytes encodeFrame(const QuarnSessionSecurityContext& securityContext,
                                                               platform::foundation::ByteView payload);
  /// The payload of a lane frame, at most `limit` bytes. Throws
  /// QuarnError::protocolError for a wrong kind byte, an empty or oversize
  /// payload; opening errors pass through.
  [[nodiscard]] static platform::foundation::Bytes decodeFrame(const QuarnSessionSecurityContext& securityContext,
                                                               platform::foundation::ByteView frame,
                                                               std::int64_t limit);

 private:
  struct Statistics;
  struct SendQueue;

  QuarnSessionSecurityContext securityContext_;
  ReceiveFrame receiveFrame_;
  std::shared_ptr<QuarnIncomingRetainedCapacityBudget> retainedCapacityBudget_;
  std::int64_t maximumBufferedIncomingBytes_;
  std::int64_t maximumBufferedIncomingPayloads_;
  std::shared_ptr<Statistics> statistics_;
  std::shared_ptr<SendQueue> sendQueue_;
};

}  // namespace quarn
