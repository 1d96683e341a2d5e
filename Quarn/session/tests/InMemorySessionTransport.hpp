// Two connected session transports in one process, for session tests: what
// one end sends the other receives, lane by lane (one shared lane when
// single-lane, like the framed connection; separate handshake, reliable,
// unreliable and priority lanes otherwise, like the reliable channel).
// Faults a socket cannot show on demand: holding reliable sends, failing
// the start, scripting observations.
//
//   auto [a, b] = InMemorySessionTransport::makePair(QuarnSessionReceiveSemantics::singleLane);
//   auto session = QuarnAuthenticatedSession::make(QuarnTransportKind::tcp, a->factory(), nullptr, {...});
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "Quarn/foundation/QuarnError.hpp"
#include "Quarn/peers/QuarnConnectionFailure.hpp"
#include "Quarn/reliable/QuarnSessionTransport.hpp"
#include "Quarn/session-records/QuarnIncomingRetainedCapacityBudget.hpp"
#include "platform/concurrency/OneShot.hpp"
#include "platform/foundation/Error.hpp"

namespace quarn::sessiontesting {

/// One direction of one lane: a queue with at most one waiting reader.
class InMemoryLane {
 public:
  void push(platform::foundation::Bytes message) {
    std::optional<platform::concurrency::OneShot<std::optional<platform::foundation::Bytes>>> waiter;
    {
      std::lock_guard guard(lock_);
      if (closed_) return;
      if (waiter_) {
        waiter = std::move(waiter_);
        waiter_.reset();
      } else {
        queue_.push_back(std::move(message));
        return;
      }
    }
    waiter->resume(std::move(message));
  }
  void close() {
    std::optional<platform::concurrency::OneShot<std::optional<platform::foundation::Bytes>>> waiter;
    {
      std::lock_guard guard(lock_);
      closed_ = true;
      waiter = std::move(waiter_);
      waiter_.reset();
    }
    if (waiter) waiter->resume(std::nullopt);
  }
  /// The next message; none once closed and drained.
  boost::asio::awaitable<std::optional<platform::foundation::Bytes>> next() {
    platform::concurrency::OneShot<std::optional<platform::foundation::Bytes>> shot;
    {
      std::lock_guard guard(lock_);
      if (!queue_.empty()) {
        auto message = std::move(queue_.front());
        queue_.pop_front();
        co_return message;
      }
      if (closed_) co_return std::nullopt;
      waiter_ = shot;
    }
    auto onCancel = [this, shot] {
      {
        std::lock_guard guard(lock_);
        waiter_.reset();
      }
      shot.resumeThrowing(std::make_exception_ptr(platform::foundation::CancellationError()));
    };
    co_return co_await shot.wait(onCancel);
  }
  [[nodiscard]] std::size_t queued() const {
    std::lock_guard guard(lock_);
    return queue_.size();
  }

 private:
  mutable std::mutex lock_;
  std::deque<platform::foundation::Bytes> queue_;
  std::optional<platform::concurrency::OneShot<std::optional<platform::foundation::Bytes>>> waiter_;
  bool closed_ = false;
};

class InMemorySessionTransport final : public QuarnSessionTransport,
                                       public std::enable_shared_from_this<InMemorySessionTransport> {
 public:
  enum class LaneKind { handshake = 0, reliable = 1, unreliable = 2, priority = 3 };

  static std::pair<std::shared_ptr<InMemorySessionTransport>, std::shared_ptr<InMemorySessionTransport>> makePair(
      QuarnSessionReceiveSemantics semantics) {
    auto a = std::make_shared<InMemorySessionTransport>(semantics);
    auto b = std::make_shared<InMemorySessionTransport>(semantics);
    a->peer_ = b;
    b->peer_ = a;
    return {a, b};
  }

  explicit InMemorySessionTransport(QuarnSessionReceiveSemantics semantics) : semantics_(semantics) {
    for (auto& lane : lanes_) lane = std::make_shared<InMemoryLane>();
  }

  /// The factory a session takes; records the session's budget.
  auto factory() {
    auto self = shared_from_this();
    return [self](std::shared_ptr<QuarnIncomingRetainedCapacityBudget> budget) {
      self->budget_ = std::move(budget);
      return std::static_pointer_cast<QuarnSessionTransport>(self);
    };
  }

  // Test controls.
  /// Reliable sends (trust status, key confirmation, frames) wait until release.
  void holdReliableSends() {
    std::lock_guard guard(lock_);
    holding_ = true;
  }
  void releaseReliableSends() {
    std::vector<std::pair<platform::foundation::Bytes, platform::concurrency::OneShot<void>>> held;
    {
      std::lock_guard guard(lock_);
      holding_ = false;
      held = std::move(held_);
      held_.clear();
    }
    for (auto& [bytes, shot] : held) {
      deliver(LaneKind::reliable, std::move(bytes));
      shot.resume();
    }
  }
  [[nodiscard]] std::size_t heldSendCount() const {
    std::lock_guard guard(lock_);
    return held_.size();
  }
  void failStart(std::exception_ptr error) { startError_ = std::move(error); }
  /// prepareUnreliableReceive() waits until it is cancelled.
  void holdUnreliablePreparation() {
    std::lock_guard guard(lock_);
    holdingPreparation_ = true;
  }
  /// Whether a prepareUnreliableReceive() call waits in the hold.
  [[nodiscard]] bool isHoldingAPreparation() const {
    std::lock_guard guard(lock_);
    return preparationHeld_;
  }
  /// The reliable message with this index (0 first) reaches the peer with its last byte flipped.
  void corruptReliableSend(std::size_t index) {
    std::lock_guard guard(lock_);
    corruptIndex_ = index;
  }
  /// Reliable sends fail with `error` while it is set.
  void failReliableSends(std::exception_ptr error) {
    std::lock_guard guard(lock_);
    sendError_ = std::move(error);
  }
  /// Queued unreliable sends complete at once and reach nobody (a null transport for them).
  void discardQueuedUnreliable() {
    std::lock_guard guard(lock_);
    discardQueued_ = true;
  }
  void observe(const QuarnSessionTransportObservation& observation) {
    std::optional<QuarnSessionTransportObservationHandler> handler;
    {
      std::lock_guard guard(lock_);
      handler = handler_;
    }
    if (handler && *handler) (*handler)(observation);
  }
  /// Pushes a message straight into this end's own incoming lane.
  void inject(LaneKind lane, platform::foundation::Bytes message) { incoming(lane)->push(std::move(message)); }
  /// Every reliable message this end sent, in order.
  [[nodiscard]] std::vector<platform::foundation::Bytes> sentReliable() const {
    std::lock_guard guard(lock_);
    return sentReliable_;
  }
  /// Messages waiting in this end's incoming lane.
  [[nodiscard]] std::size_t queued(LaneKind lane = LaneKind::reliable) { return incoming(lane)->queued(); }
  /// Every handshake message this end sent, in order.
  [[nodiscard]] std::vector<platform::foundation::Bytes> sentHandshake() const {
    std::lock_guard guard(lock_);
    return sentHandshake_;
  }
  [[nodiscard]] bool isClosed() const {
    std::lock_guard guard(lock_);
    return closed_;
  }
  [[nodiscard]] int cancelPendingCalls() const {
    std::lock_guard guard(lock_);
    return cancelPendingCalls_;
  }
  [[nodiscard]] bool hasObservationHandler() const {
    std::lock_guard guard(lock_);
    return handler_.has_value();
  }
  [[nodiscard]] const std::shared_ptr<QuarnIncomingRetainedCapacityBudget>& budget() const { return budget_; }

  // The contract.
  [[nodiscard]] QuarnSessionReceiveSemantics receiveSemantics() const override { return semantics_; }
  boost::asio::awaitable<void> startAndAwaitReady() override {
    if (startError_) std::rethrow_exception(startError_);
    co_return;
  }
  boost::asio::awaitable<void> sendMessage(Bytes data) override {
    platform::concurrency::OneShot<void> shot;
    bool held = false;
    {
      std::lock_guard guard(lock_);
      if (closed_) throw closedError();
      if (sendError_) std::rethrow_exception(sendError_);
      sentReliable_.push_back(data);
      if (corruptIndex_ && *corruptIndex_ + 1 == sentReliable_.size() && !data.empty()) data.back() ^= 0x01;
      if (holding_) {
        held_.emplace_back(data, shot);
        held = true;
      }
    }
    if (held) {
      co_await shot.wait();
      co_return;
    }
    deliver(LaneKind::reliable, std::move(data));
  }
  boost::asio::awaitable<Bytes> receiveMessage(std::int64_t maxBytes) override {
    co_return co_await receiveOn(LaneKind::reliable, maxBytes);
  }
  boost::asio::awaitable<void> sendHandshakeMessage(Bytes data) override {
    if (isClosed()) throw closedError();
    {
      std::lock_guard guard(lock_);
      sentHandshake_.push_back(data);
    }
    deliver(LaneKind::handshake, std::move(data));
    co_return;
  }
  boost::asio::awaitable<Bytes> receiveHandshakeMessage(std::int64_t maxBytes) override {
    co_return co_await receiveOn(LaneKind::handshake, maxBytes);
  }
  boost::asio::awaitable<void> sendUnreliable(Bytes data) override {
    if (isClosed()) throw closedError();
    deliver(LaneKind::unreliable, std::move(data));
    co_return;
  }
  using QuarnSessionTransport::sendUnreliableQueued;
  boost::asio::awaitable<void> sendUnreliableQueued(Bytes data, QuarnQueuedUnreliableSendProfile profile,
                                                    QuarnQueuedUnreliableSendOptions,
                                                    QuarnQueuedUnreliableSendCompletion onComplete) override {
    const bool priority = profile == QuarnQueuedUnreliableSendProfile::priorityInputRealtime ||
                          profile == QuarnQueuedUnreliableSendProfile::priorityInputRealtimeSequenced ||
                          profile == QuarnQueuedUnreliableSendProfile::priorityInputContinuous ||
                          profile == QuarnQueuedUnreliableSendProfile::priorityInputProtected;
    if (isClosed()) {
      if (onComplete) onComplete(std::make_exception_ptr(closedError()));
      co_return;
    }
    bool discard = false;
    {
      std::lock_guard guard(lock_);
      discard = discardQueued_;
    }
    if (discard) {
      if (onComplete) onComplete(nullptr);
      co_return;
    }
    deliver(priority ? LaneKind::priority : LaneKind::unreliable, std::move(data));
    if (onComplete) onComplete(nullptr);
  }
  boost::asio::awaitable<void> resetQueuedUnreliableSends(QuarnQueuedUnreliableSendProfile) override { co_return; }
  boost::asio::awaitable<void> prepareUnreliableReceive(std::int64_t) override {
    {
      std::lock_guard guard(lock_);
      if (!holdingPreparation_) co_return;
      preparationHeld_ = true;
    }
    platform::concurrency::OneShot<void> never;
    std::function<void()> onCancel = [never] {
      never.resumeThrowing(std::make_exception_ptr(platform::foundation::CancellationError()));
    };
    co_await never.wait(std::move(onCancel));
  }
  boost::asio::awaitable<Bytes> receiveUnreliable(std::int64_t maxBytes) override {
    co_return co_await receiveOn(LaneKind::unreliable, maxBytes);
  }
  boost::asio::awaitable<Bytes> receivePriorityUnreliable(std::int64_t maxBytes) override {
    if (semantics_ == QuarnSessionReceiveSemantics::singleLane)
      throw QuarnError::protocolError("No priority lane on this transport.");
    co_return co_await receiveOn(LaneKind::priority, maxBytes);
  }
  boost::asio::awaitable<void> cancelPendingUnreliableSends() override {
    std::lock_guard guard(lock_);
    ++cancelPendingCalls_;
    co_return;
  }
  boost::asio::awaitable<void> closeTransport() override {
    {
      std::lock_guard guard(lock_);
      closed_ = true;
    }
    for (auto& lane : lanes_) lane->close();
    if (auto peer = peer_.lock())
      for (auto& lane : peer->lanes_) lane->close();
    co_return;
  }
  boost::asio::awaitable<void> setObservationHandler(
      std::optional<QuarnSessionTransportObservationHandler> handler) override {
    std::lock_guard guard(lock_);
    handler_ = std::move(handler);
    co_return;
  }

 private:
  static QuarnError closedError() {
    return QuarnError::connectionFailed(std::make_exception_ptr(
        QuarnConnectionFailure(QuarnConnectionFailureReason::closed, std::nullopt, "In-memory transport closed.")));
  }
  std::shared_ptr<InMemoryLane> incoming(LaneKind lane) {
    return semantics_ == QuarnSessionReceiveSemantics::singleLane && lane != LaneKind::priority
               ? lanes_[static_cast<int>(LaneKind::reliable)]
               : lanes_[static_cast<int>(lane)];
  }
  void deliver(LaneKind lane, Bytes data) {
    if (auto peer = peer_.lock()) peer->incoming(lane)->push(std::move(data));
  }
  boost::asio::awaitable<Bytes> receiveOn(LaneKind lane, std::int64_t maxBytes) {
    auto queue = incoming(lane);
    auto message = co_await queue->next();
    if (!message) throw closedError();
    if (static_cast<std::int64_t>(message->size()) > maxBytes)
      throw QuarnError::protocolError("In-memory message exceeds the receive bound.");
    co_return std::move(*message);
  }

  const QuarnSessionReceiveSemantics semantics_;
  std::weak_ptr<InMemorySessionTransport> peer_;
  std::shared_ptr<InMemoryLane> lanes_[4];
  std::shared_ptr<QuarnIncomingRetainedCapacityBudget> budget_;
  std::exception_ptr startError_;
  std::exception_ptr sendError_;
  std::optional<std::size_t> corruptIndex_;
  mutable std::mutex lock_;
  bool holding_ = false;
  bool holdingPreparation_ = false;
  bool preparationHeld_ = false;
  bool discardQueued_ = false;
  bool closed_ = false;
  int cancelPendingCalls_ = 0;
  std::vector<std::pair<Bytes, platform::concurrency::OneShot<void>>> held_;
  std::vector<Bytes> sentReliable_;
  std::vector<Bytes> sentHandshake_;
  std::optional<QuarnSessionTransportObservationHandler> handler_;
};

}  // namespace quarn::sessiontesting
