// The machine's power sources (internal batteries, UPS units) as the system
// describes them, and a notification after each change of any power supply.
//
//   SysfsPowerSources sources;                          // /sys/class/power_supply
//   for (const auto& source : sources.copySources())
//     if (source.type == internalBatteryType) ...
//   auto subscription = sources.subscribe([] { /* a supply changed */ });
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/power/ChangeSubscription.hpp"

namespace platform::power {

inline constexpr std::string_view internalBatteryType = "InternalBattery";
inline constexpr std::string_view upsType = "UPS";
inline constexpr std::string_view acPowerState = "AC Power";
inline constexpr std::string_view batteryPowerState = "Battery Power";

/// One source. A field is absent when the system does not report it.
struct PowerSourceDescription {
  /// internalBatteryType or upsType.
  std::optional<std::string> type;
  /// acPowerState or batteryPowerState.
  std::optional<std::string> powerSourceState;
  /// Charge in percent, as reported (not clamped).
  std::optional<std::int64_t> currentCapacity;

  friend bool operator==(const PowerSourceDescription&, const PowerSourceDescription&) = default;
};

class PowerSources {
 public:
  virtual ~PowerSources() = default;

  /// The sources in a stable order; empty when there are none. Blocks on
  /// file reads: call it off the main executor. Never throws.
  [[nodiscard]] virtual std::vector<PowerSourceDescription> copySources() = 0;
  /// Calls `handler` on a thread of its own after each change of a power
  /// supply. An empty subscription when change events cannot be had.
  [[nodiscard]] virtual ChangeSubscription subscribe(std::function<void()> handler) = 0;
};

/// The power_supply class of sysfs, watched through the device monitor of
/// libsystemd (change events come from udev; without it none arrive).
///
/// Each entry whose "type" is "Battery" (scope not "Device", "present" not
/// "0") is an internal battery, each "UPS" a UPS, in name order. A battery is
/// on AC power when any line supply ("Mains", "USB", "Wireless"; not of scope
/// "Device") is online, on battery power when there are lines and none is;
/// without lines, and for a UPS, its "status" decides ("Discharging": battery
/// power; "Charging", "Full", "Not charging": AC power; else absent). The
/// capacity is "capacity", else energy_now / energy_full, else
/// charge_now / charge_full, in percent.
class SysfsPowerSources final : public PowerSources {
 public:
  struct Settings {
    std::filesystem::path root = "/sys/class/power_supply";
    /// Watch the power_supply subsystem for change events.
    bool watchDeviceEvents = true;
  };

  SysfsPowerSources();
  explicit SysfsPowerSources(Settings settings);
  ~SysfsPowerSources() override;

  [[nodiscard]] std::vector<PowerSourceDescription> copySources() override;
  /// Starts the device monitor on the first call; empty when it cannot start
  /// or when watching is off.
  [[nodiscard]] ChangeSubscription subscribe(std::function<void()> handler) override;

  /// The sources under a power_supply directory; empty when it is missing.
  [[nodiscard]] static std::vector<PowerSourceDescription> readSources(const std::filesystem::path& root);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::power
