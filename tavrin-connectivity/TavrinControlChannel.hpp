// The Tavrin control channel: control frames between a client and a host on
// one labelled stream of an authenticated Quarn session. The client opens
// the stream, the host waits for the peer to open it.
//
//   auto channel = co_await TavrinControlChannel::open(session);      // client
//   auto channel = co_await TavrinControlChannel::accept(session);    // host
//   co_await channel->send(ControlMessage(ControlMessageType::ping));
//   channel->sendBestEffort(ControlMessageType::pong);
//   auto bytes = channel->incomingBytes();   // payloads as they came; frame them with ControlMessageReader
//
// Reliable sends, awaited or best-effort, and closeStream() pass through one
// send lane that runs them strictly one after another, in the order they
// reach it: frames never interleave and a failed send never blocks the ones
// behind it. Unreliable sends go to the stream directly and may overtake
// queued reliable frames. A message whose payload exceeds its kind's limit
// is refused before it is queued (the peer's reader would stop for good on
// it); sendSerialized() hands its bytes on unchecked.
//
// The channel is immutable and may be used from any thread. Dropping it
// neither closes the stream nor cancels the session.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "Quarn/session/QuarnAuthenticatedSession.hpp"
#include "Quarn/session/QuarnMultiplexedStream.hpp"
#include "platform/concurrency/OneShot.hpp"
#include "platform/concurrency/Task.hpp"
#include "platform/foundation/Bytes.hpp"
#include "tavrin-wire/ControlMessage.hpp"

namespace tavrin::connectivity {

/// Runs operations one at a time in arrival order, each once its
/// predecessor has ended, whatever that one's outcome. An operation that
/// finds the lane idle runs at once on its caller's thread (shielded from
/// the caller's cancellation); operations that arrive meanwhile queue, and
/// one worker task takes them in turn and ends when the queue is empty, so
/// an idle lane holds no task. The worker runs on `home`, the session's
/// loop, where its awaits of the session's operations need no thread hop;
/// the pool's when none is given.
class TavrinControlChannelSendLane : public std::enable_shared_from_this<TavrinControlChannelSendLane> {
 public:
  using Operation = std::function<boost::asio::awaitable<void>()>;

  TavrinControlChannelSendLane() = default;
  explicit TavrinControlChannelSendLane(platform::concurrency::Executor home) : home_(std::move(home)) {}

  /// Returns when the operation has run and rethrows its error. A caller
  /// cancelled while waiting still waits: the operation runs regardless.
  boost::asio::awaitable<void> enqueue(Operation operation);
  /// Queues an operation nobody waits for, in the same order, and returns at
  /// once; it always runs on the worker, never on the caller's thread, and
  /// its outcome is dropped.
  void enqueueDetached(Operation operation);

  /// Whether an operation is queued or running (the worker's life).
  [[nodiscard]] bool hasTail() const;
  [[nodiscard]] std::uint64_t latestOperationID() const;
  /// Lets a test start the counter near its end.
  void setLatestOperationIDForTesting(std::uint64_t value);

 private:
  struct Queued {
    Operation operation;
    /// Absent for an operation nobody waits for.
    std::optional<platform::concurrency::OneShot<void>> done;
  };
  static boost::asio::awaitable<void> work(std::shared_ptr<TavrinControlChannelSendLane> lane);
  void startWorker();

  const std::optional<platform::concurrency::Executor> home_;
  mutable std::mutex lock_;
  std::deque<Queued> queue_;
  bool working_ = false;
  std::uint64_t latestOperationID_ = 0;
};

class TavrinControlChannel {
 public:
  /// The control stream's label; client and host compare it exactly.
  static constexpr const char* label = "com.tavrin.control.v2";

  TavrinControlChannel(std::shared_ptr<quarn::QuarnAuthenticatedSession> session,
                       std::shared_ptr<quarn::QuarnMultiplexedStream> stream);

  /// Client side: opens the labelled stream; the session's errors reach the caller unchanged.
  static boost::asio::awaitable<std::shared_ptr<TavrinControlChannel>> open(
      std::shared_ptr<quarn::QuarnAuthenticatedSession> session);
  /// Host side: takes the session's incoming streams until one carries the
  /// label; others are dropped unanswered. Throws
  /// TavrinConnectionErrors::authenticatedSessionClosedBeforeControlStreamOpened()
  /// when the sequence ends first, also when the waiting task is cancelled
  /// (which ends the sequence for good). No timeout.
  static boost::asio::awaitable<std::shared_ptr<TavrinControlChannel>> accept(
      std::shared_ptr<quarn::QuarnAuthenticatedSession> session);

  [[nodiscard]] const std::shared_ptr<quarn::QuarnAuthenticatedSession>& session() const noexcept { return session_; }
  [[nodiscard]] const std::shared_ptr<quarn::QuarnMultiplexedStream>& stream() const noexcept { return stream_; }

  /// The stream's incoming payloads, unparsed.
  [[nodiscard]] quarn::QuarnIncomingByteSequence incomingBytes() const;

  /// Serializes on the caller's task, then sends through the lane. Throws
  /// TavrinError::protocolError with the frame reader's sentence for a
  /// payload over its kind's limit, before queueing; else the stream's error.
  boost::asio::awaitable<void> send(const wire::ControlMessage& message) const;
  /// A message whose payload is the JSON of `content`; an encoding error is thrown before anything is queued.
  template <typename Content>
  boost::asio::awaitable<void> send(wire::ControlMessageType type, const Content& content) const {
    return send(wire::ControlMessage::withContent(type, content));
  }
  /// An already serialized frame, unchanged and unchecked, through the lane.
  boost::asio::awaitable<void> sendSerialized(platform::foundation::Bytes frame) const;
  /// An already serialized frame straight to the stream's unreliable send.
  boost::asio::awaitable<void> sendSerializedUnreliable(platform::foundation::Bytes frame) const;

  /// Returns at once; the lane's worker serializes and sends; errors (an oversized message among them) are dropped.
  void sendBestEffort(wire::ControlMessage message) const;
  /// A message of the type with an empty payload.
  void sendBestEffort(wire::ControlMessageType type) const;
  /// Returns at once; a new task serializes and sends; errors are dropped.
  void sendBestEffortUnreliable(wire::ControlMessage message) const;

  /// Closes the stream behind every reliable send queued before it.
  boost::asio::awaitable<void> closeStream() const;
  /// Cancels the whole session at once, not through the lane.
  boost::asio::awaitable<void> cancel() const;

  /// The lane, for tests of its bookkeeping.
  [[nodiscard]] TavrinControlChannelSendLane& sendLaneForTesting() const noexcept { return *sendLane_; }

 private:
  static boost::asio::awaitable<void> sendThroughLane(std::shared_ptr<quarn::QuarnMultiplexedStream> stream,
                                                      std::shared_ptr<TavrinControlChannelSendLane> lane,
                                                      platform::foundation::Bytes frame);

  const std::shared_ptr<quarn::QuarnAuthenticatedSession> session_;
  const std::shared_ptr<quarn::QuarnMultiplexedStream> stream_;
  const std::shared_ptr<TavrinControlChannelSendLane> sendLane_;
};

/// Throws TavrinError::protocolError with the frame reader's own sentence
/// when the message's payload is over its kind's limit.
void checkControlMessageFitsReader(const wire::ControlMessage& message);

}  // namespace tavrin::connectivity
