#include "TavrinKit/system/TavrinPowerStateMonitor.hpp"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include "platform/concurrency/BlockingWork.hpp"
#include "platform/concurrency/Runtime.hpp"

namespace tavrin::kit {

namespace pc = platform::concurrency;
namespace pp = platform::power;

TavrinPowerStateMonitor::Platform TavrinPowerStateMonitor::Platform::system() {
  return {std::make_shared<pp::PowerProfilesLowPowerMode>(), std::make_shared<pp::SysfsPowerSources>()};
}

std::shared_ptr<TavrinPowerStateMonitor> TavrinPowerStateMonitor::make() { return make(Platform::system()); }

std::shared_ptr<TavrinPowerStateMonitor> TavrinPowerStateMonitor::make(Platform platform) {
  return std::shared_ptr<TavrinPowerStateMonitor>(new TavrinPowerStateMonitor(std::move(platform)));
}

TavrinPowerStateMonitor::TavrinPowerStateMonitor(Platform platform) : platform_(std::move(platform)) {}

std::optional<bool> TavrinPowerStateMonitor::batteryState(const std::vector<pp::PowerSourceDescription>& sources) {
  bool onBattery = false;
  bool onExternalPower = false;
  for (const auto& source : sources) {
    if (source.type != pp::internalBatteryType || !source.powerSourceState) continue;
    if (*source.powerSourceState == pp::batteryPowerState) onBattery = true;
    if (*source.powerSourceState == pp::acPowerState) onExternalPower = true;
  }
  if (onBattery) return true;
  if (onExternalPower) return false;
  return std::nullopt;
}

std::optional<std::int64_t> TavrinPowerStateMonitor::batteryLevel(const std::vector<pp::PowerSourceDescription>& sources) {
  for (const auto& source : sources) {
    if (source.type != pp::internalBatteryType || !source.currentCapacity) continue;
    return std::clamp<std::int64_t>(*source.currentCapacity, 0, 100);
  }
  return std::nullopt;
}

void TavrinPowerStateMonitor::start(UpdateHandler onUpdate) {
  updateHandler_ = std::move(onUpdate);
  if (!isMonitoring_) {
    isMonitoring_ = true;
    installLowPowerObserver();
    installPowerSourceNotification();
  }
  spawnPublish(weak_from_this(), false);
}

void TavrinPowerStateMonitor::stop() {
  isMonitoring_ = false;
  updateHandler_ = nullptr;
  lowPowerObserver_.cancel();
  if (powerSourceSubscription_) {
    powerSourceSubscription_.cancel();
    cachedBatteryState_.reset();
    hasCachedBatteryState_ = false;
  }
}

void TavrinPowerStateMonitor::installLowPowerObserver() {
  if (lowPowerObserver_ || !platform_.lowPowerMode) return;
  // The callbacks come on a thread of the source and hop to the main executor.
  lowPowerObserver_ = platform_.lowPowerMode->subscribe([weak = weak_from_this()] { spawnPublish(weak, false); });
}

void TavrinPowerStateMonitor::installPowerSourceNotification() {
  if (powerSourceSubscription_ || !platform_.powerSources) return;
  // Without change events, monitoring goes on without them.
  powerSourceSubscription_ = platform_.powerSources->subscribe([weak = weak_from_this()] { spawnPublish(weak, true); });
}

void TavrinPowerStateMonitor::spawnPublish(const std::weak_ptr<TavrinPowerStateMonitor>& weak, bool refreshBatteryState) {
  boost::asio::post(pc::mainExecutor(), [weak, refreshBatteryState] {
    auto self = weak.lock();
    if (!self) return;
    if (refreshBatteryState)
      boost::asio::co_spawn(pc::mainExecutor(), refreshBatteryStateAndPublish(std::move(self)), boost::asio::detached);
    else
      boost::asio::co_spawn(pc::mainExecutor(), publishSnapshot(std::move(self)), boost::asio::detached);
  });
}

boost::asio::awaitable<void> TavrinPowerStateMonitor::refreshBatteryStateAndPublish(
    std::shared_ptr<TavrinPowerStateMonitor> self) {
  auto state = co_await self->readBatteryState();
  self->cachedBatteryState_ = state;
  self->hasCachedBatteryState_ = true;
  co_await publishSnapshot(self);
}

boost::asio::awaitable<void> TavrinPowerStateMonitor::publishSnapshot(std::shared_ptr<TavrinPowerStateMonitor> self) {
  if (!self->updateHandler_) co_return;
  // This callback is called even if the handler changes meanwhile.
  auto handler = self->updateHandler_;
  auto snapshot = co_await self->readSnapshot();
  handler(snapshot);
}

boost::asio::awaitable<TavrinPowerStateSnapshot> TavrinPowerStateMonitor::currentSnapshot() {
  co_return co_await readSnapshot();
}

boost::asio::awaitable<TavrinPowerStateSnapshot> TavrinPowerStateMonitor::readSnapshot() {
  TavrinPowerStateSnapshot snapshot;
  // The mode may take a bus call when not watched: off the main executor too.
  if (auto mode = platform_.lowPowerMode) {
    auto readMode = [mode] { return mode->isLowPowerModeEnabled(); };
    snapshot.isSystemLowPowerModeEnabled = co_await pc::runBlockingWork(std::move(readMode));
  }
  snapshot.isOnBattery = co_await resolveBatteryState();
  if (auto sources = platform_.powerSources) {
    auto readLevel = [sources] { return batteryLevel(sources->copySources()); };
    snapshot.batteryLevel = co_await pc::runBlockingWork(std::move(readLevel));
  }
  co_return snapshot;
}

boost::asio::awaitable<std::optional<bool>> TavrinPowerStateMonitor::resolveBatteryState() {
  if (isMonitoring_ && hasCachedBatteryState_) co_return cachedBatteryState_;
  auto state = co_await readBatteryState();
  // Stored even when not monitoring, but served from the cache only while monitoring.
  cachedBatteryState_ = state;
  hasCachedBatteryState_ = true;
  co_return state;
}

boost::asio::awaitable<std::optional<bool>> TavrinPowerStateMonitor::readBatteryState() {
  auto sources = platform_.powerSources;
  if (!sources) co_return std::nullopt;
  auto read = [sources] { return batteryState(sources->copySources()); };
  co_return co_await pc::runBlockingWork(std::move(read));
}

}  // namespace tavrin::kit
