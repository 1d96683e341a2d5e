// One authenticated, optionally encrypted session with one peer over one
// transport connection. start() runs the handshake (signed hellos, feature
// negotiation, the encryption policy, trust approval, key agreement and key
// confirmation); the ready session then carries any number of labelled
// streams, opened from either side, over that one connection.
//
//   auto session = QuarnAuthenticatedSession::make(tcpConnection, {.role = QuarnSessionRole::initiator});
//   auto context = co_await session->start({.localHello = request, .identityManager = identity,
//                                           .helloValidator = validator});
//   auto stream = co_await session->openStream("quarn.transfer.control.v1");
//   co_await stream->send(bytes);
//   co_await session->cancel();
//
// The session is an actor: its operations run on its own strand and
// interleave only where they await. A stream's sends are the one
// exception: reliable ones are sealed and written from the sender's own
// thread through the session's ordered send queue, in the order they were
// sealed, and queued unreliable batches are sealed there and handed to the
// transport's queues, both without a hop to the strand. Streams, budgets and broadcasters are
// lock-guarded and may be used from any thread; stream handlers hold the
// session weakly, so a stream never keeps its session alive. Every end of
// the session goes through one termination, which is final.
//
// Clocks: handshake deadlines, the trust notifier's half second and the 2 s
// windows of closed streams and early unreliable data all read and sleep on
// the configured SleepClock (the continuous clock unless a test injects a
// ManualClock); batch timing reads the system uptime.
#pragma once

#include <bitset>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "Quarn/foundation/QuarnAsyncBroadcaster.hpp"
#include "Quarn/foundation/QuarnOutstandingOperationLimiter.hpp"
#include "Quarn/foundation/QuarnTransportKind.hpp"
#include "Quarn/reliable/QuarnSessionTransport.hpp"
#include "Quarn/security/QuarnIdentityManager.hpp"
#include "Quarn/security/QuarnSessionSecurityContext.hpp"
#include "Quarn/security/QuarnTrustProvider.hpp"
#include "Quarn/session/QuarnAuthenticatedSessionBootstrapProgress.hpp"
#include "Quarn/session/QuarnAuthenticatedSessionState.hpp"
#include "Quarn/session/QuarnMultiplexedStream.hpp"
#include "Quarn/session/QuarnPriorityInputEndpoint.hpp"
#include "Quarn/session/QuarnSessionHelloValidator.hpp"
#include "Quarn/session/QuarnSessionProtocol.hpp"
#include "Quarn/session/QuarnSessionStreamEnvelope.hpp"
#include "Quarn/session-records/QuarnIncomingRetainedCapacityBudget.hpp"
#include "Quarn/session-records/QuarnSessionHelloRequest.hpp"
#include "Quarn/session-records/QuarnSessionNetworkPathSnapshot.hpp"
#include "Quarn/session-records/QuarnSessionRole.hpp"
#include "Quarn/transport/QuarnConnection.hpp"
#include "platform/concurrency/Actor.hpp"
#include "platform/concurrency/Clocks.hpp"
#include "platform/concurrency/Runtime.hpp"
#include "platform/concurrency/Task.hpp"
#include "quarn-networking/QuarnNetworkConnection.hpp"
#include "quarn-networking/QuarnNetworkEndpoint.hpp"
#include "quarn-networking/QuarnNetworkServiceClass.hpp"

namespace quarn {

namespace detail {
class QuarnSessionSendQueue;
}  // namespace detail

/// The status the receiver sends the initiator during trust approval, as a bare JSON number.
enum class QuarnHandshakeTrustStatus : std::uint8_t { pendingApproval = 0, trusted = 1, denied = 2 };

/// The lane a received envelope arrived on.
enum class QuarnSessionEnvelopeLane { reliable, unreliable };

class QuarnAuthenticatedSession final : public QuarnSessionProtocol,
                                        public std::enable_shared_from_this<QuarnAuthenticatedSession> {
 public:
  using Stream = std::shared_ptr<QuarnMultiplexedStream>;
  using Duration = platform::concurrency::ContinuousClock::duration;
  using Deadline = platform::concurrency::ContinuousInstant;

  // Fixed values of every session.
  static constexpr double pendingUnopenedUnreliableDataTTL = 2.0;
  static constexpr std::int64_t pendingUnopenedUnreliableDataMaxStreams = 8;
  static constexpr std::int64_t pendingUnopenedUnreliableDataMaxPayloadsPerStream = 768;
  static constexpr std::int64_t pendingUnopenedUnreliableDataMaxBytesPerStream = 2'097'152;
  static constexpr double recentlyClosedStreamTTL = 2.0;
  static constexpr std::size_t recentlyClosedStreamMaxCount = 64;
  static constexpr std::int64_t maximumFrameBytes = 33'554'437;
  static constexpr std::int64_t maximumReceiveBatchMessages = 64;
  /// How long a reliable payload may wait for its stream's room while that
  /// stream's reader takes nothing; then the session fails.
  static constexpr std::chrono::seconds incomingRoomStallLimit{60};
  /// The longest pause between two looks for that room.
  static constexpr std::chrono::milliseconds incomingRoomLongestPause{5};
  static constexpr std::int64_t maximumHelloBytes = 65'536;
  static constexpr std::int64_t maximumTrustStatusBytes = 64;
  static constexpr std::int64_t usableDatagramSize = 1200;
  static constexpr std::chrono::milliseconds trustPendingNotificationDelay{500};

  static constexpr const char* preauthenticationTimeoutDetail =
      "Authenticated Quarn session preauthentication timed out.";
  static constexpr const char* trustApprovalTimeoutDetail = "Authenticated Quarn session trust approval timed out.";
  static constexpr const char* trustStatusTimeoutDetail =
      "Authenticated Quarn session trust status delivery timed out.";
  static constexpr const char* receivePreparationTimeoutDetail =
      "Authenticated Quarn session receive preparation timed out.";

  struct Configuration {
    QuarnSessionRole role = QuarnSessionRole::initiator;
    /// The peer's endpoint when the caller knows it; else the connection's own.
    std::optional<networking::QuarnNetworkEndpoint> remoteEndpoint{};
    /// Kept only as its raw value, for diagnostics.
    std::optional<networking::QuarnNetworkServiceClass> serviceClass{};
    /// Each limit below 1 becomes 1.
    std::int64_t maximumConcurrentStreams = 64;
    std::int64_t maximumBufferedIncomingBytesPerStream = 16'777'216;
    std::int64_t maximumBufferedIncomingPayloadsPerStream = 1'024;
    std::int64_t maximumBufferedIncomingBytesPerSession = 67'108'864;
    std::int64_t maximumBufferedIncomingPayloadsPerSession = 8'192;
    /// Deadlines, the trust notifier and the 2 s windows; the continuous clock when empty.
    std::shared_ptr<platform::concurrency::SleepClock> clock{};
  };

  struct StartParameters {
    std::optional<QuarnSessionHelloRequest> localHello{};
    std::shared_ptr<QuarnIdentityManager> identityManager{};
    /// Asked on the receiver side only; without one the peer is refused.
    std::shared_ptr<QuarnTrustProvider> trustProvider{};
    QuarnSessionHelloValidator helloValidator{};
    QuarnSessionEncryptionPolicy encryptionPolicy = QuarnSessionEncryptionPolicy::required;
    std::optional<std::string> expectedPeerIdentityKeyID{};
    std::optional<platform::foundation::Bytes> expectedPeerIdentityPublicKey{};
    Duration handshakeTimeout = std::chrono::seconds(15);
    Duration trustTimeout = std::chrono::seconds(60);
    /// Accepted for callers that name one; the transports run on their own strands.
    std::optional<platform::concurrency::Executor> queue{};
  };

  /// A session over a tcp connection (a framed connection with a 60 s
  /// incomplete-frame timeout) or a udp one (a reliable channel with 8,192
  /// packets and 16 MiB pending). Starts nothing. A quic connection is
  /// refused with QuarnError::protocolError.
  [[nodiscard]] static std::shared_ptr<QuarnAuthenticatedSession> make(
      std::shared_ptr<networking::QuarnNetworkConnection> backendConnection, Configuration configuration);
  /// A session over a platform connection handle: its connection wrapped
  /// anew, reporting the peer's endpoint when one is given.
  [[nodiscard]] static std::shared_ptr<QuarnAuthenticatedSession> make(
      const QuarnConnection& connection, std::optional<QuarnNativeHostPort> remoteEndpoint,
      Configuration configuration);
  /// A session over a transport the caller built; `transportFactory` gets the
  /// session's receive budget. The backend connection may be empty (then the
  /// configured remote endpoint, or an empty opaque one, is the peer's endpoint).
  [[nodiscard]] static std::shared_ptr<QuarnAuthenticatedSession> make(
      QuarnTransportKind transportKind,
      const std::function<std::shared_ptr<QuarnSessionTransport>(std::shared_ptr<QuarnIncomingRetainedCapacityBudget>)>&
          transportFactory,
      std::shared_ptr<networking::QuarnNetworkConnection> backendConnection, Configuration configuration);

  /// Finishes every observer stream and cancels the receive loops; does not
  /// close the transport or the streams (termination does).
  ~QuarnAuthenticatedSession() override;

  QuarnAuthenticatedSession(const QuarnAuthenticatedSession&) = delete;
  QuarnAuthenticatedSession& operator=(const QuarnAuthenticatedSession&) = delete;

  // Constant members, answered at once from any thread.
  [[nodiscard]] const platform::foundation::UUID& id() const noexcept { return id_; }
  [[nodiscard]] QuarnSessionRole role() const noexcept { return role_; }
  [[nodiscard]] QuarnTransportKind transportKind() const override { return transportKind_; }
  /// The streams the peer opens; keeps the newest maximumConcurrentStreams unread ones.
  [[nodiscard]] const platform::concurrency::AsyncStream<Stream>& incomingStreams() const noexcept {
    return incoming_.first;
  }
  [[nodiscard]] platform::concurrency::AsyncStream<Stream> makeIncomingStreamObserver() override;
  [[nodiscard]] const std::shared_ptr<QuarnIncomingRetainedCapacityBudget>& incomingRetainedCapacityBudget()
      const noexcept {
    return incomingRetainedCapacityBudget_;
  }
  [[nodiscard]] const std::shared_ptr<QuarnSessionTransport>& transport() const noexcept { return transport_; }
  /// The loop the session's strand runs on (its connection's home): work that
  /// mostly awaits the session's operations runs there without a thread hop.
  [[nodiscard]] platform::concurrency::Executor homeExecutor() const override { return strand_.get_inner_executor(); }
  /// Unreliable-lane frames that did not decode or open and were dropped.
  [[nodiscard]] std::uint64_t droppedUnreliableFrameCount() const noexcept { return droppedUnreliableFrames_->load(); }
  /// Reliable payloads waiting for room in their stream's buffer (the lane
  /// waits behind them); each one's stall limit counts from when it was counted.
  [[nodiscard]] std::size_t payloadsWaitingForIncomingRoomCount() const noexcept {
    return payloadsWaitingForIncomingRoom_.load();
  }
  /// Attaches a parent to the session's receive budget; false when one is
  /// attached already, the parent is the budget itself, or it retains anything.
  bool setParentIncomingRetainedCapacityBudget(const std::shared_ptr<QuarnIncomingRetainedCapacityBudget>& parent);

  // On the session's strand.
  boost::asio::awaitable<QuarnAuthenticatedSessionState> state();
  boost::asio::awaitable<std::optional<QuarnAuthenticatedSessionContext>> context() override;
  boost::asio::awaitable<QuarnAuthenticatedSessionBootstrapProgress> bootstrapProgress();
  /// Runs on the main executor each time the handshake waits for approval; none clears it.
  boost::asio::awaitable<void> setOnTrustPending(std::function<void()> callback);
  /// Called on the session's strand with every progress report; none clears it.
  boost::asio::awaitable<void> setOnBootstrapProgress(
      std::function<void(const QuarnAuthenticatedSessionBootstrapProgress&)> callback);
  boost::asio::awaitable<platform::concurrency::AsyncStream<QuarnAuthenticatedSessionState>> makeStateObserver()
      override;
  boost::asio::awaitable<platform::concurrency::AsyncStream<QuarnAuthenticatedSessionBootstrapProgress>>
  makeBootstrapProgressObserver() override;
  /// Starts with the current snapshot when there is one; keeps the newest undelivered.
  boost::asio::awaitable<platform::concurrency::AsyncStream<QuarnSessionNetworkPathSnapshot>> makePathObserver();
  boost::asio::awaitable<std::optional<QuarnSessionNetworkPathSnapshot>> pathSnapshot();
  /// The current path and the handshake's context, read in one step, so
  /// that no other operation of the session comes between the two.
  struct PathAndContext {
    std::optional<QuarnSessionNetworkPathSnapshot> path;
    std::optional<QuarnAuthenticatedSessionContext> context;
  };
  boost::asio::awaitable<PathAndContext> pathAndContext();
  /// The reported endpoint, else the path snapshot's, else the connection's.
  boost::asio::awaitable<networking::QuarnNetworkEndpoint> backendRemoteEndpoint();
  /// The same as a platform host and port; none for an endpoint that is no host and port.
  boost::asio::awaitable<std::optional<QuarnNativeHostPort>> nativeRemoteEndpoint();
  /// Takes effect only while the session is idle. `workHold`, when given, is
  /// kept by every preauthentication operation until that operation has
  /// ended (one whose deadline passed included) and by the session until its
  /// handshake ends: whoever gave it learns, when the last copy goes, that
  /// none of this session's preauthentication work is still running.
  boost::asio::awaitable<void> setPreauthenticationOperationLimiter(
      std::shared_ptr<QuarnOutstandingOperationLimiter> limiter, std::shared_ptr<void> workHold = nullptr);

  /// The session's keys, for tests that open its frames with code of their
  /// own. Never log or send what this returns.
  boost::asio::awaitable<std::optional<QuarnSessionSecurityContext>> exportSecurityContextForTesting();

  /// The handshake. A second call returns the first one's context once it
  /// exists, else throws "Authenticated Quarn session has already started.".
  boost::asio::awaitable<QuarnAuthenticatedSessionContext> start(StartParameters parameters);
  boost::asio::awaitable<Stream> openStream(std::optional<std::string> label) override;
  /// The encrypted priority input lane of a ready udp session on a local path.
  boost::asio::awaitable<std::shared_ptr<QuarnPriorityInputEndpoint>> makePriorityInputEndpoint();
  boost::asio::awaitable<void> cancel() override;

  /// Whether a path (or, without one, the endpoint) leads to a local peer.
  [[nodiscard]] static bool isLocalPriorityInputPath(
      const std::optional<QuarnSessionNetworkPathSnapshot>& snapshot,
      const std::optional<networking::QuarnNetworkEndpoint>& remoteEndpoint);
  [[nodiscard]] static bool isLocalPriorityInputEndpoint(const std::optional<networking::QuarnNetworkEndpoint>& endpoint);
  /// p at the given fraction of the samples (0 for none).
  [[nodiscard]] static double percentile(std::vector<double> samples, double fraction);

 private:
  struct PrivateTag {};

 public:
  QuarnAuthenticatedSession(PrivateTag, QuarnTransportKind transportKind,
                            std::shared_ptr<networking::QuarnNetworkConnection> backendConnection,
                            Configuration configuration);

 private:
  struct PendingUnopenedUnreliableStreamData {
    std::vector<platform::foundation::Bytes> payloads;
    std::int64_t totalBytes = 0;
    double firstBufferedAt = 0;
    double lastBufferedAt = 0;
    std::shared_ptr<QuarnIncomingRetainedCapacityBudget> retainedCapacityBudget;
    platform::concurrency::Task<void> expirationTask;
  };
  struct BatchPhaseAccumulator {
    std::uint64_t batchCount = 0;
    std::uint64_t itemCount = 0;
    std::vector<double> sessionWaitSamplesMs, envelopeEncodeSamplesMs, sealSamplesMs, transportAdmissionSamplesMs,
        totalAdmissionSamplesMs;
    std::optional<QuarnQueuedUnreliableBatchPhaseDiagnostics> takeDiagnostics();
  };

  // Runs `body` on the strand as a task of its own and returns its value.
  template <typename F>
  auto onStrand(F body) -> std::invoke_result_t<F&>;

  /// Seconds on the session's clock, for the 2 s windows.
  [[nodiscard]] double nowSeconds() const;
  [[nodiscard]] bool isTerminated() const noexcept { return state_.isTerminal(); }
  [[nodiscard]] bool hasIndependentLanes() const;

  // Handshake.
  boost::asio::awaitable<QuarnAuthenticatedSessionContext> runHandshake(StartParameters parameters);
  template <typename T>
  boost::asio::awaitable<T> performPreauthenticationOperation(Deadline deadline, std::string timeoutDetail,
                                                              std::function<boost::asio::awaitable<T>()> operation);
  boost::asio::awaitable<QuarnSessionHello> receiveRemoteHello(Deadline deadline);
  static void verifyExpectedPeerIdentity(const QuarnPeerIdentity& identity,
                                         const std::optional<std::string>& keyID,
                                         const std::optional<platform::foundation::Bytes>& publicKey);
  boost::asio::awaitable<QuarnTrustEvaluation> approveTrustAsReceiver(QuarnPeerIdentity peerIdentity,
                                                                      std::shared_ptr<QuarnTrustProvider> trustProvider,
                                                                      Deadline deadline);
  boost::asio::awaitable<QuarnTrustEvaluation> awaitTrustApproval(Deadline deadline);
  boost::asio::awaitable<void> sendTrustStatus(QuarnHandshakeTrustStatus status, Deadline deadline);
  boost::asio::awaitable<void> confirmSessionKeys(QuarnSessionSecurityContext securityContext, Deadline deadline);
  void reportPhase(QuarnAuthenticatedSessionBootstrapPhase phase);
  void reportBootstrapFailure(const std::string& reason);
  void publishProgress();

  // Termination.
  void terminate(QuarnAuthenticatedSessionState newState, bool viaTransportCancel);

  // Receiving.
  boost::asio::awaitable<void> configureTransportObservation();
  void handleTransportObservation(const QuarnSessionTransportObservation& observation);
  void updatePathSnapshot(QuarnSessionNetworkPathSnapshot snapshot);
  void startReceiveLoops();
  static boost::asio::awaitable<void> readLoop(std::weak_ptr<QuarnAuthenticatedSession> weak,
                                               QuarnSessionEnvelopeLane lane);
  /// A received frame's envelope, or why it did not decode or open.
  struct ReceivedEnvelope {
    std::optional<QuarnSessionStreamEnvelope> envelope;
    std::exception_ptr error;
  };
  class DecodingSink;
  /// Handles `batch` (the read loop's own, which it holds across the call).
  boost::asio::awaitable<bool> handleReceivedBatch(std::vector<ReceivedEnvelope>& batch, QuarnSessionEnvelopeLane lane);
  boost::asio::awaitable<void> handleEnvelope(QuarnSessionStreamEnvelope envelope, QuarnSessionEnvelopeLane lane);
  /// Hands a reliable payload to its open stream when the stream has room
  /// for it at once, as handleEnvelope would, without a coroutine of its
  /// own: the common case of each received envelope. False, leaving the
  /// envelope as it was, for every other envelope.
  bool deliverReliableDataAtOnce(QuarnSessionStreamEnvelope& envelope, QuarnSessionEnvelopeLane lane);
  /// Fails the session because `stream` took no more payloads; throws the error.
  [[noreturn]] void failIncomingBufferExceeded(const QuarnMultiplexedStream& stream, std::uint16_t id,
                                               std::size_t size);
  enum class IncomingRoom { reserved, streamGone, never };
  /// Reserves room for one reliable payload of `size` bytes in the stream's
  /// budget, waiting while its reader (or the session's budget) has none:
  /// reserved, the stream or the session ended meanwhile, or never (larger
  /// than the stream may hold). Throws, having failed the session, after
  /// incomingRoomStallLimit without progress.
  boost::asio::awaitable<IncomingRoom> waitForIncomingRoom(std::shared_ptr<QuarnMultiplexedStream> stream,
                                                           std::int64_t size);

  // Streams.
  void validateRemoteOpen(std::uint16_t streamID, const std::optional<std::string>& label);
  void validateRemoteStreamID(std::uint16_t streamID) const;
  Stream makeStream(std::uint16_t id, std::optional<std::string> label);
  void recordClosed(std::uint16_t id);
  void recordLocalStreamClose(std::uint16_t id);
  void pruneRecentlyClosedStreamIDs(double now);
  void trimRecentlyClosedStreamIDs();
  boost::asio::awaitable<void> sendOpenEnvelope(std::uint16_t id, std::optional<std::string> label);
  boost::asio::awaitable<void> sendCloseEnvelope(std::uint16_t id);
  [[nodiscard]] platform::foundation::Bytes encodeFrame(const QuarnSessionStreamEnvelope& envelope) const;
  /// Throws unless the session is ready and the stream open.
  void requireOpenStream(std::uint16_t id) const;

  // Early unreliable data.
  void bufferPendingUnopenedUnreliablePayload(platform::foundation::Bytes payload, std::uint16_t streamID);
  void flushPendingUnopenedUnreliablePayloads(std::uint16_t streamID, const Stream& stream);
  void discardExpiredPendingUnopenedUnreliablePayloads(double now);
  void enforcePendingUnopenedStreamCap();
  void discardPendingUnopenedUnreliablePayloads(std::uint16_t streamID, const std::string& reason);

  // Sending.
  QuarnMultiplexedStream::Handlers makeStreamHandlers(std::uint16_t id);
  boost::asio::awaitable<void> sendData(std::uint16_t id, platform::foundation::Bytes payload, bool reliable);
  /// A reliable data envelope of `payload`, which is sealed in the call and
  /// not read after; the caller holds the session until the write ends.
  boost::asio::awaitable<void> sendReliableData(std::uint16_t id, platform::foundation::ByteView payload);
  boost::asio::awaitable<void> sendQueuedUnreliable(std::uint16_t id, platform::foundation::Bytes payload,
                                                    QuarnQueuedUnreliableSendProfile profile,
                                                    QuarnQueuedUnreliableSendOptions options,
                                                    QuarnQueuedUnreliableSendCompletion onComplete);
  boost::asio::awaitable<void> sendQueuedUnreliableBatch(std::vector<QuarnQueuedUnreliableBatchItem> items,
                                                         QuarnQueuedUnreliableSendProfile profile,
                                                         std::uint16_t streamID, double submittedAt);
  void recordQueuedUnreliableBatchPhases(QuarnQueuedUnreliableSendProfile profile, std::uint64_t itemCount,
                                         double sessionWaitMs, double envelopeEncodeMs, double sealMs,
                                         double transportAdmissionMs, double totalAdmissionMs, double completedAt);
  boost::asio::awaitable<std::optional<QuarnQueuedUnreliableSendDiagnostics>> consumeQueuedUnreliableSendDiagnostics(
      QuarnQueuedUnreliableSendProfile profile);

  // Fixed at creation.
  const platform::foundation::UUID id_;
  const QuarnSessionRole role_;
  const QuarnTransportKind transportKind_;
  const platform::concurrency::Strand strand_;
  const std::shared_ptr<platform::concurrency::SleepClock> clock_;
  const std::shared_ptr<networking::QuarnNetworkConnection> backendConnection_;
  const std::int64_t maximumConcurrentStreams_;
  const std::int64_t maximumBufferedIncomingBytesPerStream_;
  const std::int64_t maximumBufferedIncomingPayloadsPerStream_;
  const std::shared_ptr<QuarnIncomingRetainedCapacityBudget> incomingRetainedCapacityBudget_;
  const networking::QuarnNetworkEndpoint fallbackRemoteEndpoint_;
  const std::string transportEndpointDescription_;
  const std::optional<std::string> transportServiceClassDescription_;
  const std::optional<std::int64_t> transportUsableDatagramSize_;
  std::shared_ptr<QuarnSessionTransport> transport_;
  /// The reliable envelopes of the ready session, sealed and written in
  /// order from the senders' own threads; it keeps its own copy of which
  /// streams are open, which the strand keeps current.
  std::shared_ptr<detail::QuarnSessionSendQueue> sendQueue_;
  /// incomingStreams and its continuation.
  std::pair<platform::concurrency::AsyncStream<Stream>, platform::concurrency::AsyncStream<Stream>::Continuation>
      incoming_;
  QuarnAsyncBroadcaster<Stream> incomingStreamObservers_;
  QuarnAsyncBroadcaster<QuarnAuthenticatedSessionState> stateObservers_;
  QuarnAsyncBroadcaster<QuarnAuthenticatedSessionBootstrapProgress> bootstrapProgressObservers_;
  QuarnAsyncBroadcaster<QuarnSessionNetworkPathSnapshot> pathObservers_;
  const std::shared_ptr<std::atomic<std::uint64_t>> droppedUnreliableFrames_;
  std::atomic<std::size_t> payloadsWaitingForIncomingRoom_{0};

  // On the strand.
  QuarnAuthenticatedSessionState state_ = QuarnAuthenticatedSessionState::idle();
  std::optional<QuarnAuthenticatedSessionContext> context_;
  QuarnAuthenticatedSessionBootstrapProgress bootstrapProgress_;
  std::function<void()> onTrustPending_;
  std::function<void(const QuarnAuthenticatedSessionBootstrapProgress&)> onBootstrapProgress_;
  std::map<std::uint16_t, Stream> streams_;
  std::set<std::uint16_t> reportedUnreliableIncomingOverflowStreamIDs_;
  std::set<std::uint16_t> openedRemoteStreamIDs_;
  /// Every identifier, of either side, that was used and has closed.
  std::bitset<65536> closedStreamIDs_;
  std::uint16_t nextOutgoingStreamID_;
  /// Cancels the running handshake's steps.
  std::function<void()> handshakeCancel_;
  platform::concurrency::Task<void> readTask_;
  platform::concurrency::Task<void> unreliableReadTask_;
  std::shared_ptr<QuarnOutstandingOperationLimiter> preauthenticationOperationLimiter_;
  std::shared_ptr<void> preauthenticationWorkHold_;
  std::optional<QuarnSessionSecurityContext> securityContext_;
  bool encryptionEnabled_ = false;
  std::optional<networking::QuarnNetworkEndpoint> currentRemoteEndpoint_;
  std::optional<QuarnSessionNetworkPathSnapshot> currentPathSnapshot_;
  bool transportObserversConfigured_ = false;
  std::map<std::uint16_t, PendingUnopenedUnreliableStreamData> pendingUnopenedUnreliableDataByStreamID_;
  std::map<std::uint16_t, double> recentlyClosedStreamIDs_;

  // The queued batches' timing, recorded from the senders' threads.
  std::mutex queuedUnreliableBatchPhaseLock_;
  // Guarded by queuedUnreliableBatchPhaseLock_.
  std::map<QuarnQueuedUnreliableSendProfile, BatchPhaseAccumulator> queuedUnreliableBatchPhaseAccumulators_;
  std::map<QuarnQueuedUnreliableSendProfile, double> queuedUnreliableBatchPhaseLastLogAt_;
};

template <typename F>
auto QuarnAuthenticatedSession::onStrand(F body) -> std::invoke_result_t<F&> {
  return platform::concurrency::runOn(strand_, std::move(body));
}

/// "0", "1" or "2".
[[nodiscard]] platform::foundation::Bytes encodeHandshakeTrustStatus(QuarnHandshakeTrustStatus status);
/// Throws JsonDecodingError for anything but the JSON number 0, 1 or 2.
[[nodiscard]] QuarnHandshakeTrustStatus decodeHandshakeTrustStatus(platform::foundation::ByteView bytes);

}  // namespace quarn
