// Fans every value out to any number of asynchronous streams, one per
// observer. An observer sees the initial value it asked for first, then every
// value yielded after it registered. Safe to use from any thread.
//
//   QuarnAsyncBroadcaster<State> states;
//   auto stream = states.makeStream(currentState);
//   states.yield(State::connected);             // false when some stream dropped it
//   while (auto s = co_await stream.next()) ...
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/concurrency/AsyncStream.hpp"
#include "platform/foundation/Uuid.hpp"

namespace quarn {

template <typename T>
class QuarnAsyncBroadcaster {
 public:
  using Stream = platform::concurrency::AsyncStream<T>;

  explicit QuarnAsyncBroadcaster(
      platform::concurrency::BufferingPolicy bufferingPolicy = platform::concurrency::BufferingPolicy::unbounded())
      : impl_(std::make_shared<Impl>(bufferingPolicy)) {}

  QuarnAsyncBroadcaster(const QuarnAsyncBroadcaster&) = delete;
  QuarnAsyncBroadcaster& operator=(const QuarnAsyncBroadcaster&) = delete;

  /// A new stream of every later value, starting with `initialValue` when given.
  [[nodiscard]] Stream makeStream(std::optional<T> initialValue = std::nullopt) {
    auto [stream, producer] = Stream::makeStream(impl_->bufferingPolicy);
    auto key = platform::foundation::UUID::random();
    {
      std::lock_guard guard(impl_->lock);
      impl_->continuations.emplace(key, producer);
    }
    if (initialValue) (void)producer.yield(std::move(*initialValue));
    std::weak_ptr<Impl> weak = impl_;
    producer.setOnTermination([weak, key](platform::concurrency::StreamTermination) {
      if (auto impl = weak.lock()) {
        std::lock_guard guard(impl->lock);
        impl->continuations.erase(key);
      }
    });
    return std::move(stream);
  }

  /// Hands `value` to every live stream; true when none of them dropped it.
  bool yield(const T& value) {
    std::vector<std::pair<platform::foundation::UUID, typename Stream::Continuation>> snapshot;
    {
      std::lock_guard guard(impl_->lock);
      snapshot.assign(impl_->continuations.begin(), impl_->continuations.end());
    }
    bool delivered = true;
    std::vector<platform::foundation::UUID> ended;
    for (auto& [key, producer] : snapshot) {
      switch (producer.yield(value)) {
        case platform::concurrency::YieldResult::enqueued:
          break;
        case platform::concurrency::YieldResult::dropped:
          delivered = false;
          break;
        case platform::concurrency::YieldResult::terminated:
          ended.push_back(key);
          break;
      }
    }
    if (!ended.empty()) {
      std::lock_guard guard(impl_->lock);
      for (auto& key : ended) impl_->continuations.erase(key);
    }
    return delivered;
  }

  /// Ends every live stream after what it has buffered; later streams still work.
  void finish() {
    std::vector<typename Stream::Continuation> producers;
    {
      std::lock_guard guard(impl_->lock);
      for (auto& [key, producer] : impl_->continuations) producers.push_back(producer);
      impl_->continuations.clear();
    }
    for (auto& producer : producers) producer.finish();
  }

  /// The number of live streams.
  [[nodiscard]] std::size_t streamCount() const {
    std::lock_guard guard(impl_->lock);
    return impl_->continuations.size();
  }

 private:
  struct Impl {
    explicit Impl(platform::concurrency::BufferingPolicy p) : bufferingPolicy(p) {}
    std::mutex lock;
    const platform::concurrency::BufferingPolicy bufferingPolicy;
    std::unordered_map<platform::foundation::UUID, typename Stream::Continuation> continuations;
  };
  std::shared_ptr<Impl> impl_;
};

}  // namespace quarn
