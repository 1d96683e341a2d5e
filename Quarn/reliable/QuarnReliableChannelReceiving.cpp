// Intake, receive-side sequencing, ordered delivery, the receive operations
// and fragment reassembly of the reliable channel.
#include <algorithm>

#include "Quarn/foundation/QuarnError.hpp"
#include "Quarn/foundation/QuarnLogger.hpp"
#include "Quarn/reliable/QuarnReliableChannel.hpp"
#include "platform/concurrency/Actor.hpp"
#include "platform/concurrency/Cancellation.hpp"

namespace quarn {

namespace pc = platform::concurrency;
namespace pf = platform::foundation;
using boost::asio::awaitable;
using Bytes = pf::Bytes;

namespace {

constexpr std::uint8_t priorityInputFrameKind = 3;
/// Held back from the half of the ordered-delivery bytes that messages beyond a gap may use.
constexpr std::int64_t outOfOrderByteReserve = 65'536;

QuarnError connectionFailedError(const QuarnConnectionFailure& failure) {
  return QuarnError::connectionFailed(std::make_exception_ptr(failure));
}

}  // namespace

// MARK: - Receive loop and intake

awaitable<void> QuarnReliableChannel::runReceiveLoop(std::weak_ptr<QuarnReliableChannel> weak) {
  auto self = weak.lock();
  if (!self) co_return;
  for (;;) {
    bool cancelled = co_await pc::isCancelled();
    if (cancelled) co_return;
    std::optional<Bytes> datagram;
    std::exception_ptr failure;
    try {
      datagram = co_await self->connection_->receive(receiveDatagramLimit);
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure && datagram) {
      self->handleIncomingPacket(*datagram);
      continue;
    }
    cancelled = co_await pc::isCancelled();
    if (cancelled) co_return;
    if (failure) {
      self->closeOnActor(QuarnConnectionFailure::classify(failure));
    } else {
      self->closeWithReason(QuarnConnectionFailureReason::closed, "UDP connection closed.");
    }
    co_return;
  }
}

awaitable<void> QuarnReliableChannel::takeDatagram(Bytes datagram) {
  std::vector<Bytes> one;
  one.push_back(std::move(datagram));
  co_await takeDatagrams(std::move(one));
}

awaitable<void> QuarnReliableChannel::takeDatagrams(std::vector<Bytes> datagrams) {
  auto self = shared_from_this();
  auto body = [self, datagrams = std::move(datagrams)]() -> awaitable<void> {
    for (const auto& datagram : datagrams) self->handleIncomingPacket(datagram);
    co_return;
  };
  co_await pc::runOn(strand_, std::move(body));
}

void QuarnReliableChannel::oweAcknowledgement(double at) {
  needsAck_ = true;
  if (++reliablePacketsSinceAck_ >= ackEveryReliablePackets ||
      shouldSendImmediateReliableAck(lastDedicatedAckSentAt_, at, immediateAckIdleThreshold)) {
    sendAckIfNeeded(at);
  } else {
    scheduleCoalescedAck();
  }
}

void QuarnReliableChannel::handleIncomingPacket(const Bytes& datagram) {
  if (isClosed_) return;
  auto header = QuarnReliablePacketHeader::deserialize(datagram);
  if (!header) return;
  const double at = now();
  lastInboundPacketAt_ = at;
  const bool isAckOnly = header->flags.contains(QuarnReliablePacketFlags::ackOnly);
  if (hasReceivedFirstPacket_ || isAckOnly) processAcknowledgement(header->ackSequence, header->ackBitmap);
  if (isAckOnly) {
    if (header->flags.contains(QuarnReliablePacketFlags::fin)) {
      // Like the end of a byte stream: what was delivered is still read first.
      closeOnActor(QuarnConnectionFailure(QuarnConnectionFailureReason::closed, std::nullopt,
                                          "UDP connection closed by the peer."),
                   true);
    }
    return;
  }
  if (datagram.size() < quarnReliableHeaderSize + header->payloadLength) return;
  Bytes payload(datagram.begin() + quarnReliableHeaderSize,
                datagram.begin() + quarnReliableHeaderSize + header->payloadLength);
  const bool isReliable = header->flags.contains(QuarnReliablePacketFlags::reliable);
  const bool isHello = header->flags.contains(QuarnReliablePacketFlags::hello);
  const bool isFragment = header->flags.contains(QuarnReliablePacketFlags::fragment);

  if (!isReliable) {
    if (routesReliablePacketsToHandshake_) return;
    if (!payload.empty() && payload.front() == priorityInputFrameKind) {
      deliverUnreliable(std::move(payload), *priorityUnreliableDeliveryBuffer_, "priority unreliable");
    } else {
      deliverUnreliable(std::move(payload), *unreliableDeliveryBuffer_, "unreliable");
    }
    return;
  }

  // Session data: the peer has left its handshake mode.
  if (isHello) {
    peerHasSentHello_ = true;
  } else {
    notePeerLeftHandshake(at);
  }
  if (!routesReliablePacketsToHandshake_) {
    if (isHello) {
      // A retransmitted hello whose acknowledgement was lost is acknowledged
      // again and dropped; only a new one ends the session.
      auto disposition = acceptReliableSequence(header->sequence);
      if (disposition == ReliableSequenceDisposition::windowExceeded) return;
      if (disposition == ReliableSequenceDisposition::duplicate) {
        oweAcknowledgement(at);
        return;
      }
      closeWithReason(QuarnConnectionFailureReason::other,
                      "Reliable UDP received a handshake packet after authentication completed.");
      return;
    }
    takeDataPacket(*header, std::move(payload), at);
    return;
  }

  if (!isHello) {
    holdDataPacket(*header, std::move(payload));
    return;
  }
  if (isFragment && !validateFragmentMetadata(*header, true)) return;
  auto disposition = acceptReliableSequence(header->sequence);
  if (disposition == ReliableSequenceDisposition::windowExceeded) return;
  oweAcknowledgement(at);
  if (disposition != ReliableSequenceDisposition::accepted) return;
  if (isFragment) {
    handleFragment(*header, std::move(payload), true);
    return;
  }
  if (handshakeDeliveryBuffer_->append(std::move(payload)) == QuarnBoundedIncomingDataBuffer::AppendResult::overflow) {
    closeForRetainedCapacityOverflow("handshake delivery queue");
  }
}

void QuarnReliableChannel::takeDataPacket(const QuarnReliablePacketHeader& header, Bytes payload, double at) {
  const bool isFragment = header.flags.contains(QuarnReliablePacketFlags::fragment);
  if (isFragment && !validateFragmentMetadata(header, false)) return;
  // What the reader has not taken yet holds the sender back: a new packet
  // with no room to keep it is left unacknowledged, and the sender's
  // window stays full until a retransmission finds room.
  if (!isReliableDuplicate(header.sequence) && !hasRoomToKeep(header)) {
    lastRefusedForRoomAt_ = at;
    return;
  }
  auto disposition = acceptReliableSequence(header.sequence);
  if (disposition == ReliableSequenceDisposition::windowExceeded) return;
  oweAcknowledgement(at);
  if (disposition != ReliableSequenceDisposition::accepted) return;
  if (isFragment) {
    handleFragment(header, std::move(payload), false);
  } else {
    enqueueOrderedDelivery(header.sequence, 1, std::move(payload));
  }
}

void QuarnReliableChannel::holdDataPacket(const QuarnReliablePacketHeader& header, Bytes payload) {
  // Neither acknowledged nor numbered yet: taken as if it arrived just after
  // the channel left handshake mode, or, beyond the bounds, dropped for the
  // peer to send again.
  for (const auto& held : heldDataPackets_) {
    if (held.header.sequence == header.sequence) return;
  }
  const auto size = static_cast<std::int64_t>(payload.size());
  if (static_cast<std::int64_t>(heldDataPackets_.size()) >= maxHeldDataPackets ||
      heldDataBytes_ + size > maxHeldDataBytes || !heldDataBudget_->tryReserve(size, 1)) {
    ++handshakeModeDropCount_;
    return;
  }
  heldDataBytes_ += size;
  heldDataPackets_.push_back(HeldPacket{header, std::move(payload)});
}

void QuarnReliableChannel::takeHeldDataPackets() {
  if (heldDataPackets_.empty()) return;
  auto held = std::move(heldDataPackets_);
  heldDataPackets_.clear();
  heldDataBudget_->release(heldDataBytes_, static_cast<std::int64_t>(held.size()));
  heldDataBytes_ = 0;
  // In sequence order from the first number after the handshake's.
  const std::uint32_t start = highestContiguousReceived_ + 1;
  std::stable_sort(held.begin(), held.end(), [start](const HeldPacket& a, const HeldPacket& b) {
    return a.header.sequence - start < b.header.sequence - start;
  });
  const double at = now();
  for (auto& packet : held) {
    if (isClosed_) return;
    takeDataPacket(packet.header, std::move(packet.payload), at);
  }
}

void QuarnReliableChannel::releaseHeldDataPackets() {
  if (heldDataPackets_.empty()) return;
  heldDataBudget_->release(heldDataBytes_, static_cast<std::int64_t>(heldDataPackets_.size()));
  heldDataPackets_.clear();
  heldDataBytes_ = 0;
}

QuarnReliableChannel::ReliableSequenceDisposition QuarnReliableChannel::acceptReliableSequence(std::uint32_t sequence) {
  // The contiguous point starts at "nothing" (0xFFFFFFFF): sequence 0 is
  // expected first, so a lost or late first packet leaves a gap that the
  // acknowledgement shows instead of being skipped.
  hasReceivedFirstPacket_ = true;
  const auto d = static_cast<std::int32_t>(sequence - highestContiguousReceived_);
  if (d <= 0) return ReliableSequenceDisposition::duplicate;
  if (d == 1) {
    highestContiguousReceived_ = sequence;
    while (!receivedBeyondContiguous_.empty() && receivedBeyondContiguous_.erase(highestContiguousReceived_ + 1) == 1) {
      highestContiguousReceived_ += 1;
    }
    publishAcknowledgement();
    return ReliableSequenceDisposition::accepted;
  }
  if (d > reorderingWindow) {
    closeWithReason(QuarnConnectionFailureReason::other,
                    "Reliable UDP receive sequence exceeded the bounded reordering window.");
    return ReliableSequenceDisposition::windowExceeded;
  }
  if (!receivedBeyondContiguous_.insert(sequence).second) return ReliableSequenceDisposition::duplicate;
  if (d <= 32) publishAcknowledgement();  // the bitmap shows the 32 sequences after the contiguous point
  return ReliableSequenceDisposition::accepted;
}

bool QuarnReliableChannel::isReliableDuplicate(std::uint32_t sequence) const {
  if (!hasReceivedFirstPacket_) return false;
  return static_cast<std::int32_t>(sequence - highestContiguousReceived_) <= 0 ||
         receivedBeyondContiguous_.contains(sequence);
}

bool QuarnReliableChannel::hasRoomToKeep(const QuarnReliablePacketHeader& header) const {
  const bool isFragment = header.flags.contains(QuarnReliablePacketFlags::fragment);
  const std::uint32_t firstSequence = isFragment ? header.sequence - header.fragmentIndex : header.sequence;
  const bool startsAssembly = isFragment && !fragments_.contains(FragmentKey{header.streamID, firstSequence});
  // Held for the reliable lane: messages waiting for a gap or for the reader
  // (the ordered-delivery budget) and those still being reassembled.
  std::int64_t messages = orderedDeliveryBudget_->retainedPayloadCount();
  for (const auto& [key, assembly] : fragments_) {
    if (!assembly.routeToHandshake) ++messages;
  }
  if (!isFragment || startsAssembly) ++messages;
  const std::int64_t bytes = orderedDeliveryBudget_->retainedBytes() + pendingFragmentByteCount_ +
                             static_cast<std::int64_t>(header.payloadLength);
  // The next message to deliver may use all of the room. Any other keeps one
  // message and a little over half of the bytes free for it, so that
  // messages held beyond a gap never leave the gap's own message without
  // room when it is no larger than a session's largest frame (32 MiB and a
  // few bytes).
  if (!hasSetInitialDeliverySequence_ || firstSequence == nextDeliverySequence_) {
    return messages <= maxPendingDeliveryMessages && bytes <= maxPendingDeliveryBytes &&
           (!startsAssembly || static_cast<std::int64_t>(fragments_.size()) < maxPendingFragmentAssemblies);
  }
  return messages < maxPendingDeliveryMessages && bytes <= maxPendingDeliveryBytes / 2 - outOfOrderByteReserve &&
         (!startsAssembly || static_cast<std::int64_t>(fragments_.size()) + 1 < maxPendingFragmentAssemblies);
}

void QuarnReliableChannel::enqueueOrderedDelivery(std::uint32_t firstSequence, std::uint32_t sequenceSpan, Bytes payload) {
  if (!hasSetInitialDeliverySequence_) {
    hasSetInitialDeliverySequence_ = true;
    nextDeliverySequence_ = firstSequence;
  }
  const auto d = static_cast<std::int32_t>(firstSequence - nextDeliverySequence_);
  if (d < 0) return;
  if (pendingDelivery_.contains(firstSequence)) return;
  if (d <= reorderingWindow && static_cast<std::int64_t>(pendingDelivery_.size()) < maxPendingDeliveryMessages) {
    if (static_cast<std::int64_t>(payload.size()) > maxPendingDeliveryBytes) {
      closeForRetainedCapacityOverflow("ordered delivery window");
      return;
    }
    if (orderedDeliveryBudget_->tryReserve(static_cast<std::int64_t>(payload.size()), 1)) {
      pendingDelivery_.emplace(firstSequence, PendingMessage{std::move(payload), sequenceSpan});
      flushOrderedDelivery();
      return;
    }
  }
  closeForRetainedCapacityOverflow("ordered delivery window");
}

void QuarnReliableChannel::flushOrderedDelivery() {
  for (;;) {
    auto found = pendingDelivery_.find(nextDeliverySequence_);
    if (found == pendingDelivery_.end()) return;
    auto message = std::move(found->second);
    pendingDelivery_.erase(found);
    const auto size = static_cast<std::int64_t>(message.payload.size());
    auto result = deliveryBuffer_->append(std::move(message.payload), true);
    using Result = QuarnBoundedIncomingDataBuffer::AppendResult;
    if (result == Result::invalid || result == Result::terminated) {
      // An empty message is skipped; a lane whose reader gave up takes nothing.
      orderedDeliveryBudget_->release(size, 1);
    } else if (result == Result::overflow) {
      orderedDeliveryBudget_->release(size, 1);
      closeForRetainedCapacityOverflow("ordered delivery queue");
      return;
    }
    nextDeliverySequence_ += message.sequenceSpan;
  }
}

void QuarnReliableChannel::deliverUnreliable(Bytes payload, QuarnBoundedIncomingDataBuffer& buffer, const char* lane) {
  const auto size = payload.size();
  auto outcome = buffer.appendDroppingOldest(std::move(payload));
  if (outcome.evictedCount > 0) noteUnreliableDeliveryDrops(lane, size, outcome.evictedCount);
  if (outcome.result == QuarnBoundedIncomingDataBuffer::AppendResult::overflow) noteUnreliableDeliveryDrops(lane, size, 1);
}

void QuarnReliableChannel::noteUnreliableDeliveryDrops(const char* lane, std::size_t payloadBytes, std::int64_t count) {
  droppedUnreliableDeliveryPayloadCount_ += static_cast<std::uint64_t>(count);
  const double at = now();
  if (droppedUnreliableDeliveryPayloadCount_ != 1 && lastUnreliableDeliveryDropLogAt_ &&
      at - *lastUnreliableDeliveryDropLogAt_ < 1.0) {
    return;
  }
  lastUnreliableDeliveryDropLogAt_ = at;
  const auto total = droppedUnreliableDeliveryPayloadCount_;
  QuarnLogger::transport([&] {
    return std::string("Dropped saturated Reliable UDP ") + lane + " payload without closing the session payloadBytes=" +
           std::to_string(payloadBytes) + " totalDrops=" + std::to_string(total);
  });
}

// MARK: - Receive operations

void QuarnReliableChannel::throwEndOfStream() const {
  if (terminalFailure_) throw connectionFailedError(*terminalFailure_);
  throw connectionFailedError(
      QuarnConnectionFailure(QuarnConnectionFailureReason::cancelled, std::nullopt, "Reliable channel cancelled."));
}

awaitable<Bytes> QuarnReliableChannel::receiveFromSequence(QuarnIncomingByteSequence& sequence, std::int64_t maxBytes,
                                                           const char* prefix) {
  auto payload = co_await sequence.next();
  if (!payload) throwEndOfStream();
  if (static_cast<std::int64_t>(payload->size()) > maxBytes) {
    throw QuarnError::protocolError(std::string(prefix) + std::to_string(payload->size()) + " > " +
                                    std::to_string(maxBytes));
  }
  co_return std::move(*payload);
}

awaitable<Bytes> QuarnReliableChannel::receiveFromBuffer(std::shared_ptr<QuarnBoundedIncomingDataBuffer> buffer,
                                                         std::int64_t maxBytes, const char* prefix) {
  auto payload = co_await buffer->next();
  if (!payload) {
    // A reader that gives up ends its lane, as a sequence's reader does.
    const bool cancelled = co_await pc::isCancelled();
    if (cancelled) buffer->finish(true);
    auto self = shared_from_this();
    auto end = [self]() -> awaitable<std::exception_ptr> {
      std::exception_ptr error;
      try {
        self->throwEndOfStream();
      } catch (...) {
        error = std::current_exception();
      }
      co_return error;
    };
    std::rethrow_exception(co_await pc::runOn(strand_, std::move(end)));
  }
  if (static_cast<std::int64_t>(payload->size()) > maxBytes) {
    throw QuarnError::protocolError(std::string(prefix) + std::to_string(payload->size()) + " > " +
                                    std::to_string(maxBytes));
  }
  co_return std::move(*payload);
}

awaitable<Bytes> QuarnReliableChannel::receiveMessage(std::int64_t maxBytes) {
  constexpr const char* prefix = "Received message exceeds limit: ";
  // The lanes' buffers are safe from any thread: once in data mode a read
  // needs nothing of the strand, and saves the caller a call into the actor.
  if (isInDataMode_.load(std::memory_order_acquire)) {
    co_return co_await receiveFromBuffer(deliveryBuffer_, maxBytes, prefix);
  }
  auto self = shared_from_this();
  auto body = [self]() -> awaitable<void> {
    self->leaveHandshakeMode();
    co_return;
  };
  co_await pc::runOn(strand_, std::move(body));
  co_return co_await receiveFromBuffer(deliveryBuffer_, maxBytes, prefix);
}

awaitable<Bytes> QuarnReliableChannel::receiveHandshakeMessage(std::int64_t maxBytes) {
  auto self = shared_from_this();
  auto body = [self, maxBytes]() -> awaitable<Bytes> {
    co_return co_await self->receiveFromSequence(self->handshakeDeliveryStream_, maxBytes,
                                                 "Received handshake message exceeds limit: ");
  };
  co_return co_await pc::runOn(strand_, std::move(body));
}

awaitable<Bytes> QuarnReliableChannel::receivePriorityUnreliable(std::int64_t maxBytes) {
  co_return co_await receiveFromBuffer(priorityUnreliableDeliveryBuffer_, maxBytes, priorityUnreliableOverLimitPrefix);
}

awaitable<std::vector<Bytes>> QuarnReliableChannel::receiveUnreliableBatch(std::int64_t maxBytes,
                                                                           std::int64_t maximumMessages) {
  if (maxBytes < 1 || maximumMessages < 1) throw QuarnError::protocolError("Invalid unreliable receive batch limit.");
  auto self = shared_from_this();
  auto body = [self, maxBytes, maximumMessages]() -> awaitable<std::vector<Bytes>> {
    auto first = co_await self->unreliableDeliveryBuffer_->next();
    if (!first) self->throwEndOfStream();
    std::vector<Bytes> batch;
    batch.push_back(std::move(*first));
    if (maximumMessages > 1) {
      for (auto& more : self->unreliableDeliveryBuffer_->drainBuffered(maximumMessages - 1)) {
        batch.push_back(std::move(more));
      }
    }
    for (const auto& payload : batch) {
      if (static_cast<std::int64_t>(payload.size()) > maxBytes) {
        throw QuarnError::protocolError("Received unreliable message exceeds limit: " + std::to_string(payload.size()) +
                                        " > " + std::to_string(maxBytes));
      }
    }
    co_return batch;
  };
  co_return co_await pc::runOn(strand_, std::move(body));
}

awaitable<Bytes> QuarnReliableChannel::receiveUnreliable(std::int64_t maxBytes) {
  auto batch = co_await receiveUnreliableBatch(maxBytes, 1);
  co_return std::move(batch.front());
}

awaitable<void> QuarnReliableChannel::prepareUnreliableReceive(std::int64_t maxBytes) {
  if (maxBytes < 1) throw QuarnError::protocolError("Invalid unreliable receive size limit.");
  auto self = shared_from_this();
  auto body = [self]() -> awaitable<void> {
    self->leaveHandshakeMode();
    co_return;
  };
  co_await pc::runOn(strand_, std::move(body));
}

// MARK: - Fragment reassembly

bool QuarnReliableChannel::validateFragmentMetadata(const QuarnReliablePacketHeader& header, bool routeToHandshake) {
  const auto limit = routeToHandshake ? maxHandshakeFragmentCount : maxReliableFragmentCount;
  if (header.fragmentCount >= 1 && header.fragmentIndex < header.fragmentCount && header.fragmentCount <= limit) {
    return true;
  }
  closeWithReason(QuarnConnectionFailureReason::other, "Reliable UDP received invalid fragment metadata.");
  return false;
}

void QuarnReliableChannel::handleFragment(const QuarnReliablePacketHeader& header, Bytes payload, bool routeToHandshake) {
  const FragmentKey key{header.streamID, header.sequence - header.fragmentIndex};
  const double at = now();
  auto found = fragments_.find(key);
  FragmentAssembly fresh;
  bool isNew = found == fragments_.end();
  if (isNew) {
    pruneExpiredFragments(at);
    if (isClosed_) return;
    if (static_cast<std::int64_t>(fragments_.size()) >= maxPendingFragmentAssemblies) {
      closeForRetainedCapacityOverflow("fragment assembly count");
      return;
    }
    fresh.fragmentCount = header.fragmentCount;
    fresh.routeToHandshake = routeToHandshake;
    fresh.lastProgressAt = at;
  } else if (found->second.fragmentCount != header.fragmentCount || found->second.routeToHandshake != routeToHandshake) {
    auto assembly = std::move(found->second);
    fragments_.erase(found);
    releaseFragmentAssembly(assembly);
    closeWithReason(QuarnConnectionFailureReason::other, "Reliable UDP fragment metadata changed within one assembly.");
    return;
  }
  FragmentAssembly& assembly = isNew ? fresh : found->second;
  if (assembly.fragments.contains(header.fragmentIndex)) return;
  const auto size = static_cast<std::int64_t>(payload.size());
  if (pendingFragmentCount_ > maxPendingFragments - 1 || maxPendingFragmentBytes - pendingFragmentByteCount_ < size ||
      !fragmentBudget_->tryReserve(size, isNew ? 1 : 0)) {
    closeForRetainedCapacityOverflow("fragment storage");
    return;
  }
  assembly.fragments.emplace(header.fragmentIndex, std::move(payload));
  assembly.byteCount += size;
  // The age limit counts from the last new fragment: the sender paces large
  // messages, so a healthy assembly may take longer than the limit overall.
  assembly.lastProgressAt = at;
  pendingFragmentCount_ += 1;
  pendingFragmentByteCount_ += size;
  if (assembly.fragments.size() < assembly.fragmentCount) {
    if (isNew) fragments_.emplace(key, std::move(fresh));
    return;
  }
  FragmentAssembly complete = std::move(assembly);
  if (!isNew) fragments_.erase(key);
  Bytes message;
  message.reserve(static_cast<std::size_t>(complete.byteCount));
  for (auto& [index, part] : complete.fragments) message.insert(message.end(), part.begin(), part.end());
  releaseFragmentAssembly(complete);
  if (complete.routeToHandshake) {
    if (handshakeDeliveryBuffer_->append(std::move(message)) == QuarnBoundedIncomingDataBuffer::AppendResult::overflow) {
      closeForRetainedCapacityOverflow("handshake delivery queue");
    }
    return;
  }
  enqueueOrderedDelivery(key.firstSequence, complete.fragmentCount, std::move(message));
}

void QuarnReliableChannel::pruneExpiredFragments(double at) {
  const double refusedAt = lastRefusedForRoomAt_;
  const bool expired = std::any_of(fragments_.begin(), fragments_.end(), [at, refusedAt](const auto& entry) {
    return at - std::max(entry.second.lastProgressAt, refusedAt) > fragmentPruneInterval;
  });
  // Incomplete messages are not discarded one by one: an expired one ends the channel.
  if (expired) closeWithReason(QuarnConnectionFailureReason::timedOut, "Reliable UDP fragment reassembly timed out.");
}

void QuarnReliableChannel::releaseFragmentAssembly(const FragmentAssembly& assembly) {
  if (assembly.fragments.empty()) return;
  pendingFragmentCount_ = std::max<std::int64_t>(pendingFragmentCount_ - static_cast<std::int64_t>(assembly.fragments.size()), 0);
  pendingFragmentByteCount_ = std::max<std::int64_t>(pendingFragmentByteCount_ - assembly.byteCount, 0);
  fragmentBudget_->release(assembly.byteCount, 1);
}

}  // namespace quarn
