// The system's low-power mode: on while power-profiles-daemon's active
// profile is "power-saver", off otherwise and while no daemon answers.
// Read over the system bus (sd-bus) under either of the daemon's names,
// "org.freedesktop.UPower.PowerProfiles" and "net.hadess.PowerProfiles";
// the daemon is never started for the read.
//
//   PowerProfilesLowPowerMode mode;                        // the system bus
//   auto subscription = mode.subscribe([&] { use(mode.isLowPowerModeEnabled()); });
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/power/ChangeSubscription.hpp"

namespace platform::power {

class LowPowerModeSource {
 public:
  virtual ~LowPowerModeSource() = default;

  /// May block on the bus (bounded by a call time-out): call it off the main executor.
  [[nodiscard]] virtual bool isLowPowerModeEnabled() = 0;
  /// Calls `handler` on a thread of its own after each change of the mode.
  /// Empty when the bus cannot be reached.
  [[nodiscard]] virtual ChangeSubscription subscribe(std::function<void()> handler) = 0;
};

class PowerProfilesLowPowerMode final : public LowPowerModeSource {
 public:
  struct Settings {
    /// A bus address such as "unix:path=/run/x/bus.sock"; none: the system
    /// bus (DBUS_SYSTEM_BUS_ADDRESS when set).
    std::optional<std::string> busAddress;
    std::chrono::milliseconds callTimeout{1000};
  };

  PowerProfilesLowPowerMode();
  explicit PowerProfilesLowPowerMode(Settings settings);
  ~PowerProfilesLowPowerMode() override;

  /// While watching (after the first subscription), the value the watch
  /// keeps; otherwise one read over a connection of its own.
  [[nodiscard]] bool isLowPowerModeEnabled() override;
  /// Starts watching on the first call and returns once the current value
  /// is known, so that every later change is reported.
  [[nodiscard]] ChangeSubscription subscribe(std::function<void()> handler) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::power
