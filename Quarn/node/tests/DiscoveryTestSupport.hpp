// Shared by the discovery and node tests and benchmarks: running a step on
// the main executor, the values an observed property takes, and a DNS-SD
// backend whose browsers the caller drives.
#pragma once

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

#include "platform/concurrency/Actor.hpp"
#include "platform/concurrency/Observation.hpp"
#include "platform/concurrency/Task.hpp"
#include "quarn-networking/QuarnDNSServiceBackend.hpp"
#include "test-support/TestSupport.hpp"

namespace quarn::discoverytest {

/// Runs `body` on the main executor and waits for its value.
template <typename F>
auto onMainExecutor(F body) {
  namespace pc = platform::concurrency;
  using T = decltype(body());
  if constexpr (std::is_void_v<T>) {
    testsupport::runAwaitable(pc::runOn(pc::mainExecutor(), [&]() -> boost::asio::awaitable<void> {
      body();
      co_return;
    }));
  } else {
    return testsupport::runAwaitable(
        pc::runOn(pc::mainExecutor(), [&]() -> boost::asio::awaitable<T> { co_return body(); }));
  }
}

/// The values `read(owner)` takes, as its observation stream gives them,
/// collected by a task on a loop of the pool (not the main executor).
template <typename T>
class ObservedValues {
 public:
  template <typename Owner, typename Read>
  ObservedValues(const std::shared_ptr<Owner>& owner, Read read) {
    namespace pc = platform::concurrency;
    auto stream = pc::observationValues<T>(owner, std::move(read));
    auto state = state_;
    auto collect = [stream, state]() -> boost::asio::awaitable<void> {
      while (auto value = co_await stream.next()) {
        std::lock_guard guard(state->lock);
        state->values.push_back(*value);
      }
      std::lock_guard guard(state->lock);
      state->ended = true;
    };
    task_ = pc::spawnTask(pc::poolExecutor(), std::move(collect));
  }
  std::vector<T> values() const {
    std::lock_guard guard(state_->lock);
    return state_->values;
  }
  /// The values without repeats in a row (a write may notify with what is already there).
  std::vector<T> changes() const {
    auto all = values();
    all.erase(std::unique(all.begin(), all.end()), all.end());
    return all;
  }
  bool ended() const {
    std::lock_guard guard(state_->lock);
    return state_->ended;
  }

 private:
  struct State {
    std::mutex lock;
    std::vector<T> values;
    bool ended = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  platform::concurrency::Task<void> task_;
};

/// A browser whose events the caller sends; it counts starts and cancels.
class DrivenBrowser final : public networking::QuarnDNSServiceBrowser {
 public:
  using Event = networking::QuarnDNSServiceBrowserEvent;
  using Stream = platform::concurrency::AsyncStream<Event>;

  boost::asio::awaitable<void> start() override {
    starts.fetch_add(1);
    if (failStart) throw networking::QuarnNetworkError(networking::QuarnNetworkErrorCode::unsupported, "no daemon");
    co_return;
  }
  boost::asio::awaitable<Stream> makeEventStream() override {
    auto [stream, continuation] = Stream::makeStream(platform::concurrency::BufferingPolicy::unbounded());
    std::lock_guard guard(lock);
    continuations.push_back(continuation);
    co_return std::move(stream);
  }
  boost::asio::awaitable<void> cancel() override {
    cancels.fetch_add(1);
    std::lock_guard guard(lock);
    for (auto& c : continuations) c.finish();
    co_return;
  }
  void send(const Event& event) {
    std::lock_guard guard(lock);
    for (auto& c : continuations) c.yield(event);
  }
  bool hasStream() {
    std::lock_guard guard(lock);
    return !continuations.empty();
  }

  std::atomic<int> starts{0}, cancels{0};
  bool failStart = false;
  std::mutex lock;
  std::vector<Stream::Continuation> continuations;
};

class DrivenBackend final : public networking::QuarnDNSServiceBackend {
 public:
  std::shared_ptr<networking::QuarnDNSServiceBrowser> makeBrowser(
      const networking::QuarnDNSServiceConfiguration&) override {
    auto browser = std::make_shared<DrivenBrowser>();
    browser->failStart = failNextStart.exchange(false);
    std::lock_guard guard(lock);
    browsers.push_back(browser);
    return browser;
  }
  std::shared_ptr<networking::QuarnDNSServiceAdvertiser> makeAdvertiser(const networking::QuarnDNSServiceIdentity&,
                                                                        const std::optional<std::string>&,
                                                                        std::uint16_t,
                                                                        const networking::QuarnTXTRecord&) override {
    return nullptr;
  }
  std::shared_ptr<DrivenBrowser> browser(std::size_t index) {
    std::lock_guard guard(lock);
    return index < browsers.size() ? browsers[index] : nullptr;
  }
  std::size_t count() {
    std::lock_guard guard(lock);
    return browsers.size();
  }

  std::atomic<bool> failNextStart{false};
  std::mutex lock;
  std::vector<std::shared_ptr<DrivenBrowser>> browsers;
};

}  // namespace quarn::discoverytest
