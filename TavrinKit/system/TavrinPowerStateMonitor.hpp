// Reports the machine's power situation to its owner: whether the system's
// low-power mode is on, whether the machine runs on its internal battery, and
// the battery's charge in percent. Driven by events only, no polling: one
// snapshot right after start(), one after each low-power-mode change, one
// after each power-source change.
//
//   auto monitor = TavrinPowerStateMonitor::make();          // the system's sources
//   monitor->start([](TavrinPowerStateSnapshot s) { ... });  // on the main executor
//   ...
//   monitor->stop();
//
// The monitor's state belongs to the main executor: start(), stop() and
// currentSnapshot() are called there, and the callback runs there. Reads of
// the system run on the blocking-work pool. While monitoring, the on-battery
// state is read once and then refreshed only by power-source changes; the
// charge is read afresh for every snapshot. Stop a started monitor before
// releasing it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "platform/power/LowPowerMode.hpp"
#include "platform/power/PowerSources.hpp"

namespace tavrin::kit {

struct TavrinPowerStateSnapshot {
  bool isSystemLowPowerModeEnabled = false;
  /// True on battery, false on external power, absent when no internal battery says.
  std::optional<bool> isOnBattery;
  /// Charge of the internal battery, 0 ... 100.
  std::optional<std::int64_t> batteryLevel;

  [[nodiscard]] bool supportsBatteryState() const noexcept { return isOnBattery.has_value(); }

  friend bool operator==(const TavrinPowerStateSnapshot&, const TavrinPowerStateSnapshot&) = default;
};

class TavrinPowerStateMonitor : public std::enable_shared_from_this<TavrinPowerStateMonitor> {
 public:
  using UpdateHandler = std::function<void(TavrinPowerStateSnapshot)>;

  /// Where the monitor reads the system.
  struct Platform {
    std::shared_ptr<platform::power::LowPowerModeSource> lowPowerMode;
    std::shared_ptr<platform::power::PowerSources> powerSources;

    /// power-profiles-daemon on the system bus and /sys/class/power_supply.
    [[nodiscard]] static Platform system();
  };

  /// A monitor that watches nothing yet.
  [[nodiscard]] static std::shared_ptr<TavrinPowerStateMonitor> make();
  [[nodiscard]] static std::shared_ptr<TavrinPowerStateMonitor> make(Platform platform);

  /// Takes the callback and returns at once; the first snapshot follows
  /// asynchronously. A second start while monitoring only swaps the callback
  /// and publishes once more.
  void start(UpdateHandler onUpdate);
  /// Ends monitoring. Publications already running still call the callback they took.
  void stop();
  /// A snapshot, without calling the callback.
  [[nodiscard]] boost::asio::awaitable<TavrinPowerStateSnapshot> currentSnapshot();

  /// True if any internal battery is on battery power; else false if any is on
  /// AC power; else absent (also for no sources).
  [[nodiscard]] static std::optional<bool> batteryState(const std::vector<platform::power::PowerSourceDescription>& sources);
  /// The first internal battery with a capacity, clamped to 0 ... 100; else absent.
  [[nodiscard]] static std::optional<std::int64_t> batteryLevel(
      const std::vector<platform::power::PowerSourceDescription>& sources);

 private:
  explicit TavrinPowerStateMonitor(Platform platform);

  void installLowPowerObserver();
  void installPowerSourceNotification();
  static void spawnPublish(const std::weak_ptr<TavrinPowerStateMonitor>& weak, bool refreshBatteryState);
  static boost::asio::awaitable<void> publishSnapshot(std::shared_ptr<TavrinPowerStateMonitor> self);
  static boost::asio::awaitable<void> refreshBatteryStateAndPublish(std::shared_ptr<TavrinPowerStateMonitor> self);
  boost::asio::awaitable<TavrinPowerStateSnapshot> readSnapshot();
  boost::asio::awaitable<std::optional<bool>> resolveBatteryState();
  boost::asio::awaitable<std::optional<bool>> readBatteryState();

  Platform platform_;
  UpdateHandler updateHandler_;
  platform::power::ChangeSubscription lowPowerObserver_;
  bool isMonitoring_ = false;
  platform::power::ChangeSubscription powerSourceSubscription_;
  std::optional<bool> cachedBatteryState_;
  bool hasCachedBatteryState_ = false;
};

}  // namespace tavrin::kit
