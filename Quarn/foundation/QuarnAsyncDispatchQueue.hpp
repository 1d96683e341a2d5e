// A serial asynchronous work queue: items put in from any thread reach the
// handler one at a time, in order, on one worker task. yield() never waits
// for the handler. finish() (or destruction) stops the queue: later items
// are dropped and the worker is cancelled.
//
//   QuarnAsyncDispatchQueue<Event> queue(std::nullopt, BufferingPolicy::bufferingNewest(1024),
//                                        [](Event e) -> awaitable<void> { co_await deliver(e); });
//   queue.yield(event);
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "platform/concurrency/AsyncStream.hpp"
#include "platform/concurrency/Task.hpp"

namespace quarn {

template <typename T>
class QuarnAsyncDispatchQueue {
 public:
  using Handler = std::function<boost::asio::awaitable<void>(T)>;

  /// Starts the worker at once. `priority` is accepted for the callers' sake;
  /// the shared pool has a single priority.
  QuarnAsyncDispatchQueue(std::optional<int> priority, platform::concurrency::BufferingPolicy bufferingPolicy,
                          Handler handler) {
    (void)priority;
    auto [stream, producer] = platform::concurrency::AsyncStream<T>::makeStream(bufferingPolicy);
    continuation_ = producer;
    workerTask_ = platform::concurrency::Task<void>::spawn(
        [stream = std::move(stream), handler = std::move(handler)]() -> boost::asio::awaitable<void> {
          for (;;) {
            auto item = co_await stream.next();
            if (!item) break;
            try {
              co_await handler(std::move(*item));
            } catch (...) {
              // A handler that fails loses only its own item.
            }
          }
        });
  }
  explicit QuarnAsyncDispatchQueue(Handler handler)
      : QuarnAsyncDispatchQueue(std::nullopt, platform::concurrency::BufferingPolicy::unbounded(), std::move(handler)) {}

  QuarnAsyncDispatchQueue(const QuarnAsyncDispatchQueue&) = delete;
  QuarnAsyncDispatchQueue& operator=(const QuarnAsyncDispatchQueue&) = delete;
  ~QuarnAsyncDispatchQueue() { finish(); }

  /// Hands the item to the worker; dropped silently after finish() or when the policy refuses it.
  void yield(T item) {
    std::optional<typename platform::concurrency::AsyncStream<T>::Continuation> producer;
    {
      std::lock_guard guard(lock_);
      producer = continuation_;
    }
    if (producer) (void)producer->yield(std::move(item));
  }

  /// Stops the queue; every call cancels the worker again.
  void finish() {
    std::optional<typename platform::concurrency::AsyncStream<T>::Continuation> producer;
    {
      std::lock_guard guard(lock_);
      producer = std::move(continuation_);
      continuation_.reset();
    }
    if (producer) producer->finish();
    workerTask_.cancel();
  }

 private:
  std::mutex lock_;
  std::optional<typename platform::concurrency::AsyncStream<T>::Continuation> continuation_;
  platform::concurrency::Task<void> workerTask_;
};

}  // namespace quarn
