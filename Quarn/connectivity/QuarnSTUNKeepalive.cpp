#include "Quarn/connectivity/QuarnSTUNKeepalive.hpp"

#include <utility>

#include "Quarn/foundation/QuarnLogger.hpp"
#include "platform/concurrency/Cancellation.hpp"
#include "platform/concurrency/Sleep.hpp"

namespace quarn {

QuarnSTUNKeepalive::QuarnSTUNKeepalive(std::uint16_t localPort, std::string stunHost, std::uint16_t stunPort,
                                       std::chrono::milliseconds interval)
    : localPort_(localPort), stunHost_(std::move(stunHost)), stunPort_(stunPort), interval_(interval) {}

std::shared_ptr<QuarnSTUNKeepalive> QuarnSTUNKeepalive::make(std::uint16_t localPort, std::string stunHost,
                                                             std::uint16_t stunPort,
                                                             std::chrono::milliseconds interval) {
  return std::shared_ptr<QuarnSTUNKeepalive>(
      new QuarnSTUNKeepalive(localPort, std::move(stunHost), stunPort, interval));
}

QuarnSTUNKeepalive::~QuarnSTUNKeepalive() {
  if (keepaliveTask_) keepaliveTask_->cancel();
}

boost::asio::awaitable<QuarnSTUNProbeResult> QuarnSTUNKeepalive::probe() const {
  co_return co_await QuarnSTUNProbe::run(stunHost_, stunPort_, localPort_, probeTimeout);
}

boost::asio::awaitable<QuarnSTUNProbeResult> QuarnSTUNKeepalive::start() {
  auto self = shared_from_this();
  std::uint64_t generation = 0;
  {
    std::lock_guard guard(lock_);
    generation = ++generation_;
    if (keepaliveTask_) keepaliveTask_->cancel();
    keepaliveTask_.reset();
    latestResult_.reset();
  }
  auto result = co_await probe();
  std::lock_guard guard(lock_);
  // A stop() or a later start() while the first probe was out: this call
  // is no longer current, so it neither stores nor starts anything.
  if (generation != generation_) co_return result;
  latestResult_ = result;
  std::weak_ptr<QuarnSTUNKeepalive> weak = self;
  auto loop = [weak, generation] { return runLoop(weak, generation); };
  keepaliveTask_ = platform::concurrency::Task<void>::spawn(std::move(loop));
  co_return result;
}

void QuarnSTUNKeepalive::stop() {
  std::lock_guard guard(lock_);
  ++generation_;
  if (keepaliveTask_) keepaliveTask_->cancel();
  keepaliveTask_.reset();
  latestResult_.reset();
}

std::optional<QuarnSTUNProbeResult> QuarnSTUNKeepalive::latestResult() const {
  std::lock_guard guard(lock_);
  return latestResult_;
}

boost::asio::awaitable<void> QuarnSTUNKeepalive::runLoop(std::weak_ptr<QuarnSTUNKeepalive> weak,
                                                         std::uint64_t generation) {
  for (;;) {
    std::chrono::milliseconds interval{};
    {
      auto self = weak.lock();
      if (!self) co_return;
      interval = self->interval_;
    }
    bool cancelled = co_await platform::concurrency::isCancelled();
    if (cancelled) co_return;
    try {
      co_await platform::concurrency::sleepFor(interval);
    } catch (const platform::foundation::CancellationError&) {
    }
    cancelled = co_await platform::concurrency::isCancelled();
    if (cancelled) co_return;
    auto self = weak.lock();
    if (!self) co_return;
    auto result = co_await self->probe();
    std::optional<QuarnSTUNProbeResult> previous;
    {
      std::lock_guard guard(self->lock_);
      if (generation != self->generation_) co_return;
      previous = std::exchange(self->latestResult_, result);
    }
    if (result.reachable && result.mappedPort && previous && previous->mappedPort &&
        *previous->mappedPort != *result.mappedPort) {
      QuarnLogger::transport([&] {
        return "STUN keepalive mapping drifted: " + std::to_string(*previous->mappedPort) + " -> " +
               std::to_string(*result.mappedPort);
      });
    }
  }
}

}  // namespace quarn
