// State, lifecycle, sending, acknowledgement and retransmission of the
// reliable channel. Receiving and reassembly are in
// QuarnReliableChannelReceiving.cpp, unreliable sends in
// QuarnReliableChannelUnreliable.cpp.
#include "Quarn/reliable/QuarnReliableChannel.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "Quarn/foundation/QuarnError.hpp"
#include "Quarn/foundation/QuarnLogger.hpp"
#include "platform/concurrency/Actor.hpp"
#include "platform/concurrency/Cancellation.hpp"
#include "platform/foundation/Error.hpp"
#include "platform/foundation/Text.hpp"

namespace quarn {

namespace pc = platform::concurrency;
namespace pf = platform::foundation;
using boost::asio::awaitable;
using Bytes = pf::Bytes;

namespace {

constexpr const char* closedText = "Reliable channel is closed.";
constexpr const char* windowText = "Reliable UDP outbound acknowledgement window exceeded its capacity limit.";
constexpr std::uint64_t largestFragmentedMessage = 1174ull * 65'536ull;  // 76,939,264

// A lost fragment's tries, one backed-off timeout apart, must fit the
// receiver's reassembly limit many times over.
static_assert(QuarnReliableChannel::fragmentPruneInterval >=
              10 * QuarnReliableChannel::maximumBackedOffRetransmissionTimeout);

std::shared_ptr<QuarnIncomingRetainedCapacityBudget> makeBudget(
    std::int64_t bytes, std::int64_t payloads, const std::shared_ptr<QuarnIncomingRetainedCapacityBudget>& parent) {
  return std::make_shared<QuarnIncomingRetainedCapacityBudget>(std::max<std::int64_t>(bytes, 1),
                                                               std::max<std::int64_t>(payloads, 1), parent);
}

std::shared_ptr<QuarnBoundedIncomingDataBuffer> makeBoundedDeliveryBuffer(
    std::int64_t maximumBytes, std::int64_t maximumItems,
    const std::shared_ptr<QuarnIncomingRetainedCapacityBudget>& parentBudget) {
  maximumBytes = std::max<std::int64_t>(maximumBytes, 1);
  maximumItems = std::max<std::int64_t>(maximumItems, 1);
  return std::make_shared<QuarnBoundedIncomingDataBuffer>(maximumBytes, maximumItems,
                                                          makeBudget(maximumBytes, maximumItems, parentBudget));
}

void writeLE32(Bytes& bytes, std::size_t offset, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

std::size_t QuarnReliableChannel::FragmentKeyHash::operator()(const FragmentKey& key) const noexcept {
  return std::hash<std::uint64_t>()((static_cast<std::uint64_t>(key.streamID) << 32) | key.firstSequence);
}

std::shared_ptr<QuarnReliableChannel> QuarnReliableChannel::make(
    std::shared_ptr<networking::QuarnNetworkConnection> connection,
    std::shared_ptr<QuarnIncomingRetainedCapacityBudget> retainedCapacityBudget,
    std::int64_t maximumPendingReliablePackets, std::int64_t maximumPendingReliableBytes,
    std::shared_ptr<Clock> clock) {
  if (!clock) clock = pc::continuousSleepClock();
  return std::shared_ptr<QuarnReliableChannel>(
      new QuarnReliableChannel(std::move(connection), std::move(retainedCapacityBudget), maximumPendingReliablePackets,
                               maximumPendingReliableBytes, std::move(clock)));
}

QuarnReliableChannel::QuarnReliableChannel(std::shared_ptr<networking::QuarnNetworkConnection> connection,
                                           std::shared_ptr<QuarnIncomingRetainedCapacityBudget> budget,
                                           std::int64_t maximumPendingPackets, std::int64_t maximumPendingBytes,
                                           std::shared_ptr<Clock> clock)
    : connection_(std::move(connection)),
      clock_(std::move(clock)),
      // At home on its connection's loop: datagrams reach the channel without a thread hand-off.
      strand_(pc::makeStrand(connection_->homeExecutor())),
      serializedUnreliableSender_(QuarnSerializedNetworkSendQueue::make(connection_)),
      fragmentBudget_(makeBudget(maxPendingFragmentBytes, maxPendingFragmentAssemblies, budget)),
      orderedDeliveryBudget_(makeBudget(maxPendingDeliveryBytes, maxPendingDeliveryMessages, budget)),
      deliveryBuffer_(std::make_shared<QuarnBoundedIncomingDataBuffer>(
          maxPendingDeliveryBytes, maxPendingDeliveryMessages, orderedDeliveryBudget_)),
      handshakeDeliveryBuffer_(makeBoundedDeliveryBuffer(65'536, 8, budget)),
      handshakeDeliveryStream_(QuarnBoundedIncomingDataBuffer::makeSequence(handshakeDeliveryBuffer_)),
      unreliableDeliveryBuffer_(makeBoundedDeliveryBuffer(16'777'216, 4'096, budget)),
      priorityUnreliableDeliveryBuffer_(makeBoundedDeliveryBuffer(8'388'608, 4'096, budget)),
      heldDataBudget_(makeBudget(maxHeldDataBytes, maxHeldDataPackets, budget)),
      maxPendingReliablePackets_(maximumPendingPackets < 2 ? 1 : maximumPendingPackets),
      maxPendingReliableBytes_(maximumPendingBytes < 2 ? 1 : maximumPendingBytes) {}

QuarnReliableChannel::~QuarnReliableChannel() {
  retryTimer_.cancel();
  retransmissions_.cancel();
  receiveTask_.cancel();
  ackTask_.cancel();
  handshakeResendTask_.cancel();
  observationTask_.cancel();
  serializedUnreliableSender_->close();
  releaseHeldDataPackets();
  deliveryBuffer_->finish(true);
  handshakeDeliveryBuffer_->finish(true);
  unreliableDeliveryBuffer_->finish(true);
  priorityUnreliableDeliveryBuffer_->finish(true);
  for (auto& [key, assembly] : fragments_) releaseFragmentAssembly(assembly);
  for (auto& [sequence, message] : pendingDelivery_) {
    orderedDeliveryBudget_->release(static_cast<std::int64_t>(message.payload.size()), 1);
  }
}

double QuarnReliableChannel::now() const {
  return std::chrono::duration<double>(clock_->now().time_since_epoch()).count();
}

awaitable<void> QuarnReliableChannel::sleepSeconds(double seconds) {
  auto deadline = clock_->now() + std::chrono::duration_cast<pc::ContinuousClock::duration>(
                                      std::chrono::duration<double>(seconds));
  co_await clock_->sleepUntil(deadline);
}

bool QuarnReliableChannel::shouldSendImmediateReliableAck(std::optional<double> lastAckSentAt, double at,
                                                          double idleThreshold) {
  return !lastAckSentAt || at - *lastAckSentAt >= idleThreshold;
}

bool QuarnReliableChannel::shouldFailPendingReliablePacket(std::int64_t retryCount, std::int64_t maximumRetries,
                                                           double packetAge, std::optional<double> lastInboundPacketAge,
                                                           double recentInboundGrace, double maximumPacketLifetime) {
  if (retryCount < maximumRetries) return false;
  if (packetAge >= maximumPacketLifetime) return true;
  if (!lastInboundPacketAge) return true;
  return *lastInboundPacketAge >= recentInboundGrace;
}

// MARK: - Lifecycle

awaitable<void> QuarnReliableChannel::startAndAwaitReady() {
  auto self = shared_from_this();
  try {
    co_await connection_->start();
  } catch (...) {
    throw classifiedFailure(std::current_exception());
  }
  auto body = [self]() -> awaitable<void> {
    auto loop = [weak = std::weak_ptr<QuarnReliableChannel>(self)]() -> awaitable<void> {
      co_await runReceiveLoop(weak);
    };
    self->receiveTask_ = pc::Task<void>::spawn(self->strand_, std::move(loop));
    self->hasReceiveTask_ = true;
    self->startRetryTimer();
    co_return;
  };
  co_await pc::runOn(strand_, std::move(body));
}

void QuarnReliableChannel::leaveHandshakeMode() {
  if (!routesReliablePacketsToHandshake_) return;
  routesReliablePacketsToHandshake_ = false;
  isInDataMode_.store(true, std::memory_order_release);
  // Every sender numbers from 0, so the data lane starts right after what the
  // handshake used (at 0 when nothing has arrived yet).
  nextDeliverySequence_ = highestContiguousReceived_ + 1;
  hasSetInitialDeliverySequence_ = true;
  takeHeldDataPackets();
}

awaitable<void> QuarnReliableChannel::close(std::optional<QuarnConnectionFailure> failure) {
  auto self = shared_from_this();
  auto body = [self, failure = std::move(failure)]() -> awaitable<void> {
    self->closeOnActor(failure);
    co_return;
  };
  co_await pc::runOn(strand_, std::move(body));
}

void QuarnReliableChannel::closeWithReason(QuarnConnectionFailureReason reason, const std::string& detail) {
  closeOnActor(QuarnConnectionFailure(reason, std::nullopt, detail));
}

void QuarnReliableChannel::closeForRetainedCapacityOverflow(const std::string& name) {
  closeWithReason(QuarnConnectionFailureReason::other, "Reliable UDP " + name + " exceeded its retained-capacity limit.");
}

void QuarnReliableChannel::closeOnActor(std::optional<QuarnConnectionFailure> failure, bool keepDelivered,
                                        bool cancelConnection) {
  if (isClosed_) return;
  isClosed_ = true;
  for (auto& [profile, sender] : queuedUnreliableSenders_) sender.isClosed = true;
  serializedUnreliableSender_->close();
  if (failure) {
    terminalFailure_ = std::move(failure);
  } else if (!terminalFailure_) {
    terminalFailure_ = QuarnConnectionFailure(QuarnConnectionFailureReason::cancelled, std::nullopt,
                                              "Reliable channel cancelled.");
  }
  retryTimer_.cancel();
  hasRetryTimer_ = false;
  retransmissions_.cancel();
  receiveTask_.cancel();
  hasReceiveTask_ = false;
  ackTask_.cancel();
  hasAckTask_ = false;
  ++ackTaskGeneration_;
  handshakeResendTask_.cancel();
  hasHandshakeResendTask_ = false;
  ++handshakeResendGeneration_;
  releaseHeldDataPackets();
  pendingAcks_.clear();
  pendingAckByteCount_ = 0;
  unacknowledgedMessages_.clear();
  wakeWindowWaiters();
  for (auto& [key, assembly] : fragments_) releaseFragmentAssembly(assembly);
  fragments_.clear();
  pendingFragmentCount_ = 0;
  pendingFragmentByteCount_ = 0;
  for (auto& [sequence, message] : pendingDelivery_) {
    orderedDeliveryBudget_->release(static_cast<std::int64_t>(message.payload.size()), 1);
  }
  pendingDelivery_.clear();
  receivedBeyondContiguous_.clear();
  publishAcknowledgement();
  deliveryBuffer_->finish(!keepDelivered);
  handshakeDeliveryBuffer_->finish(!keepDelivered);
  unreliableDeliveryBuffer_->finish(!keepDelivered);
  priorityUnreliableDeliveryBuffer_->finish(!keepDelivered);
  // The channel's own failure ends the session with its text, before the
  // connection's cancellation (which it then outranks) can end it as
  // cancelled. A local close and a peer's fin, whose delivered messages are
  // still to be read, leave the end to the readers and the connection.
  if (failure && !keepDelivered) {
    observationGate_->forward(
        QuarnSessionTransportObservation::makeFailed(
            QuarnError::connectionFailed(std::make_exception_ptr(*terminalFailure_)).description()),
        true);
  }
  if (!cancelConnection) return;
  auto cancel = [connection = connection_]() -> awaitable<void> { co_await connection->cancel(); };
  pc::spawnDetached(pc::poolExecutor(), std::move(cancel));
}

awaitable<void> QuarnReliableChannel::closeTransport() {
  co_await cancelPendingUnreliableSends();
  auto self = shared_from_this();
  // Like a stream socket's close, give what was sent reliably a moment to be
  // acknowledged, so that the fin does not overtake it: a peer still in
  // handshake mode takes a data packet only from a retransmission. Real time,
  // whatever clock drives the channel, and bounded.
  const auto lingerUntil = pc::ContinuousClock::now() + closeLingerLimit;
  for (;;) {
    auto inFlight = [self]() -> awaitable<bool> {
      co_return self->hasReceiveTask_ && !self->isClosed_ && !self->pendingAcks_.empty();
    };
    const auto now = pc::ContinuousClock::now();
    if (now >= lingerUntil || !(co_await pc::runOn(strand_, std::move(inFlight)))) break;
    co_await pc::continuousSleepClock()->sleepUntil(std::min(lingerUntil, now + std::chrono::milliseconds(10)));
  }
  // A running channel that closes of its own accord tells the peer with one
  // acknowledgement flagged fin, so that the peer's side ends too instead of
  // waiting for traffic that never comes. A peer that ignores fin takes it
  // for a plain acknowledgement.
  auto body = [self]() -> awaitable<std::optional<Bytes>> {
    std::optional<Bytes> fin;
    if (self->hasReceiveTask_ && !self->isClosed_) {
      fin = self->makeDatagram(QuarnReliablePacketFlags::ackOnly | QuarnReliablePacketFlags::fin, 0, 0, 1, {});
    }
    self->serializedUnreliableSender_->close();
    self->observationTask_.cancel();
    self->hasObservationTask_ = false;
    self->closeOnActor(std::nullopt, false, !fin);
    co_return fin;
  };
  auto fin = co_await pc::runOn(strand_, std::move(body));
  if (fin) {
    try {
      co_await connection_->send(std::move(*fin));
    } catch (...) {
      // The peer then learns of the end from its own timeouts.
    }
  }
  co_await connection_->cancel();
}

awaitable<void> QuarnReliableChannel::setObservationHandler(std::optional<QuarnSessionTransportObservationHandler> handler) {
  auto self = shared_from_this();
  auto body = [self, handler = std::move(handler)]() mutable -> awaitable<void> {
    self->observationTask_.cancel();
    self->hasObservationTask_ = false;
    const bool hasHandler = handler && *handler;
    {
      std::lock_guard guard(self->observationGate_->lock);
      self->observationGate_->handler = std::move(handler);
    }
    if (!hasHandler) co_return;
    auto events = co_await self->connection_->makeEventStream();
    QuarnSessionTransportObservationHandler viaGate =
        [gate = self->observationGate_](const QuarnSessionTransportObservation& observation) {
          gate->forward(observation, false);
        };
    auto forward = [events = std::move(events), viaGate = std::move(viaGate)]() mutable -> awaitable<void> {
      auto relay = relayConnectionObservations(std::move(events), std::move(viaGate));
      co_await std::move(relay);
    };
    self->observationTask_ = pc::Task<void>::spawn(pc::poolExecutor(), std::move(forward));
    self->hasObservationTask_ = true;
  };
  co_await pc::runOn(strand_, std::move(body));
}

awaitable<QuarnReliableChannel::StateSnapshot> QuarnReliableChannel::stateSnapshot() {
  auto self = shared_from_this();
  auto body = [self]() -> awaitable<StateSnapshot> {
    StateSnapshot s;
    s.nextSequence = static_cast<std::uint32_t>(self->nextSequence_);
    s.highestContiguousReceived = self->highestContiguousReceived_;
    s.receivedBeyondContiguousCount = self->receivedBeyondContiguous_.size();
    s.hasReceivedFirstPacket = self->hasReceivedFirstPacket_;
    s.nextDeliverySequence = self->nextDeliverySequence_;
    s.hasSetInitialDeliverySequence = self->hasSetInitialDeliverySequence_;
    s.routesReliablePacketsToHandshake = self->routesReliablePacketsToHandshake_;
    s.pendingAckCount = self->pendingAcks_.size();
    s.pendingAckByteCount = self->pendingAckByteCount_;
    s.fragmentAssemblyCount = self->fragments_.size();
    s.pendingFragmentCount = self->pendingFragmentCount_;
    s.pendingFragmentByteCount = self->pendingFragmentByteCount_;
    s.pendingDeliveryCount = self->pendingDelivery_.size();
    s.heldDataPacketCount = self->heldDataPackets_.size();
    s.handshakeModeDropCount = self->handshakeModeDropCount_;
    s.peerHasLeftHandshake = self->peerHasLeftHandshake_;
    s.handshakeResendCount = self->handshakeResendCount_;
    s.droppedUnreliableDeliveryPayloadCount = self->droppedUnreliableDeliveryPayloadCount_;
    s.smoothedRTT = self->smoothedRTT_;
    s.rttVariance = self->rttVariance_;
    s.rto = self->rto_;
    s.maxPendingReliablePackets = self->maxPendingReliablePackets_;
    s.maxPendingReliableBytes = self->maxPendingReliableBytes_;
    s.retrySweepCount = self->retrySweepCount_;
    s.sendsInFlight = self->sendsInFlight_->load();
    s.isClosed = self->isClosed_;
    s.terminalFailure = self->terminalFailure_;
    co_return s;
  };
  co_return co_await pc::runOn(strand_, std::move(body));
}

// MARK: - Sending

awaitable<void> QuarnReliableChannel::sendMessage(Bytes data) {
  auto self = shared_from_this();
  auto body = [self, data = std::move(data)]() mutable -> awaitable<void> {
    self->leaveHandshakeMode();
    co_await self->sendReliable(std::move(data), QuarnReliablePacketFlags{});
  };
  co_await pc::runOn(strand_, std::move(body));
}

awaitable<void> QuarnReliableChannel::sendHandshakeMessage(Bytes data) {
  auto self = shared_from_this();
  auto body = [self, data = std::move(data)]() mutable -> awaitable<void> {
    co_await self->sendReliable(std::move(data), QuarnReliablePacketFlags::hello);
  };
  co_await pc::runOn(strand_, std::move(body));
}

awaitable<void> QuarnReliableChannel::sendReliable(Bytes data, QuarnReliablePacketFlags extraFlags) {
  if (isClosed_) throw QuarnError::protocolError(closedText);
  const std::size_t n = data.size();
  const pf::ByteView all(data);
  if (n + quarnReliableMaxFragmentPayload > largestFragmentedMessage && n > quarnReliableMaxFragmentPayload) {
    throw QuarnError::protocolError("Message too large to fragment (" + std::to_string(n) + " bytes).");
  }
  // Numbers are taken only once the window has room: a send cancelled while
  // it waits leaves no gap that the peer would wait at for ever.
  if (n <= quarnReliableMaxFragmentPayload) {
    if (!hasRoomToStart(quarnReliableHeaderSize + n)) co_await waitForRoomToStart(quarnReliableHeaderSize + n);
    const auto sequence = nextSequence_++;
    unacknowledgedMessages_.emplace_back(sequence, sequence + 1);
    co_await sendOneReliableDatagram(sequence, QuarnReliablePacketFlags::reliable | extraFlags, 0, 1, all);
    co_return;
  }
  const std::size_t count = (n + quarnReliableMaxFragmentPayload - 1) / quarnReliableMaxFragmentPayload;
  const auto flags = QuarnReliablePacketFlags::reliable | QuarnReliablePacketFlags::fragment | extraFlags;
  // The message owns one contiguous block of numbers, taken with its first
  // fragment's room. From then on its fragments go out whatever happens to
  // the calling task: a block left part-sent would stall the peer's ordered
  // delivery at its first missing number. Only the channel's end stops it.
  co_await waitForRoomToStart(quarnReliableHeaderSize + quarnReliableMaxFragmentPayload);
  const auto first = nextSequence_;
  nextSequence_ += count;
  unacknowledgedMessages_.emplace_back(first, first + count);
  // A failed send leaves its datagram pending for retransmission; the
  // remaining fragments are registered for the timer to send, and the
  // caller gets the first failure.
  std::exception_ptr failure;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t begin = i * quarnReliableMaxFragmentPayload;
    const std::size_t end = std::min(begin + quarnReliableMaxFragmentPayload, n);
    if (i > 0) co_await waitForPacketRoom(quarnReliableHeaderSize + (end - begin), false);
    try {
      co_await sendOneReliableDatagram(first + i, flags, static_cast<std::uint16_t>(i),
                                       static_cast<std::uint16_t>(count), all.subspan(begin, end - begin), !failure);
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure && (i + 1) % fragmentPacingRun == 0 && i + 1 < count) co_await pacingPause();
  }
  if (failure) std::rethrow_exception(failure);
}

bool QuarnReliableChannel::hasRoomToStart(std::size_t firstDatagramSize) {
  const auto size = static_cast<std::int64_t>(firstDatagramSize);
  return !isClosed_ && size <= maxPendingReliableBytes_ &&
         static_cast<std::int64_t>(pendingAcks_.size()) < maxPendingReliablePackets_ &&
         maxPendingReliableBytes_ - pendingAckByteCount_ >= size &&
         static_cast<std::int64_t>(messagesInFlight()) < maxPendingDeliveryMessages;
}

awaitable<void> QuarnReliableChannel::waitForRoomToStart(std::size_t firstDatagramSize) {
  for (;;) {
    co_await waitForMessageRoom();
    co_await waitForPacketRoom(firstDatagramSize, true);
    // Another message may have started while this one waited for packet room.
    if (static_cast<std::int64_t>(messagesInFlight()) < maxPendingDeliveryMessages) co_return;
  }
}

awaitable<void> QuarnReliableChannel::waitForPacketRoom(std::size_t datagramSize, bool cancellable) {
  const auto size = static_cast<std::int64_t>(datagramSize);
  for (;;) {
    // Wait for room rather than close: acknowledgements make room, and the
    // give-up rules close the channel if they never come.
    if (isClosed_) throw QuarnError::protocolError(closedText);
    if (size > maxPendingReliableBytes_) {
      closeWithReason(QuarnConnectionFailureReason::other, windowText);
      throw QuarnError::protocolError(windowText);
    }
    if (static_cast<std::int64_t>(pendingAcks_.size()) < maxPendingReliablePackets_ &&
        maxPendingReliableBytes_ - pendingAckByteCount_ >= size) {
      co_return;
    }
    pc::OneShot<void> room;
    windowWaiters_.push_back(room);
    if (cancellable) {
      auto onCancel = [room] { room.resumeThrowing(pf::CancellationError()); };
      co_await room.wait(std::move(onCancel));
    } else {
      co_await room.wait();
    }
  }
}

awaitable<void> QuarnReliableChannel::pacingPause() {
  // Not cut short by the caller's cancellation: the message's numbers are
  // already taken (see sendReliable).
  auto pause = [self = shared_from_this()]() -> awaitable<void> { co_await self->sleepSeconds(fragmentPacingPause); };
  co_await pc::Task<void>::spawn(strand_, std::move(pause)).value();
}

Bytes QuarnReliableChannel::makeDatagram(QuarnReliablePacketFlags flags, std::uint32_t sequence,
                                         std::uint16_t fragmentIndex, std::uint16_t fragmentCount,
                                         pf::ByteView payload) const {
  QuarnReliablePacketHeader header(flags, 0, sequence, highestContiguousReceived_, currentAckBitmap(), fragmentIndex,
                                   fragmentCount, static_cast<std::uint16_t>(payload.size()));
  return pack(header, payload);
}

Bytes QuarnReliableChannel::pack(const QuarnReliablePacketHeader& header, pf::ByteView payload) {
  Bytes datagram(quarnReliableHeaderSize + payload.size());
  header.serializeInto(datagram.data());
  std::copy(payload.begin(), payload.end(), datagram.begin() + quarnReliableHeaderSize);
  return datagram;
}

QuarnError QuarnReliableChannel::classifiedFailure(const std::exception_ptr& error) {
  return classifiedConnectionFailure(error);
}

awaitable<void> QuarnReliableChannel::sendOneReliableDatagram(std::uint64_t key, QuarnReliablePacketFlags flags,
                                                              std::uint16_t fragmentIndex, std::uint16_t fragmentCount,
                                                              pf::ByteView payload, bool transmit) {
  // The caller has made room (waitForPacketRoom) on this turn of the strand.
  const auto size = static_cast<std::int64_t>(quarnReliableHeaderSize + payload.size());
  const auto sequence = static_cast<std::uint32_t>(key);
  Bytes packet = makeDatagram(flags, sequence, fragmentIndex, fragmentCount, payload);
  const double at = now();
  const bool isHello = flags.contains(QuarnReliablePacketFlags::hello);
  const bool mayBeDropped = !isHello && peerHasSentHello_ && !peerHasLeftHandshake_;
  pendingAcks_[key] = PendingPacket{packet, at, at, 0, false, isHello, mayBeDropped, false};
  pendingAckByteCount_ += size;
  sentKeyEnd_ = std::max(sentKeyEnd_, key + 1);
  if (mayBeDropped) scheduleHandshakeResend();
  if (!transmit) co_return;
  try {
    co_await connection_->send(std::move(packet));
  } catch (...) {
    throw classifiedFailure(std::current_exception());
  }
}

std::size_t QuarnReliableChannel::messagesInFlight() {
  // Everything below the oldest unacknowledged key (or below what was sent,
  // when nothing is unacknowledged) has been acknowledged.
  const auto acknowledgedBelow = pendingAcks_.empty() ? sentKeyEnd_ : pendingAcks_.begin()->first;
  while (!unacknowledgedMessages_.empty() && unacknowledgedMessages_.front().second <= acknowledgedBelow) {
    unacknowledgedMessages_.pop_front();
  }
  return unacknowledgedMessages_.size();
}

awaitable<void> QuarnReliableChannel::waitForMessageRoom() {
  for (;;) {
    if (isClosed_) throw QuarnError::protocolError(closedText);
    if (static_cast<std::int64_t>(messagesInFlight()) < maxPendingDeliveryMessages) co_return;
    pc::OneShot<void> room;
    windowWaiters_.push_back(room);
    auto onCancel = [room] { room.resumeThrowing(pf::CancellationError()); };
    co_await room.wait(std::move(onCancel));
  }
}

void QuarnReliableChannel::wakeWindowWaiters() {
  auto waiters = std::move(windowWaiters_);
  windowWaiters_.clear();
  for (auto& waiter : waiters) waiter.resume();
}

void QuarnReliableChannel::publishAcknowledgement() {
  acknowledgementSnapshot_.store(std::uint64_t{highestContiguousReceived_} << 32 | currentAckBitmap(),
                                 std::memory_order_relaxed);
}

std::uint32_t QuarnReliableChannel::currentAckBitmap() const {
  if (receivedBeyondContiguous_.empty()) return 0;
  std::uint32_t bitmap = 0;
  for (std::uint32_t d = 1; d <= 32; ++d) {
    if (receivedBeyondContiguous_.contains(highestContiguousReceived_ + d)) bitmap |= 1u << (d - 1);
  }
  return bitmap;
}

std::optional<QuarnReliableChannel::PendingPacket> QuarnReliableChannel::removePendingPacket(std::uint32_t sequence) {
  if (pendingAcks_.empty()) return std::nullopt;
  // Pending keys lie just below nextSequence_; map the wire value onto them.
  const auto difference = static_cast<std::int32_t>(sequence - static_cast<std::uint32_t>(nextSequence_));
  const auto key = static_cast<std::int64_t>(nextSequence_) + difference;
  if (key < 0) return std::nullopt;
  auto found = pendingAcks_.find(static_cast<std::uint64_t>(key));
  if (found == pendingAcks_.end()) return std::nullopt;
  auto record = std::move(found->second);
  pendingAcks_.erase(found);
  pendingAckByteCount_ = std::max<std::int64_t>(pendingAckByteCount_ - static_cast<std::int64_t>(record.packet.size()), 0);
  return record;
}

void QuarnReliableChannel::takeRTTSample(const PendingPacket& record, double at) {
  if (record.retryCount > 0 || record.wasResentEarly) return;
  const double elapsed = at - record.sentAt;
  if (!(elapsed > 0)) return;
  smoothedRTT_ = 0.875 * smoothedRTT_ + 0.125 * elapsed;
  rttVariance_ = 0.75 * rttVariance_ + 0.25 * std::fabs(elapsed - smoothedRTT_);
  rto_ = std::clamp(smoothedRTT_ + 4 * rttVariance_, 0.1, maximumRetransmissionTimeout);
}

void QuarnReliableChannel::processAcknowledgement(std::uint32_t ackSequence, std::uint32_t ackBitmap) {
  if (pendingAcks_.empty()) return;
  const auto before = pendingAcks_.size();
  // Session data acknowledged: the peer has left its handshake mode.
  bool acknowledgesData = false;
  if (auto record = removePendingPacket(ackSequence)) acknowledgesData = !record->isHello;
  for (std::uint32_t i = 0; i < 32; ++i) {
    if ((ackBitmap & (1u << i)) == 0) continue;
    if (auto record = removePendingPacket(ackSequence + 1 + i)) {
      takeRTTSample(*record, now());
      acknowledgesData = acknowledgesData || !record->isHello;
    }
  }
  // Everything not after ackSequence: keys within 2^31 at or below it.
  const auto difference = static_cast<std::int32_t>(ackSequence - static_cast<std::uint32_t>(nextSequence_));
  const auto ackKey = static_cast<std::int64_t>(nextSequence_) + difference;
  if (ackKey >= 0) {
    const std::int64_t lowest = std::max<std::int64_t>(ackKey - 0x7FFFFFFF, 0);
    auto it = pendingAcks_.lower_bound(static_cast<std::uint64_t>(lowest));
    while (it != pendingAcks_.end() && it->first <= static_cast<std::uint64_t>(ackKey)) {
      takeRTTSample(it->second, now());
      acknowledgesData = acknowledgesData || !it->second.isHello;
      pendingAckByteCount_ =
          std::max<std::int64_t>(pendingAckByteCount_ - static_cast<std::int64_t>(it->second.packet.size()), 0);
      it = pendingAcks_.erase(it);
    }
  }
  if (pendingAcks_.size() != before) wakeWindowWaiters();
  if (acknowledgesData) notePeerLeftHandshake(now());
}

void QuarnReliableChannel::notePeerLeftHandshake(double at) {
  if (peerHasLeftHandshake_) return;
  peerHasLeftHandshake_ = true;
  if (hasHandshakeResendTask_) {
    handshakeResendTask_.cancel();
    hasHandshakeResendTask_ = false;
    ++handshakeResendGeneration_;
  }
  (void)resendPacketsDroppedInHandshake(at, 0);
  for (auto& [key, record] : pendingAcks_) record.mayBeDroppedInHandshake = false;
}

std::size_t QuarnReliableChannel::resendPacketsDroppedInHandshake(double at, double minimumAge) {
  std::vector<Bytes> resend;
  for (auto& [key, record] : pendingAcks_) {
    if (!record.mayBeDroppedInHandshake || at - record.sentAt < minimumAge) continue;
    if (retransmitting_->load() || resend.size() == maxRetransmissionsPerSweep) {
      // Due at the next sweep, after the burst on its way.
      record.sentAt = std::numeric_limits<double>::lowest();
      continue;
    }
    record.sentAt = at;
    record.wasResentEarly = true;
    resend.push_back(retransmissionCopy(record));
  }
  const auto count = resend.size();
  handshakeResendCount_ += count;
  sendRetransmissions(std::move(resend));
  return count;
}

void QuarnReliableChannel::scheduleHandshakeResend() {
  if (hasHandshakeResendTask_ || peerHasLeftHandshake_ || isClosed_) return;
  // The normal timeout takes over once the next wait would reach it.
  if (nextHandshakeResendDelay_ >= rto_) return;
  hasHandshakeResendTask_ = true;
  const auto generation = ++handshakeResendGeneration_;
  const double delay = nextHandshakeResendDelay_;
  nextHandshakeResendDelay_ *= 2;
  auto body = [weak = weak_from_this(), clock = clock_, generation, delay]() -> awaitable<void> {
    try {
      co_await clock->sleepUntil(clock->now() + std::chrono::duration_cast<pc::ContinuousClock::duration>(
                                                    std::chrono::duration<double>(delay)));
    } catch (const pf::CancellationError&) {
      co_return;
    }
    auto self = weak.lock();
    if (!self || !self->hasHandshakeResendTask_ || self->handshakeResendGeneration_ != generation) co_return;
    self->hasHandshakeResendTask_ = false;
    if (self->isClosed_ || self->peerHasLeftHandshake_) co_return;
    // Those sent since the wait began wait for the next round (with a
    // margin for the clock's rounding to seconds as double).
    (void)self->resendPacketsDroppedInHandshake(self->now(), delay - 1e-6);
    const bool anyLeft = std::any_of(self->pendingAcks_.begin(), self->pendingAcks_.end(),
                                     [](const auto& entry) { return entry.second.mayBeDroppedInHandshake; });
    if (anyLeft) self->scheduleHandshakeResend();
  };
  handshakeResendTask_ = pc::Task<void>::spawn(strand_, std::move(body));
}

Bytes QuarnReliableChannel::retransmissionCopy(const PendingPacket& record) const {
  Bytes copy = record.packet;
  writeLE32(copy, QuarnReliablePacketHeader::ackSequenceOffset, highestContiguousReceived_);
  writeLE32(copy, QuarnReliablePacketHeader::ackBitmapOffset, currentAckBitmap());
  return copy;
}

void QuarnReliableChannel::ObservationGate::forward(const QuarnSessionTransportObservation& observation,
                                                    bool isChannelsOwnEnd) {
  std::optional<QuarnSessionTransportObservationHandler> current;
  {
    std::lock_guard guard(lock);
    if (observation.kind() != QuarnSessionTransportObservation::Case::path && hasEnded) return;
    if (isChannelsOwnEnd) hasEnded = true;
    current = handler;
  }
  if (current && *current) (*current)(observation);
}

void QuarnReliableChannel::sendDetached(Bytes datagram) {
  sendsInFlight_->fetch_add(1);
  auto send = [connection = connection_, inFlight = sendsInFlight_,
               datagram = std::move(datagram)]() mutable -> awaitable<void> {
    try {
      co_await connection->send(std::move(datagram));
    } catch (...) {
    }
    inFlight->fetch_sub(1);
  };
  pc::spawnDetached(pc::poolExecutor(), std::move(send));
}

void QuarnReliableChannel::sendRetransmissions(std::vector<Bytes> datagrams) {
  if (datagrams.empty()) return;
  retransmitting_->store(true);
  sendsInFlight_->fetch_add(1);
  auto send = [connection = connection_, clock = clock_, inFlight = sendsInFlight_, retransmitting = retransmitting_,
               datagrams = std::move(datagrams)]() mutable -> awaitable<void> {
    const auto pause =
        std::chrono::duration_cast<pc::ContinuousClock::duration>(std::chrono::duration<double>(fragmentPacingPause));
    try {
      for (std::size_t i = 0; i < datagrams.size(); ++i) {
        try {
          co_await connection->send(std::move(datagrams[i]));
        } catch (const pf::CancellationError&) {
          throw;
        } catch (...) {
        }
        if ((i + 1) % fragmentPacingRun != 0 || i + 1 == datagrams.size()) continue;
        // Nothing is on its way during a pause.
        inFlight->fetch_sub(1);
        try {
          co_await clock->sleepUntil(clock->now() + pause);
        } catch (...) {
          inFlight->fetch_add(1);
          throw;
        }
        inFlight->fetch_add(1);
      }
    } catch (...) {
    }
    retransmitting->store(false);
    inFlight->fetch_sub(1);
  };
  // Held so that closing the channel ends a burst in one of its pauses.
  retransmissions_ = pc::Task<void>::spawn(pc::poolExecutor(), std::move(send));
}

void QuarnReliableChannel::sendAckIfNeeded(double at) {
  if (hasAckTask_) {
    ackTask_.cancel();
    hasAckTask_ = false;
    ++ackTaskGeneration_;
  }
  if (!needsAck_) return;
  needsAck_ = false;
  reliablePacketsSinceAck_ = 0;
  lastDedicatedAckSentAt_ = at;
  sendDetached(makeDatagram(QuarnReliablePacketFlags::ackOnly, 0, 0, 1, {}));
}

void QuarnReliableChannel::scheduleCoalescedAck() {
  if (hasAckTask_) return;
  hasAckTask_ = true;
  const auto generation = ++ackTaskGeneration_;
  auto body = [weak = weak_from_this(), clock = clock_, generation]() -> awaitable<void> {
    try {
      auto deadline = clock->now() + std::chrono::duration_cast<pc::ContinuousClock::duration>(
                                         std::chrono::duration<double>(ackCoalesceInterval));
      co_await clock->sleepUntil(deadline);
    } catch (const pf::CancellationError&) {
      co_return;
    }
    auto self = weak.lock();
    if (!self || !self->hasAckTask_ || self->ackTaskGeneration_ != generation) co_return;
    self->hasAckTask_ = false;
    self->sendAckIfNeeded(self->now());
  };
  ackTask_ = pc::Task<void>::spawn(strand_, std::move(body));
}

void QuarnReliableChannel::startRetryTimer() {
  // A second start replaces the timer without stopping the first one's task.
  // The first sweep is one period after the start, however late the task
  // gets a thread.
  const auto period =
      std::chrono::duration_cast<pc::ContinuousClock::duration>(std::chrono::duration<double>(retryTimerPeriod));
  auto body = [weak = weak_from_this(), clock = clock_, period, next = clock_->now() + period]() mutable -> awaitable<void> {
    for (;;) {
      try {
        co_await clock->sleepUntil(next);
      } catch (const pf::CancellationError&) {
        co_return;
      }
      next = std::max(next + period, clock->now());
      auto self = weak.lock();
      if (!self) co_return;
      bool cancelled = co_await pc::isCancelled();
      if (cancelled) co_return;
      auto sweep = [self]() -> awaitable<void> {
        self->retryExpiredPackets();
        co_return;
      };
      co_await pc::runOn(self->strand_, std::move(sweep));
    }
  };
  retryTimer_ = pc::Task<void>::spawn(pc::poolExecutor(), std::move(body));
  hasRetryTimer_ = true;
}

void QuarnReliableChannel::retryExpiredPackets() {
  ++retrySweepCount_;
  if (isClosed_) return;
  const double at = now();
  if (needsAck_) sendAckIfNeeded(at);
  // One paced burst of retransmissions at a time; what is due meanwhile
  // waits for the sweep after it.
  if (retransmitting_->load()) {
    pruneExpiredFragments(at);
    return;
  }
  bool giveUp = false;
  bool resentOldest = false;
  std::vector<Bytes> resend;
  for (auto& [key, record] : pendingAcks_) {
    if (at - record.sentAt < rto_) continue;
    if (resend.size() == maxRetransmissionsPerSweep) break;
    if (record.retryCount >= maxRetries) {
      const double packetAge = at - record.firstSentAt;
      std::optional<double> inboundAge;
      if (lastInboundPacketAt_) inboundAge = at - *lastInboundPacketAt_;
      if (shouldFailPendingReliablePacket(record.retryCount, maxRetries, packetAge, inboundAge,
                                          recentInboundTimeoutGrace, absolutePendingAckTimeout)) {
        giveUp = true;
        break;
      }
      if (!record.hasLoggedTimeoutDeferral) {
        const auto sequence = static_cast<std::uint32_t>(key);
        const auto packetAgeMs = std::llround(packetAge * 1000);
        const auto inboundAgeMs = std::llround(inboundAge.value_or(0) * 1000);
        QuarnLogger::transport([&] {
          return "Deferring reliable UDP timeout for seq " + std::to_string(sequence) +
                 " packetAgeMs=" + std::to_string(packetAgeMs) + " lastInboundAgeMs=" + std::to_string(inboundAgeMs);
        });
        record.hasLoggedTimeoutDeferral = true;
      }
    }
    record.sentAt = at;
    record.retryCount += 1;
    resend.push_back(retransmissionCopy(record));
    if (key == pendingAcks_.begin()->first) resentOldest = true;
  }
  if (!giveUp) sendRetransmissions(std::move(resend));
  // The oldest packet timing out is the timer's expiry: back off.
  if (resentOldest) rto_ = std::max(rto_, std::min(rto_ * 2, maximumBackedOffRetransmissionTimeout));
  if (giveUp) {
    QuarnConnectionFailure failure(QuarnConnectionFailureReason::timedOut, std::nullopt,
                                   "Reliable UDP transport timed out awaiting acknowledgement.");
    terminalFailure_ = failure;
    closeOnActor(failure);
  }
  pruneExpiredFragments(at);
}

}  // namespace quarn
