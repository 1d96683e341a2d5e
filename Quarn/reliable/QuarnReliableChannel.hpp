// A session transport over one datagram connection (normally UDP) with four
// inbound lanes: reliable messages (acknowledged, retransmitted, fragmented
// up to 65,535 datagrams, delivered exactly once and in order), handshake
// messages (reliable, kept apart from session data), unreliable datagrams,
// and priority datagrams (unreliable payloads that begin with the byte 3).
//
//   auto channel = QuarnReliableChannel::make(udpConnection, sessionBudget, 8192, 16 << 20);
//   co_await channel->startAndAwaitReady();
//   co_await channel->sendHandshakeMessage(hello);        // handshake mode
//   auto reply = co_await channel->receiveHandshakeMessage(65536);
//   co_await channel->sendMessage(bytes);                 // leaves handshake mode
//   auto message = co_await channel->receiveMessage(1 << 20);
//   co_await channel->closeTransport();
//
// Every datagram starts with a QuarnReliablePacketHeader. The channel starts
// in handshake mode, where only reliable packets flagged hello are taken;
// the first sendMessage, receiveMessage or prepareUnreliableReceive moves it
// to data mode for good. Every sender numbers its reliable packets from 0,
// and the receiver expects 0 first; an acknowledgement sent before anything
// arrived names 0xFFFFFFFF ("nothing").
//
// Bounds: the unacknowledged table (the constructor's packet and byte
// limits; a sender waits for room), the reordering window (28,838 sequence
// numbers), reassembly (64 assemblies, 65,536 fragments, 64 MiB, 5 s without
// progress), ordered delivery (256 messages, 64 MiB) and the four lanes, each
// also charged to the session's retained-capacity budget. The receiver keeps
// and acknowledges a new reliable packet only while the reliable lane's
// messages (waiting for a gap, for reassembly or for the reader) leave room
// for it, and leaves it unacknowledged otherwise: a slow reader or loss
// thus holds the sender back through its window, and the packet comes again
// by retransmission. Messages beyond a gap leave room for the gap's own.
// While packets are left so, no assembly ages: the sender is still sending
// and the wait is the reader's, however long it takes.
// Exceeding a bound that the peer controls closes the channel with a
// QuarnConnectionFailure; saturated unreliable lanes drop their oldest
// payloads instead.
// Reliable packets of session data that arrive while the channel is still
// in handshake mode are kept aside, unacknowledged (at most 8 and 64 KiB,
// the handshake lane's limits, beyond which they are dropped for the peer to
// send again), and taken in order the moment it leaves that mode: a peer
// that left its own handshake mode first need not wait for a retransmission.
// The other way round, a packet sent while the peer could still be in
// handshake mode (it sent a hello, but neither session data nor an
// acknowledgement of any) is
// sent again at once when the peer shows that it has left, and meanwhile
// after 10 ms, 20 ms, 40 ms and so on until the retransmission timeout
// takes over: a peer that drops such packets in handshake mode and sends
// nothing of its own before it gets them gives no other sign.
// A failure that ends a running channel reaches its observation handler as
// `failed` with the text its readers get ("Connection failed: " and the
// channel's detail), before the connection is cancelled; the connection's
// own end is then not reported again.
// closeTransport() on a running channel sends the peer an acknowledgement
// flagged fin, and a channel that receives one closes ("UDP connection
// closed by the peer."), so both sides of a session learn of its end.
//
// Timing (round-trip estimate, retransmission, acknowledgement coalescing,
// reassembly age, pacing) runs on the monotonic clock given at creation.
// Only a packet sent once is timed: the acknowledgement of a retransmitted
// one can't say which copy it answers, and a packet that the receiver held
// back for room would time the reader instead of the path. A sweep that
// retransmits the oldest packet doubles the timeout instead, up to 1 s, so a
// lost fragment comes again well within the reassembly age however long a
// reader waited. A sweep resends at most 256 packets, oldest first, in order
// and paced as a large message's fragments are (16, then 2 ms), and no sweep
// resends while the last one's are still going out: after a stall the whole
// window is due at once, and a burst of it would overflow the path's buffers
// and lose the packet that the rest waits for.
// The channel is an actor: its state lives on its own strand, and every
// operation may be called from any task. Reads of the data and priority
// lanes take their payloads straight from the lanes' thread-safe buffers,
// without a call into the strand.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "Quarn/foundation/QuarnError.hpp"
#include "Quarn/peers/QuarnConnectionFailure.hpp"
#include "Quarn/reliable/QuarnReliablePacketHeader.hpp"
#include "Quarn/reliable/QuarnSerializedNetworkSendQueue.hpp"
#include "Quarn/reliable/QuarnSessionTransport.hpp"
#include "Quarn/session-records/QuarnBoundedIncomingDataBuffer.hpp"
#include "Quarn/session-records/QuarnIncomingByteSequence.hpp"
#include "Quarn/session-records/QuarnIncomingRetainedCapacityBudget.hpp"
#include "platform/concurrency/Clocks.hpp"
#include "platform/concurrency/OneShot.hpp"
#include "platform/concurrency/Runtime.hpp"
#include "platform/concurrency/Task.hpp"
#include "quarn-networking/QuarnNetworkConnection.hpp"

namespace quarn {

class QuarnReliableChannel final : public QuarnSessionTransport,
                                   public std::enable_shared_from_this<QuarnReliableChannel> {
 public:
  using Bytes = platform::foundation::Bytes;
  using Clock = platform::concurrency::SleepClock;

  // Fixed tunables of every channel (seconds where a duration).
  static constexpr int maxRetries = 5;
  static constexpr double ackCoalesceInterval = 0.02;
  /// Reliable packets after which an acknowledgement goes out at once rather
  /// than at the end of the coalescing interval: a sender keeps at most
  /// maxPendingDeliveryMessages messages out past the oldest unacknowledged
  /// one, so waiting out the interval would cap it at 256 messages per 20 ms.
  static constexpr std::int64_t ackEveryReliablePackets = 64;
  static constexpr double fragmentPruneInterval = 5.0;
  /// The retransmission timeout's ceiling from round-trip samples.
  static constexpr double maximumRetransmissionTimeout = 1.0;
  /// Backing off raises the timeout no higher than this (and never lowers
  /// it): a lost fragment is then sent again at least nine times before the
  /// receiver's assembly of its message reaches its age limit, so that one
  /// fragment lost again and again on a lossy link (eight times in a row is
  /// 1 in 10^8 at 10 % loss) does not end a channel whose peer is still
  /// sending.
  static constexpr double maximumBackedOffRetransmissionTimeout = 0.5;
  /// Packets that one sweep resends at most, oldest first.
  static constexpr std::size_t maxRetransmissionsPerSweep = 256;
  static constexpr double immediateAckIdleThreshold = 0.05;
  static constexpr double recentInboundTimeoutGrace = 20.0;
  static constexpr double absolutePendingAckTimeout = 30.0;
  static constexpr double retryTimerPeriod = 0.05;
  static constexpr double fragmentPacingPause = 0.002;
  static constexpr std::size_t fragmentPacingRun = 16;
  static constexpr std::int64_t maxPendingFragmentAssemblies = 64;
  static constexpr std::int64_t maxPendingFragmentBytes = 67'108'864;
  static constexpr std::int64_t maxPendingFragments = 65'536;
  static constexpr std::int64_t maxPendingDeliveryMessages = 256;
  static constexpr std::int64_t maxPendingDeliveryBytes = 67'108'864;
  static constexpr std::int32_t reorderingWindow = 28'838;
  static constexpr std::uint16_t maxHandshakeFragmentCount = 56;
  static constexpr std::uint16_t maxReliableFragmentCount = 28'582;
  static constexpr std::size_t maxUnreliablePayload = 65'535;
  static constexpr std::int64_t receiveDatagramLimit = 65'535;
  /// How long closeTransport() waits for reliable packets in flight to be acknowledged before the fin.
  static constexpr std::chrono::milliseconds closeLingerLimit{2'000};
  /// The acknowledgement of a receiver that has nothing yet.
  static constexpr std::uint32_t nothingReceived = 0xFFFFFFFF;
  /// Session-data packets kept aside in handshake mode: the handshake lane's limits.
  static constexpr std::int64_t maxHeldDataPackets = 8;
  static constexpr std::int64_t maxHeldDataBytes = 65'536;
  /// The first early resend of what the peer may have dropped in handshake mode; each next one waits twice as long.
  static constexpr double handshakeResendDelay = 0.01;

  /// What tests and diagnostics may read of the channel's state.
  struct StateSnapshot {
    std::uint32_t nextSequence = 0;
    std::uint32_t highestContiguousReceived = 0;
    std::size_t receivedBeyondContiguousCount = 0;
    bool hasReceivedFirstPacket = false;
    std::uint32_t nextDeliverySequence = 0;
    bool hasSetInitialDeliverySequence = false;
    bool routesReliablePacketsToHandshake = true;
    std::size_t pendingAckCount = 0;
    std::int64_t pendingAckByteCount = 0;
    std::size_t fragmentAssemblyCount = 0;
    std::int64_t pendingFragmentCount = 0;
    std::int64_t pendingFragmentByteCount = 0;
    std::size_t pendingDeliveryCount = 0;
    /// Session-data packets kept aside in handshake mode.
    std::size_t heldDataPacketCount = 0;
    /// Session-data packets dropped in handshake mode, beyond what may be kept.
    std::uint64_t handshakeModeDropCount = 0;
    /// The peer has shown that it left handshake mode.
    bool peerHasLeftHandshake = false;
    /// Resends of packets that the peer may have dropped in handshake mode.
    std::uint64_t handshakeResendCount = 0;
    std::uint64_t droppedUnreliableDeliveryPayloadCount = 0;
    double smoothedRTT = 0;
    double rttVariance = 0;
    double rto = 0;
    std::int64_t maxPendingReliablePackets = 0;
    std::int64_t maxPendingReliableBytes = 0;
    std::uint64_t retrySweepCount = 0;
    /// Acknowledgements and retransmissions handed to their sending tasks
    /// and not yet through the connection's send.
    std::size_t sendsInFlight = 0;
    bool isClosed = false;
    std::optional<QuarnConnectionFailure> terminalFailure;
  };

  /// Starts nothing. Limits below 2 become 1. A missing clock is the real
  /// continuous clock.
  [[nodiscard]] static std::shared_ptr<QuarnReliableChannel> make(
      std::shared_ptr<networking::QuarnNetworkConnection> connection,
      std::shared_ptr<QuarnIncomingRetainedCapacityBudget> retainedCapacityBudget,
      std::int64_t maximumPendingReliablePackets, std::int64_t maximumPendingReliableBytes,
      std::shared_ptr<Clock> clock = nullptr);
  ~QuarnReliableChannel() override;
  QuarnReliableChannel(const QuarnReliableChannel&) = delete;
  QuarnReliableChannel& operator=(const QuarnReliableChannel&) = delete;

  [[nodiscard]] QuarnSessionReceiveSemantics receiveSemantics() const override {
    return QuarnSessionReceiveSemantics::independentReliableAndUnreliable;
  }
  /// Starts the connection, then the receive loop and the retransmission timer.
  boost::asio::awaitable<void> startAndAwaitReady() override;
  /// Leaves handshake mode, then sends on the reliable lane. Throws
  /// protocolError "Reliable channel is closed." or, for more than 65,535
  /// fragments, "Message too large to fragment (N bytes)."; waits while the
  /// unacknowledged table is full.
  boost::asio::awaitable<void> sendMessage(Bytes data) override;
  boost::asio::awaitable<Bytes> receiveMessage(std::int64_t maxBytes) override;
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
  boost::asio::awaitable<Bytes> receivePriorityUnreliable(std::int64_t maxBytes) override;
  boost::asio::awaitable<void> prepareUnreliableReceive(std::int64_t maxBytes) override;
  boost::asio::awaitable<void> cancelPendingUnreliableSends() override;
  boost::asio::awaitable<void> closeTransport() override;
  boost::asio::awaitable<void> setObservationHandler(
      std::optional<QuarnSessionTransportObservationHandler> handler) override;

  /// The one terminal transition. No failure records "Reliable channel
  /// cancelled." unless a failure is already recorded; a second close does nothing.
  boost::asio::awaitable<void> close(std::optional<QuarnConnectionFailure> failure);

  [[nodiscard]] boost::asio::awaitable<StateSnapshot> stateSnapshot();

  /// Handles one datagram exactly as the receive loop does with what it
  /// reads from the connection (for transports that push datagrams, and for
  /// exercising the intake directly).
  boost::asio::awaitable<void> takeDatagram(Bytes datagram);
  /// takeDatagram for each, in order, in one turn on the strand.
  boost::asio::awaitable<void> takeDatagrams(std::vector<Bytes> datagrams);

  /// True when no acknowledgement went out yet or the last one is at least
  /// `idleThreshold` old.
  [[nodiscard]] static bool shouldSendImmediateReliableAck(std::optional<double> lastAckSentAt, double now,
                                                           double idleThreshold);
  /// The give-up rule: never before `maxRetries` retransmissions; then when
  /// the packet is `maximumPacketLifetime` old, when nothing was ever heard
  /// from the peer, or when the peer has been silent for `recentInboundGrace`.
  [[nodiscard]] static bool shouldFailPendingReliablePacket(std::int64_t retryCount, std::int64_t maxRetries,
                                                            double packetAge, std::optional<double> lastInboundPacketAge,
                                                            double recentInboundGrace, double maximumPacketLifetime);

 private:
  enum class ReliableSequenceDisposition { accepted, duplicate, windowExceeded };

  struct PendingPacket {
    Bytes packet;
    double firstSentAt = 0;
    double sentAt = 0;
    std::int64_t retryCount = 0;
    bool hasLoggedTimeoutDeferral = false;
    bool isHello = false;
    /// Sent while the peer could still be in handshake mode, which drops it.
    bool mayBeDroppedInHandshake = false;
    /// Sent again for that reason: its acknowledgement times no round trip.
    bool wasResentEarly = false;
  };
  /// A session-data packet that arrived in handshake mode.
  struct HeldPacket {
    QuarnReliablePacketHeader header;
    Bytes payload;
  };
  /// Hands the transport's observations to the handler. The channel's own
  /// failure, reported before it cancels the connection, is the last end
  /// (failed or cancelled) it hands on: the connection's that follows is not.
  struct ObservationGate {
    std::mutex lock;
    std::optional<QuarnSessionTransportObservationHandler> handler;
    bool hasEnded = false;
    void forward(const QuarnSessionTransportObservation& observation, bool isChannelsOwnEnd);
  };
  struct PendingMessage {
    Bytes payload;
    std::uint32_t sequenceSpan = 1;
  };
  struct FragmentKey {
    std::uint16_t streamID = 0;
    std::uint32_t firstSequence = 0;
    friend bool operator==(const FragmentKey&, const FragmentKey&) = default;
  };
  struct FragmentKeyHash {
    std::size_t operator()(const FragmentKey& key) const noexcept;
  };
  struct FragmentAssembly {
    std::uint16_t fragmentCount = 1;
    bool routeToHandshake = false;
    std::map<std::uint16_t, Bytes> fragments;
    std::int64_t byteCount = 0;
    /// When a fragment was last newly stored: the age limit counts from here.
    double lastProgressAt = 0;
  };
  /// Stand-in for a profile's ordered send queue: its open or closed state.
  struct ProfileSender {
    bool isClosed = false;
  };

  QuarnReliableChannel(std::shared_ptr<networking::QuarnNetworkConnection> connection,
                       std::shared_ptr<QuarnIncomingRetainedCapacityBudget> budget, std::int64_t maximumPendingPackets,
                       std::int64_t maximumPendingBytes, std::shared_ptr<Clock> clock);

  [[nodiscard]] double now() const;
  boost::asio::awaitable<void> sleepSeconds(double seconds);

  // Lifecycle (all on the strand).
  void leaveHandshakeMode();
  /// `keepDelivered`: messages already delivered to a lane stay readable before the end (a peer's fin).
  /// `cancelConnection` false: the caller cancels the connection itself (after a last send).
  void closeOnActor(std::optional<QuarnConnectionFailure> failure, bool keepDelivered = false,
                    bool cancelConnection = true);
  void closeWithReason(QuarnConnectionFailureReason reason, const std::string& detail);
  void closeForRetainedCapacityOverflow(const std::string& name);
  [[noreturn]] void throwEndOfStream() const;

  // Sending, acknowledgement and retransmission.
  boost::asio::awaitable<void> sendReliable(Bytes data, QuarnReliablePacketFlags extraFlags);
  /// Waits until a new message may start (waitForMessageRoom) and its first
  /// datagram fits the unacknowledged table, both on one turn of the strand.
  boost::asio::awaitable<void> waitForRoomToStart(std::size_t firstDatagramSize);
  /// Whether waitForRoomToStart would return at once (it is not needed then).
  [[nodiscard]] bool hasRoomToStart(std::size_t firstDatagramSize);
  /// Waits until the unacknowledged table has room for one datagram of
  /// `datagramSize` bytes; throws when the channel closes (or, when
  /// `cancellable`, when the calling task is cancelled).
  boost::asio::awaitable<void> waitForPacketRoom(std::size_t datagramSize, bool cancellable);
  /// The pause between runs of fragments, which the caller's cancellation does not cut short.
  boost::asio::awaitable<void> pacingPause();
  /// Registers and sends one datagram, with no wait: the caller made room.
  /// `key` is the unwrapped sequence number; the wire carries its low 32
  /// bits. Not `transmit`: registered only, for the retransmission timer.
  boost::asio::awaitable<void> sendOneReliableDatagram(std::uint64_t key, QuarnReliablePacketFlags flags,
                                                       std::uint16_t fragmentIndex, std::uint16_t fragmentCount,
                                                       platform::foundation::ByteView payload, bool transmit = true);
  [[nodiscard]] std::uint32_t currentAckBitmap() const;
  /// Messages from the oldest one not wholly acknowledged to the newest.
  std::size_t messagesInFlight();
  /// Waits until a new reliable message may start: the peer holds at most
  /// maxPendingDeliveryMessages messages that arrived beyond a gap, so no
  /// more than that are let out past the oldest unacknowledged one.
  boost::asio::awaitable<void> waitForMessageRoom();
  /// Publishes the current acknowledgement to acknowledgementSnapshot_.
  void publishAcknowledgement();
  std::optional<PendingPacket> removePendingPacket(std::uint32_t sequence);
  void processAcknowledgement(std::uint32_t ackSequence, std::uint32_t ackBitmap);
  void takeRTTSample(const PendingPacket& record, double at);
  void wakeWindowWaiters();
  void startRetryTimer();
  void retryExpiredPackets();
  void sendAckIfNeeded(double at);
  void scheduleCoalescedAck();
  void sendDetached(Bytes datagram);
  /// Sends one sweep's retransmissions in their order from one task of
  /// their own, paced as a large message's fragments are;
  /// `retransmitting_` holds while it runs.
  void sendRetransmissions(std::vector<Bytes> datagrams);
  /// A reliable or ack-only datagram carrying the current acknowledgement.
  [[nodiscard]] Bytes makeDatagram(QuarnReliablePacketFlags flags, std::uint32_t sequence, std::uint16_t fragmentIndex,
                                   std::uint16_t fragmentCount, platform::foundation::ByteView payload) const;
  /// The header's bytes followed by the payload.
  [[nodiscard]] static Bytes pack(const QuarnReliablePacketHeader& header, platform::foundation::ByteView payload);
  /// QuarnError::connectionFailed carrying the classified failure of `error`.
  [[nodiscard]] static QuarnError classifiedFailure(const std::exception_ptr& error);

  // Receiving and ordered delivery.
  static boost::asio::awaitable<void> runReceiveLoop(std::weak_ptr<QuarnReliableChannel> weak);
  void handleIncomingPacket(const Bytes& datagram);
  /// A reliable packet of session data, in data mode.
  void takeDataPacket(const QuarnReliablePacketHeader& header, Bytes payload, double at);
  /// Keeps a session-data packet that arrived in handshake mode, within the bounds, or drops it.
  void holdDataPacket(const QuarnReliablePacketHeader& header, Bytes payload);
  /// Takes the kept packets in sequence order (on leaving handshake mode).
  void takeHeldDataPackets();
  void releaseHeldDataPackets();
  /// The peer sent session data or acknowledged some: resend at once what it may have dropped.
  void notePeerLeftHandshake(double at);
  /// Resends the unacknowledged packets the peer may have dropped in
  /// handshake mode (those sent at least `minimumAge` ago); returns how many.
  std::size_t resendPacketsDroppedInHandshake(double at, double minimumAge);
  void scheduleHandshakeResend();
  /// A pending packet with the current acknowledgement written into it.
  [[nodiscard]] Bytes retransmissionCopy(const PendingPacket& record) const;
  void oweAcknowledgement(double at);
  ReliableSequenceDisposition acceptReliableSequence(std::uint32_t sequence);
  /// True for a reliable sequence number already taken (acknowledged again, not kept again).
  [[nodiscard]] bool isReliableDuplicate(std::uint32_t sequence) const;
  /// Whether a new data-mode reliable packet can be kept within the
  /// ordered-delivery and reassembly bounds, counting what the reader has
  /// not taken yet.
  [[nodiscard]] bool hasRoomToKeep(const QuarnReliablePacketHeader& header) const;
  void enqueueOrderedDelivery(std::uint32_t firstSequence, std::uint32_t sequenceSpan, Bytes payload);
  void flushOrderedDelivery();
  void deliverUnreliable(Bytes payload, QuarnBoundedIncomingDataBuffer& buffer, const char* lane);
  void noteUnreliableDeliveryDrops(const char* lane, std::size_t payloadBytes, std::int64_t count);
  boost::asio::awaitable<Bytes> receiveFromSequence(QuarnIncomingByteSequence& sequence, std::int64_t maxBytes,
                                                    const char* prefix);
  /// The next payload of a lane's buffer, off the strand; the end of the
  /// lane (or of the reader, which then ends the lane) throws the end of
  /// the stream, a payload over `maxBytes` the protocol error `prefix`
  /// "N > maxBytes".
  boost::asio::awaitable<Bytes> receiveFromBuffer(std::shared_ptr<QuarnBoundedIncomingDataBuffer> buffer,
                                                  std::int64_t maxBytes, const char* prefix);

  // Fragment reassembly.
  bool validateFragmentMetadata(const QuarnReliablePacketHeader& header, bool routeToHandshake);
  void handleFragment(const QuarnReliablePacketHeader& header, Bytes payload, bool routeToHandshake);
  void pruneExpiredFragments(double at);
  void releaseFragmentAssembly(const FragmentAssembly& assembly);

  // Unreliable sends.
  [[nodiscard]] Bytes makeUnreliableDatagram(platform::foundation::ByteView payload, std::uint32_t ackSequence,
                                             std::uint32_t ackBitmap) const;
  void submitQueued(Bytes datagram, QuarnQueuedUnreliableSendProfile profile,
                    const QuarnQueuedUnreliableSendOptions& options, QuarnQueuedUnreliableSendCompletion onComplete);
  ProfileSender& queuedUnreliableSender(QuarnQueuedUnreliableSendProfile profile);
  /// Drops pass through unchanged; send failures become connectionFailed.
  static QuarnQueuedUnreliableSendCompletion wrapCompletion(QuarnQueuedUnreliableSendCompletion onComplete);

  const std::shared_ptr<networking::QuarnNetworkConnection> connection_;
  const std::shared_ptr<Clock> clock_;
  platform::concurrency::Strand strand_;
  const std::shared_ptr<QuarnSerializedNetworkSendQueue> serializedUnreliableSender_;
  std::map<QuarnQueuedUnreliableSendProfile, ProfileSender> queuedUnreliableSenders_;
  platform::concurrency::Task<void> observationTask_;
  bool hasObservationTask_ = false;

  // Sending. Pending packets are keyed by a 64-bit sequence that does not
  // wrap; the wire carries its low 32 bits.
  std::uint64_t nextSequence_ = 0;
  std::map<std::uint64_t, PendingPacket> pendingAcks_;
  // The reliable messages not yet wholly acknowledged, oldest first, as
  // [first key, one past the last key), and one past the last key sent.
  std::deque<std::pair<std::uint64_t, std::uint64_t>> unacknowledgedMessages_;
  std::uint64_t sentKeyEnd_ = 0;
  std::int64_t pendingAckByteCount_ = 0;
  std::vector<platform::concurrency::OneShot<void>> windowWaiters_;
  platform::concurrency::Task<void> retryTimer_;
  platform::concurrency::Task<void> retransmissions_;
  bool hasRetryTimer_ = false;
  std::uint64_t retrySweepCount_ = 0;
  std::shared_ptr<std::atomic<std::size_t>> sendsInFlight_ = std::make_shared<std::atomic<std::size_t>>(0);
  std::shared_ptr<std::atomic<bool>> retransmitting_ = std::make_shared<std::atomic<bool>>(false);

  // Receiving.
  std::uint32_t highestContiguousReceived_ = nothingReceived;
  std::unordered_set<std::uint32_t> receivedBeyondContiguous_;
  // The acknowledgement (sequence in the high half, bitmap in the low half)
  // as the strand last published it, for unreliable sends built off the strand.
  std::atomic<std::uint64_t> acknowledgementSnapshot_{std::uint64_t{nothingReceived} << 32};
  bool hasReceivedFirstPacket_ = false;
  std::unordered_map<FragmentKey, FragmentAssembly, FragmentKeyHash> fragments_;
  std::int64_t pendingFragmentCount_ = 0;
  std::int64_t pendingFragmentByteCount_ = 0;
  std::shared_ptr<QuarnIncomingRetainedCapacityBudget> fragmentBudget_;
  bool needsAck_ = false;
  std::int64_t reliablePacketsSinceAck_ = 0;
  std::optional<double> lastInboundPacketAt_;
  /// When a reliable packet was last left unacknowledged for want of room.
  double lastRefusedForRoomAt_ = -1e300;
  std::optional<double> lastDedicatedAckSentAt_;
  std::shared_ptr<QuarnIncomingRetainedCapacityBudget> orderedDeliveryBudget_;
  std::shared_ptr<QuarnBoundedIncomingDataBuffer> deliveryBuffer_;
  std::shared_ptr<QuarnBoundedIncomingDataBuffer> handshakeDeliveryBuffer_;
  QuarnIncomingByteSequence handshakeDeliveryStream_;
  bool routesReliablePacketsToHandshake_ = true;
  // Set with the leave of handshake mode, for reads off the strand.
  std::atomic<bool> isInDataMode_{false};
  std::shared_ptr<QuarnBoundedIncomingDataBuffer> unreliableDeliveryBuffer_;
  std::shared_ptr<QuarnBoundedIncomingDataBuffer> priorityUnreliableDeliveryBuffer_;
  std::uint64_t droppedUnreliableDeliveryPayloadCount_ = 0;
  std::optional<double> lastUnreliableDeliveryDropLogAt_;
  std::uint32_t nextDeliverySequence_ = 0;
  bool hasSetInitialDeliverySequence_ = false;
  std::unordered_map<std::uint32_t, PendingMessage> pendingDelivery_;
  std::vector<HeldPacket> heldDataPackets_;
  std::int64_t heldDataBytes_ = 0;
  std::uint64_t handshakeModeDropCount_ = 0;
  std::shared_ptr<QuarnIncomingRetainedCapacityBudget> heldDataBudget_;
  /// The peer has sent a hello: until it shows it left handshake mode, it may drop session data.
  bool peerHasSentHello_ = false;
  bool peerHasLeftHandshake_ = false;
  platform::concurrency::Task<void> handshakeResendTask_;
  bool hasHandshakeResendTask_ = false;
  std::uint64_t handshakeResendGeneration_ = 0;
  double nextHandshakeResendDelay_ = handshakeResendDelay;
  std::uint64_t handshakeResendCount_ = 0;
  const std::shared_ptr<ObservationGate> observationGate_ = std::make_shared<ObservationGate>();

  double smoothedRTT_ = 0.2;
  double rttVariance_ = 0.1;
  double rto_ = 0.5;
  const std::int64_t maxPendingReliablePackets_;
  const std::int64_t maxPendingReliableBytes_;

  platform::concurrency::Task<void> receiveTask_;
  bool hasReceiveTask_ = false;
  platform::concurrency::Task<void> ackTask_;
  std::uint64_t ackTaskGeneration_ = 0;
  bool hasAckTask_ = false;
  // Written on the strand only; read also by unreliable sends off it.
  std::atomic<bool> isClosed_{false};
  std::optional<QuarnConnectionFailure> terminalFailure_;
};

}  // namespace quarn
