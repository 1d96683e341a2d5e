// The message transport beneath an authenticated session. It hides whether
// the session runs over a stream connection (the framed connection: every
// lane is the one frame stream) or over a datagram connection (the reliable
// channel: separate reliable, handshake, unreliable and priority lanes).
//
//   std::shared_ptr<QuarnSessionTransport> transport = QuarnReliableChannel::make(udp, budget, 8192, 16 << 20);
//   co_await transport->startAndAwaitReady();
//   co_await transport->sendHandshakeMessage(hello);
//   auto reply = co_await transport->receiveHandshakeMessage(65536);
//   co_await transport->prepareUnreliableReceive(65535);
//   co_await transport->sendMessage(bytes);
//   transport->sendUnreliableQueued(media, Profile::interactiveMedia, done);  // awaited
//   co_await transport->closeTransport();
//
// Receives and sends throw QuarnError (protocolError for misuse and local
// limits, connectionFailed carrying a QuarnConnectionFailure for a failed
// transport). Queued sends never throw: every outcome, a drop included,
// reaches the completion exactly once, possibly on another thread. The
// dispatch queue that the original start operation took is not part of this
// contract: both transports ignored it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "Quarn/foundation/QuarnError.hpp"
#include "Quarn/session-records/QuarnQueuedUnreliableSendDiagnostics.hpp"
#include "Quarn/session-records/QuarnQueuedUnreliableSendOptions.hpp"
#include "Quarn/session-records/QuarnQueuedUnreliableSendProfile.hpp"
#include "platform/concurrency/AsyncStream.hpp"
#include "platform/foundation/Bytes.hpp"
#include "quarn-networking/QuarnNetworkConnectionEvent.hpp"
#include "quarn-networking/QuarnNetworkPath.hpp"

namespace quarn {

/// How a transport's lanes relate: one ordered stream for all of them, or
/// reliable and unreliable traffic on lanes that separate readers may drain.
enum class QuarnSessionReceiveSemantics { singleLane, independentReliableAndUnreliable };

/// What a transport reports to its observation handler.
class QuarnSessionTransportObservation {
 public:
  enum class Case { path = 0, failed = 1, cancelled = 2 };

  [[nodiscard]] static QuarnSessionTransportObservation makePath(networking::QuarnNetworkPath path);
  /// The text describes the failure.
  [[nodiscard]] static QuarnSessionTransportObservation makeFailed(std::string text);
  [[nodiscard]] static QuarnSessionTransportObservation makeCancelled();

  [[nodiscard]] Case kind() const noexcept { return kind_; }
  [[nodiscard]] const std::optional<networking::QuarnNetworkPath>& path() const noexcept { return path_; }
  /// The failure text of `failed`; empty otherwise.
  [[nodiscard]] const std::string& failureText() const noexcept { return text_; }

  friend bool operator==(const QuarnSessionTransportObservation&, const QuarnSessionTransportObservation&) = default;

 private:
  explicit QuarnSessionTransportObservation(Case kind) : kind_(kind) {}
  Case kind_;
  std::optional<networking::QuarnNetworkPath> path_;
  std::string text_;
};

/// Called from any thread.
using QuarnSessionTransportObservationHandler = std::function<void(const QuarnSessionTransportObservation&)>;

/// Takes received messages one at a time, in order, as a transport hands
/// them over during a receive (on the transport's executor, before the
/// receive returns). Neither call may throw.
class QuarnReceivedMessageSink {
 public:
  virtual ~QuarnReceivedMessageSink() = default;
  /// A message in a buffer of its own.
  virtual void message(platform::foundation::Bytes message) = 0;
  /// A message where it lies in the transport's receive buffer, valid only
  /// during the call. Default: message() of a copy.
  virtual void messageView(platform::foundation::ByteView message);
};

class QuarnSessionTransport {
 public:
  using Bytes = platform::foundation::Bytes;

  virtual ~QuarnSessionTransport() = default;

  /// Constant for the life of the transport.
  [[nodiscard]] virtual QuarnSessionReceiveSemantics receiveSemantics() const = 0;
  /// Returns once the connection is started and ready; a failure arrives as
  /// QuarnError::connectionFailed carrying the classified QuarnConnectionFailure.
  virtual boost::asio::awaitable<void> startAndAwaitReady() = 0;
  /// One reliable message, in order with the other reliable messages.
  virtual boost::asio::awaitable<void> sendMessage(Bytes data) = 0;
  /// Bytes a reliable message may keep free at its front for the transport's
  /// own header (sendMessageWithHeadroom). Default: none.
  [[nodiscard]] virtual std::size_t reliableMessageHeadroom() const { return 0; }
  /// sendMessage() of `data` after its first reliableMessageHeadroom() bytes,
  /// which the transport may overwrite with its header and so send the
  /// message without copying it. Default: drops them and sends the rest.
  virtual boost::asio::awaitable<void> sendMessageWithHeadroom(Bytes data);
  virtual boost::asio::awaitable<Bytes> receiveMessage(std::int64_t maxBytes) = 0;
  /// At least one and at most `maximumMessages` reliable messages, in order.
  /// Default: refuses a count below 1 with "Invalid reliable receive batch
  /// size.", else one receiveMessage.
  virtual boost::asio::awaitable<std::vector<Bytes>> receiveMessageBatch(std::int64_t maxBytes,
                                                                         std::int64_t maximumMessages);
  /// receiveMessageBatch() with each message handed to `sink` instead, so
  /// that a transport may lend one where it lies rather than copy it out.
  /// Default: receiveMessageBatch() and then each message through message().
  virtual boost::asio::awaitable<void> receiveMessageBatchInto(std::int64_t maxBytes, std::int64_t maximumMessages,
                                                               std::shared_ptr<QuarnReceivedMessageSink> sink);
  virtual boost::asio::awaitable<void> sendHandshakeMessage(Bytes data) = 0;
  virtual boost::asio::awaitable<Bytes> receiveHandshakeMessage(std::int64_t maxBytes) = 0;
  /// One datagram sent at once, outside the profile queues.
  virtual boost::asio::awaitable<void> sendUnreliable(Bytes data) = 0;
  /// Joins the profile's ordered send queue; never throws. The completion
  /// runs once: no error when sent, the transport's error, or a
  /// QuarnQueuedUnreliableSendDrop.
  virtual boost::asio::awaitable<void> sendUnreliableQueued(Bytes data, QuarnQueuedUnreliableSendProfile profile,
                                                            QuarnQueuedUnreliableSendOptions options,
                                                            QuarnQueuedUnreliableSendCompletion onComplete) = 0;
  /// Default: each item through sendUnreliableQueued, strictly in list order.
  virtual boost::asio::awaitable<void> sendUnreliableQueuedBatch(std::vector<QuarnQueuedUnreliableBatchItem> items,
                                                                 QuarnQueuedUnreliableSendProfile profile);
  /// Removes and closes the profile's queue (its pending sends complete with a
  /// drop of reason closed); the next queued send starts a fresh one.
  virtual boost::asio::awaitable<void> resetQueuedUnreliableSends(QuarnQueuedUnreliableSendProfile profile) = 0;
  /// The profile queue's counters since the last call. Default: none.
  virtual boost::asio::awaitable<std::optional<QuarnQueuedUnreliableSendDiagnostics>>
  consumeQueuedUnreliableSendDiagnostics(QuarnQueuedUnreliableSendProfile profile);
  virtual boost::asio::awaitable<Bytes> receiveUnreliable(std::int64_t maxBytes) = 0;
  /// Default: refuses a count below 1 with "Invalid unreliable receive batch
  /// size.", else one receiveUnreliable.
  virtual boost::asio::awaitable<std::vector<Bytes>> receiveUnreliableBatch(std::int64_t maxBytes,
                                                                            std::int64_t maximumMessages);
  /// Readies the data phase before its first receive. Default: nothing.
  virtual boost::asio::awaitable<void> prepareUnreliableReceive(std::int64_t maxBytes);
  /// A transport without separate lanes fails instead.
  virtual boost::asio::awaitable<Bytes> receivePriorityUnreliable(std::int64_t maxBytes) = 0;
  /// Closes every profile queue; pending sends complete with a drop of reason closed.
  virtual boost::asio::awaitable<void> cancelPendingUnreliableSends() = 0;
  /// Default: cancelPendingUnreliableSends() and nothing more.
  virtual boost::asio::awaitable<void> closeTransport();
  /// Replaces the handler; none stops observation. Default: ignores it.
  virtual boost::asio::awaitable<void> setObservationHandler(std::optional<QuarnSessionTransportObservationHandler> handler);

  /// sendUnreliableQueued with the default options (no deadline, normal
  /// importance, no frame fields, both drop flags set). Conformers bring it
  /// into scope with `using QuarnSessionTransport::sendUnreliableQueued;`.
  boost::asio::awaitable<void> sendUnreliableQueued(Bytes data, QuarnQueuedUnreliableSendProfile profile,
                                                    QuarnQueuedUnreliableSendCompletion onComplete);
};

/// QuarnError::connectionFailed carrying QuarnConnectionFailure::classify(error):
/// how a transport reports a failure of its connection.
[[nodiscard]] QuarnError classifiedConnectionFailure(const std::exception_ptr& error);

/// The completion a transport puts in front of a caller's queued-send
/// completion: success and QuarnQueuedUnreliableSendDrop pass unchanged, any
/// other error reaches the caller as classifiedConnectionFailure.
[[nodiscard]] QuarnQueuedUnreliableSendCompletion wrapQueuedUnreliableCompletion(
    QuarnQueuedUnreliableSendCompletion onComplete);

/// The start of the protocol error with which a transport refuses one
/// priority-lane message over the caller's limit. That message is lost; the
/// transport stays open and the next receive goes on.
inline constexpr const char* priorityUnreliableOverLimitPrefix = "Received priority unreliable message exceeds limit: ";
/// Whether `error` is such a refusal of one message rather than the end of the transport.
[[nodiscard]] bool isPriorityUnreliableOverLimit(const std::exception_ptr& error);

/// Hands each event of a connection's stream to `handler` as the matching
/// observation (path, failed with the error's detail, cancelled), in order,
/// until the stream ends or the relaying task is cancelled.
boost::asio::awaitable<void> relayConnectionObservations(
    platform::concurrency::AsyncStream<networking::QuarnNetworkConnectionEvent> events,
    QuarnSessionTransportObservationHandler handler);

}  // namespace quarn
