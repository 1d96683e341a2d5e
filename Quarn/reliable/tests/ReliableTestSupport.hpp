// Test doubles of the reliable channel's tests: an in-memory datagram
// connection whose sent datagrams the test can read and into which it can
// inject datagrams, optionally joined to a second one through a scripted
// link that drops, duplicates, holds back (reorders) and delays datagrams.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "Quarn/reliable/QuarnReliablePacketHeader.hpp"
#include "platform/concurrency/Actor.hpp"
#include "platform/concurrency/Clocks.hpp"
#include "platform/concurrency/OneShot.hpp"
#include "platform/concurrency/Sleep.hpp"
#include "platform/foundation/Error.hpp"
#include "quarn-networking/QuarnNetworkConnection.hpp"
#include "quarn-networking/QuarnNetworkError.hpp"

namespace reltest {

using boost::asio::awaitable;
using platform::foundation::Bytes;
using namespace quarn::networking;
// Declared here so that a using-directive of quarn elsewhere in a unity batch
// cannot make it ambiguous with quarn::QuarnTransportKind.
using quarn::networking::QuarnTransportKind;

/// What the link does with one datagram.
enum class LinkAction { forward, drop, duplicate, holdForNext, delay50ms };

class MemoryDatagramConnection final : public QuarnNetworkConnection,
                                       public std::enable_shared_from_this<MemoryDatagramConnection> {
 public:
  /// Decides for the n-th datagram (from 0) this side sends; none forwards all.
  using Script = std::function<LinkAction(std::size_t index, const Bytes& datagram)>;

  static void join(const std::shared_ptr<MemoryDatagramConnection>& a, const std::shared_ptr<MemoryDatagramConnection>& b) {
    a->peer_ = b;
    b->peer_ = a;
  }

  void setScript(Script script) {
    std::lock_guard guard(lock_);
    script_ = std::move(script);
  }
  /// The clock that delay50ms waits on; none is the real clock. On a
  /// manual clock a delayed datagram arrives once the clock has passed its
  /// time (hasDueDelayedDatagrams tells until then).
  void setDelayClock(std::shared_ptr<platform::concurrency::SleepClock> clock) {
    std::lock_guard guard(lock_);
    delayClock_ = std::move(clock);
  }
  void setSendFailure(std::optional<QuarnNetworkError> failure) {
    std::lock_guard guard(lock_);
    sendFailure_ = std::move(failure);
  }

  QuarnTransportKind transportKind() const override { return QuarnTransportKind::udp; }
  QuarnNetworkEndpoint remoteEndpoint() const override {
    return QuarnNetworkEndpoint::makeHostPort(QuarnNetworkHost("127.0.0.1"), 9);
  }
  awaitable<std::optional<QuarnNetworkEndpoint>> localEndpoint() override { co_return std::nullopt; }
  awaitable<void> start() override {
    std::lock_guard guard(lock_);
    if (startFailure_) throw *startFailure_;
    started_ = true;
    co_return;
  }
  void setStartFailure(QuarnNetworkError failure) { startFailure_ = std::move(failure); }

  awaitable<void> send(Bytes data) override {
    std::shared_ptr<MemoryDatagramConnection> peer;
    LinkAction action = LinkAction::forward;
    std::optional<Bytes> released;
    {
      std::lock_guard guard(lock_);
      if (sendFailure_) throw *sendFailure_;
      if (cancelled_) throw QuarnNetworkError(QuarnNetworkErrorCode::cancelled, "cancelled");
      sent_.push_back(data);
      sentCondition_.notify_all();
      peer = peer_.lock();
      if (script_) action = script_(sentIndex_, data);
      ++sentIndex_;
      if (action != LinkAction::holdForNext && action != LinkAction::drop && held_) {
        released = std::move(*held_);
        held_.reset();
      }
      if (action == LinkAction::holdForNext) {
        if (held_) released = std::move(*held_);
        held_ = data;
      }
    }
    if (peer) {
      switch (action) {
        case LinkAction::forward:
          peer->inject(data);
          break;
        case LinkAction::duplicate:
          peer->inject(data);
          peer->inject(data);
          break;
        case LinkAction::delay50ms: {
          std::shared_ptr<platform::concurrency::SleepClock> clock;
          {
            std::lock_guard guard(lock_);
            clock = delayClock_;
          }
          if (!clock) {
            auto later = [peer, data]() -> awaitable<void> {
              co_await platform::concurrency::sleepFor(std::chrono::milliseconds(50));
              peer->inject(data);
            };
            platform::concurrency::spawnDetached(platform::concurrency::poolExecutor(), std::move(later));
            break;
          }
          const auto due = clock->now() + std::chrono::milliseconds(50);
          std::uint64_t id = 0;
          {
            std::lock_guard guard(lock_);
            id = nextDelayID_++;
            delayed_.emplace(id, due);
          }
          std::weak_ptr<MemoryDatagramConnection> weak = shared_from_this();
          // Dropping the alarm does not stop it. Both sides held weakly: a
          // clock that keeps a pending alarm must not keep the links.
          std::weak_ptr<MemoryDatagramConnection> weakPeer = peer;
          (void)clock->schedule(due, [weak, weakPeer, data, id] {
            if (auto target = weakPeer.lock()) target->inject(data);
            if (auto self = weak.lock()) {
              std::lock_guard guard(self->lock_);
              self->delayed_.erase(id);
            }
          });
          break;
        }
        case LinkAction::drop:
        case LinkAction::holdForNext:
          break;
      }
      if (released) peer->inject(*released);
    }
    co_return;
  }

  awaitable<std::optional<Bytes>> receive(std::int64_t) override {
    platform::concurrency::OneShot<std::optional<Bytes>> shot;
    {
      std::lock_guard guard(lock_);
      if (!inbox_.empty()) {
        auto next = std::move(inbox_.front());
        inbox_.pop_front();
        co_return next;
      }
      if (cancelled_) throw QuarnNetworkError(QuarnNetworkErrorCode::cancelled, "cancelled");
      if (ended_) co_return std::nullopt;
      waiter_ = shot;
    }
    auto onCancel = [shot] { shot.resumeThrowing(platform::foundation::CancellationError()); };
    co_return co_await shot.wait(std::move(onCancel));
  }

  awaitable<platform::concurrency::AsyncStream<QuarnNetworkConnectionEvent>> makeEventStream() override {
    auto [stream, continuation] = platform::concurrency::AsyncStream<QuarnNetworkConnectionEvent>::makeStream();
    std::lock_guard guard(lock_);
    eventContinuations_.push_back(continuation);
    co_return std::move(stream);
  }
  void emit(const QuarnNetworkConnectionEvent& event) {
    std::lock_guard guard(lock_);
    for (auto& continuation : eventContinuations_) continuation.yield(event);
  }

  awaitable<void> cancel() override {
    std::optional<platform::concurrency::OneShot<std::optional<Bytes>>> waiter;
    {
      std::lock_guard guard(lock_);
      if (cancelled_) co_return;
      cancelled_ = true;
      waiter = std::move(waiter_);
      waiter_.reset();
    }
    if (waiter) waiter->resumeThrowing(QuarnNetworkError(QuarnNetworkErrorCode::cancelled, "cancelled"));
    co_return;
  }

  /// A datagram arriving from the peer.
  void inject(Bytes datagram) {
    std::optional<platform::concurrency::OneShot<std::optional<Bytes>>> waiter;
    {
      std::lock_guard guard(lock_);
      ++injectedCount_;
      if (cancelled_ || ended_) return;
      if (waiter_) {
        waiter = std::move(waiter_);
        waiter_.reset();
      } else {
        inbox_.push_back(std::move(datagram));
        return;
      }
    }
    waiter->resume(std::optional<Bytes>(std::move(datagram)));
  }
  /// The peer closed: the next receive returns none.
  void end() {
    std::optional<platform::concurrency::OneShot<std::optional<Bytes>>> waiter;
    {
      std::lock_guard guard(lock_);
      ended_ = true;
      waiter = std::move(waiter_);
      waiter_.reset();
    }
    if (waiter) waiter->resume(std::optional<Bytes>());
  }

  [[nodiscard]] std::vector<Bytes> sent() const {
    std::lock_guard guard(lock_);
    return sent_;
  }
  /// Waits (at most 10 s) until `count` datagrams have been sent; returns them all.
  std::vector<Bytes> waitForSent(std::size_t count) const {
    std::unique_lock guard(lock_);
    sentCondition_.wait_for(guard, std::chrono::seconds(10), [&] { return sent_.size() >= count; });
    return sent_;
  }
  /// No injected datagram is waiting for a receive.
  [[nodiscard]] bool inboxEmpty() const {
    std::lock_guard guard(lock_);
    return inbox_.empty() && waiter_.has_value();
  }
  [[nodiscard]] bool isCancelled() const {
    std::lock_guard guard(lock_);
    return cancelled_;
  }
  /// Datagrams held back by delay50ms whose time has come on the delay
  /// clock but that have not reached the peer yet.
  [[nodiscard]] bool hasDueDelayedDatagrams() const {
    std::lock_guard guard(lock_);
    if (!delayClock_) return false;
    const auto now = delayClock_->now();
    for (const auto& [id, due] : delayed_) {
      if (due <= now) return true;
    }
    return false;
  }
  /// How many datagrams this side has sent and been injected with so far.
  [[nodiscard]] std::size_t activityCount() const {
    std::lock_guard guard(lock_);
    return sentIndex_ + injectedCount_;
  }

 private:
  mutable std::mutex lock_;
  mutable std::condition_variable sentCondition_;
  std::weak_ptr<MemoryDatagramConnection> peer_;
  Script script_;
  std::size_t sentIndex_ = 0;
  std::optional<Bytes> held_;
  std::vector<Bytes> sent_;
  std::deque<Bytes> inbox_;
  std::optional<platform::concurrency::OneShot<std::optional<Bytes>>> waiter_;
  std::vector<platform::concurrency::AsyncStream<QuarnNetworkConnectionEvent>::Continuation> eventContinuations_;
  std::size_t injectedCount_ = 0;
  std::shared_ptr<platform::concurrency::SleepClock> delayClock_;
  std::map<std::uint64_t, platform::concurrency::ContinuousInstant> delayed_;
  std::uint64_t nextDelayID_ = 0;
  std::optional<QuarnNetworkError> sendFailure_;
  std::optional<QuarnNetworkError> startFailure_;
  bool started_ = false;
  bool cancelled_ = false;
  bool ended_ = false;
};

/// A reliable-channel datagram as the peer would build it.
inline Bytes datagram(quarn::QuarnReliablePacketFlags flags, std::uint32_t sequence, const Bytes& payload,
                      std::uint16_t fragmentIndex = 0, std::uint16_t fragmentCount = 1,
                      std::uint32_t ackSequence = 0xFFFFFFFF, std::uint32_t ackBitmap = 0) {
  quarn::QuarnReliablePacketHeader header(flags, 0, sequence, ackSequence, ackBitmap, fragmentIndex, fragmentCount,
                                          static_cast<std::uint16_t>(payload.size()));
  Bytes bytes = header.serialize();
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return bytes;
}

inline quarn::QuarnReliablePacketHeader headerOf(const Bytes& bytes) {
  return *quarn::QuarnReliablePacketHeader::deserialize(bytes);
}

}  // namespace reltest
