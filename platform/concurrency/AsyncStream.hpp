// An asynchronous stream with a producer handle, with Swift's semantics:
// a buffering policy (unbounded, keep the oldest n, keep the newest n), the
// outcome of every yield (enqueued, dropped, terminated), finish() that ends
// the stream after what is buffered, a termination action that runs once
// when the stream ends (finished, or cancelled by the consumer), and
// consumer cancellation (the consumer's task cancelled, or every consumer
// handle dropped).
//
//   auto [stream, producer] = AsyncStream<int>::makeStream(BufferingPolicy::bufferingNewest(8));
//   producer.setOnTermination([](StreamTermination why) { ... });
//   producer.yield(1);
//   producer.finish();
//   while (auto v = co_await stream.next()) use(*v);
//
// A stream may also fold (see StreamFold): a newer value about the same
// thing as an unread one merges into it, so that the buffer holds one value
// per thing and its bound counts things, not changes. A producer that keeps
// what the buffer let go can put it back once the consumer makes room
// (Continuation::setOnRoomAfterDrop).
//
// One consumer at a time; producers may yield from any thread. A value
// handed to a waiting consumer resumes it through its own executor.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/concurrency/detail/Resume.hpp"

namespace platform::concurrency {

struct BufferingPolicy {
  enum class Kind { unbounded, bufferingOldest, bufferingNewest };
  Kind kind = Kind::unbounded;
  std::size_t limit = 0;

  [[nodiscard]] static BufferingPolicy unbounded() { return {Kind::unbounded, 0}; }
  /// Keeps the first n waiting values; newer ones are dropped.
  [[nodiscard]] static BufferingPolicy bufferingOldest(std::size_t n) { return {Kind::bufferingOldest, n}; }
  /// Keeps the last n waiting values; the oldest is evicted.
  [[nodiscard]] static BufferingPolicy bufferingNewest(std::size_t n) { return {Kind::bufferingNewest, n}; }
  friend bool operator==(const BufferingPolicy&, const BufferingPolicy&) = default;
};

enum class YieldResult { enqueued, dropped, terminated };

/// How a folding stream merges a newer value into the unread value about the
/// same thing. Both functions are called under the stream's lock, on the
/// producer's thread, and must not use the stream.
template <typename T>
struct StreamFold {
  /// Whether `newer` is about the same thing as the unread `older`; a value
  /// that matches no unread value is buffered by the policy.
  std::function<bool(const T& older, const T& newer)> sameKey;
  /// The one value that stands for both, taking the older one's place in the
  /// buffer; none when together they amount to nothing (both leave).
  std::function<std::optional<T>(const T& older, const T& newer)> merge;
};
enum class StreamTermination { finished, cancelled };

/// The outcome of a yield with the value that the buffer let go, as Swift's
/// `.dropped(element)`: under bufferingNewest the evicted oldest value, under
/// bufferingOldest (or a limit of 0) the yielded value itself.
template <typename T>
struct YieldOutcome {
  YieldResult result = YieldResult::enqueued;
  std::optional<T> dropped;
};

namespace detail {

template <typename T>
class StreamStorage : public std::enable_shared_from_this<StreamStorage<T>> {
 public:
  using Handler = Waiter<void(std::optional<T>)>;

  StreamStorage(BufferingPolicy policy, std::optional<StreamFold<T>> fold) : policy_(policy), fold_(std::move(fold)) {}

  YieldOutcome<T> yield(T value) {
    std::optional<Handler> handler;
    YieldOutcome<T> result;
    {
      std::lock_guard guard(lock_);
      if (terminal_) return {YieldResult::terminated, std::nullopt};
      if (waiter_) {
        handler = std::move(waiter_);
        waiter_.reset();
      } else if (foldIntoUnread(value)) {
        return result;
      } else {
        switch (policy_.kind) {
          case BufferingPolicy::Kind::unbounded:
            buffer_.push_back(std::move(value));
            break;
          case BufferingPolicy::Kind::bufferingOldest:
            if (buffer_.size() < policy_.limit) {
              buffer_.push_back(std::move(value));
            } else {
              result = {YieldResult::dropped, std::move(value)};
            }
            break;
          case BufferingPolicy::Kind::bufferingNewest:
            if (policy_.limit == 0) {
              result = {YieldResult::dropped, std::move(value)};
            } else {
              if (buffer_.size() >= policy_.limit) {
                result = {YieldResult::dropped, std::move(buffer_.front())};
                buffer_.pop_front();
              }
              buffer_.push_back(std::move(value));
            }
            break;
        }
        if (result.result == YieldResult::dropped) droppedSinceTake_ = true;
      }
    }
    if (handler) resumeThroughExecutor(std::move(*handler), std::optional<T>(std::move(value)));
    return result;
  }

  void finish() {
    std::function<void(StreamTermination)> action;
    std::function<void()> roomAction;
    std::optional<Handler> handler;
    {
      std::lock_guard guard(lock_);
      action = std::move(onTermination_);
      onTermination_ = nullptr;
      roomAction = std::move(onRoomAfterDrop_);
      onRoomAfterDrop_ = nullptr;
      terminal_ = true;
      if (waiter_) {
        handler = std::move(waiter_);
        waiter_.reset();
      }
    }
    if (action) action(StreamTermination::finished);
    if (handler) resumeThroughExecutor(std::move(*handler), std::optional<T>());
  }

  /// The consumer went away: the termination action hears "cancelled", then the stream ends.
  void cancel() {
    std::function<void(StreamTermination)> action;
    {
      std::lock_guard guard(lock_);
      action = std::move(onTermination_);
      onTermination_ = nullptr;
    }
    if (action) action(StreamTermination::cancelled);
    finish();
  }

  void setOnTermination(std::function<void(StreamTermination)> action) {
    std::function<void(StreamTermination)> old;
    {
      std::lock_guard guard(lock_);
      old = std::move(onTermination_);
      onTermination_ = std::move(action);
    }
  }

  void setOnRoomAfterDrop(std::function<void()> action) {
    std::function<void()> old;
    std::lock_guard guard(lock_);
    if (terminal_) return;
    old = std::move(onRoomAfterDrop_);
    onRoomAfterDrop_ = std::move(action);
  }

  boost::asio::awaitable<std::optional<T>> next() {
    auto self = this->shared_from_this();
    auto cancelState = co_await boost::asio::this_coro::cancellation_state;
    if (cancelState.cancelled() != boost::asio::cancellation_type::none) cancel();
    {
      std::optional<T> value;
      std::function<void()> roomAction;
      {
        std::lock_guard guard(lock_);
        if (!buffer_.empty()) {
          value = takeFront(roomAction);
        } else {
          if (terminal_) co_return std::nullopt;
          if (waiting_) throw std::logic_error("AsyncStream iterated by two consumers at once");
          waiting_ = true;
        }
      }
      if (value) {
        if (roomAction) roomAction();
        co_return value;
      }
    }
    // Named, not a temporary: g++ 12 destroys closure temporaries of a
    // co_await expression twice.
    auto initiation = [self](auto handler) {
          auto slot = boost::asio::get_associated_cancellation_slot(handler);
          std::optional<T> ready;
          std::function<void()> roomAction;
          bool end = false;
          {
            std::lock_guard guard(self->lock_);
            if (!self->buffer_.empty()) {
              ready = self->takeFront(roomAction);
            } else if (self->terminal_) {
              end = true;
            } else {
              self->waiter_.emplace(std::move(handler));
            }
          }
          if (roomAction) roomAction();
          if (ready || end) {
            resumeHandlerThroughExecutor<void(std::optional<T>)>(std::move(handler), std::move(ready));
            return;
          }
          if (slot.is_connected()) {
            std::weak_ptr<StreamStorage> weak = self;
            slot.assign([weak](boost::asio::cancellation_type) {
              if (auto s = weak.lock()) s->cancel();
            });
          }
        };
    auto value = co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(std::optional<T>)>(
        std::move(initiation), boost::asio::use_awaitable);
    cancelState.slot().clear();
    {
      std::lock_guard guard(lock_);
      waiting_ = false;
    }
    co_return value;
  }

 private:
  /// Merges `value` into the unread value about the same thing, if any; under the lock.
  bool foldIntoUnread(T& value) {
    if (!fold_) return false;
    for (auto unread = buffer_.rbegin(); unread != buffer_.rend(); ++unread) {
      if (!fold_->sameKey(*unread, value)) continue;
      if (auto merged = fold_->merge(*unread, value)) {
        *unread = std::move(*merged);
      } else {
        buffer_.erase(std::next(unread).base());
      }
      return true;
    }
    return false;
  }

  /// Takes the oldest unread value, and the room action when a drop came before. Under the lock.
  T takeFront(std::function<void()>& roomAction) {
    T value(std::move(buffer_.front()));
    buffer_.pop_front();
    if (droppedSinceTake_ && !terminal_) {
      droppedSinceTake_ = false;
      roomAction = onRoomAfterDrop_;
    }
    return value;
  }

  std::mutex lock_;
  BufferingPolicy policy_;
  std::optional<StreamFold<T>> fold_;
  std::deque<T> buffer_;
  bool terminal_ = false;
  bool waiting_ = false;
  bool droppedSinceTake_ = false;
  std::optional<Handler> waiter_;
  std::function<void(StreamTermination)> onTermination_;
  std::function<void()> onRoomAfterDrop_;
};

template <typename T>
struct StreamConsumer {
  explicit StreamConsumer(std::shared_ptr<StreamStorage<T>> s) : storage(std::move(s)) {}
  ~StreamConsumer() { storage->cancel(); }
  StreamConsumer(const StreamConsumer&) = delete;
  StreamConsumer& operator=(const StreamConsumer&) = delete;
  std::shared_ptr<StreamStorage<T>> storage;
};

}  // namespace detail

template <typename T>
class AsyncStream {
 public:
  /// The producer handle; copies feed the same stream.
  class Continuation {
   public:
    Continuation() = default;
    /// Hands a value to the consumer or buffers it by the policy.
    YieldResult yield(T value) const { return yieldReportingDropped(std::move(value)).result; }
    /// As yield(), and hands back the value the buffer let go (see YieldOutcome),
    /// so that a producer can release what it evicts.
    YieldOutcome<T> yieldReportingDropped(T value) const {
      if (!storage_) return {YieldResult::terminated, std::nullopt};
      return storage_->yield(std::move(value));
    }
    /// Ends the stream once buffered values are taken; runs the termination action now.
    void finish() const {
      if (storage_) storage_->finish();
    }
    /// The action that runs once when the stream ends; replaces an earlier one.
    /// An action set after the end never runs.
    void setOnTermination(std::function<void(StreamTermination)> action) const {
      if (storage_) storage_->setOnTermination(std::move(action));
    }
    /// The action that runs, on the consumer's thread, when the consumer
    /// takes a value after the buffer dropped one: once for each run of
    /// drops, so that a producer can put back what it kept of them. Replaces
    /// an earlier one; released when the stream ends.
    void setOnRoomAfterDrop(std::function<void()> action) const {
      if (storage_) storage_->setOnRoomAfterDrop(std::move(action));
    }

   private:
    friend class AsyncStream;
    explicit Continuation(std::shared_ptr<detail::StreamStorage<T>> s) : storage_(std::move(s)) {}
    std::shared_ptr<detail::StreamStorage<T>> storage_;
  };

  /// An empty stream that ends at once.
  AsyncStream() = default;

  [[nodiscard]] static std::pair<AsyncStream, Continuation> makeStream(
      BufferingPolicy policy = BufferingPolicy::unbounded()) {
    return make(policy, std::nullopt);
  }

  /// A folding stream: a yielded value that `fold` matches with an unread
  /// one merges into it (the yield reports enqueued); any other value is
  /// buffered by the policy, whose bound then counts the things unread.
  [[nodiscard]] static std::pair<AsyncStream, Continuation> makeFoldingStream(BufferingPolicy policy,
                                                                              StreamFold<T> fold) {
    return make(policy, std::move(fold));
  }

  /// The next value, or no value once the stream has ended. When the
  /// consumer's task is cancelled the stream terminates ("cancelled") and a
  /// waiting next() gives no value.
  boost::asio::awaitable<std::optional<T>> next() const {
    if (!consumer_) co_return std::nullopt;
    auto storage = consumer_->storage;
    co_return co_await storage->next();
  }

  /// Ends the stream from the consumer side, as a cancelled consumer does.
  void cancel() const {
    if (consumer_) consumer_->storage->cancel();
  }

 private:
  static std::pair<AsyncStream, Continuation> make(BufferingPolicy policy, std::optional<StreamFold<T>> fold) {
    auto storage = std::make_shared<detail::StreamStorage<T>>(policy, std::move(fold));
    AsyncStream stream;
    stream.consumer_ = std::make_shared<detail::StreamConsumer<T>>(storage);
    return {std::move(stream), Continuation(storage)};
  }

  std::shared_ptr<detail::StreamConsumer<T>> consumer_;
};

}  // namespace platform::concurrency
