#include "platform/power/PowerSources.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <mutex>
#include <system_error>

#include <systemd/sd-device.h>

#include "platform/foundation/Files.hpp"
#include "platform/foundation/Text.hpp"
#include "platform/power/detail/HandlerList.hpp"
#include "platform/power/detail/SdEventThread.hpp"

namespace platform::power {

namespace fs = std::filesystem;
namespace pf = platform::foundation;

namespace {

/// sysfs attributes are at most a page.
constexpr std::size_t attributeLimit = 4096;

std::optional<std::string> attribute(const fs::path& directory, const char* name) {
  try {
    auto bytes = pf::readRegularFile(directory / name, attributeLimit);
    if (!bytes) return std::nullopt;
    auto text = pf::trimmingWhitespaceAndNewlines(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (text.empty()) return std::nullopt;
    return text;
  } catch (const std::exception&) {
    // A supply that goes away mid-read, or an attribute the driver cannot
    // answer (EIO, ENODATA), reads as not reported.
    return std::nullopt;
  }
}

std::optional<std::int64_t> integerAttribute(const fs::path& directory, const char* name) {
  auto text = attribute(directory, name);
  if (!text) return std::nullopt;
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

std::optional<std::int64_t> percentOf(const fs::path& directory, const char* now, const char* full) {
  auto current = integerAttribute(directory, now);
  auto total = integerAttribute(directory, full);
  if (!current || !total || *total <= 0 || *current < 0) return std::nullopt;
  return static_cast<std::int64_t>(std::lround(static_cast<double>(*current) * 100.0 / static_cast<double>(*total)));
}

std::optional<std::string> stateFromStatus(const std::optional<std::string>& status) {
  if (!status) return std::nullopt;
  if (*status == "Discharging") return std::string(batteryPowerState);
  if (*status == "Charging" || *status == "Full" || *status == "Not charging") return std::string(acPowerState);
  return std::nullopt;
}

struct Entry {
  fs::path directory;
  std::string type;
  bool deviceScope = false;
};

}  // namespace

std::vector<PowerSourceDescription> SysfsPowerSources::readSources(const fs::path& root) {
  std::vector<Entry> entries;
  std::error_code error;
  for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    auto type = attribute(it->path(), "type");
    if (!type) continue;
    entries.push_back({it->path(), *type, attribute(it->path(), "scope") == "Device"});
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.directory.filename() < b.directory.filename(); });

  // Lines of external power: none known, all offline, or one online.
  bool hasLines = false;
  bool lineOnline = false;
  for (const auto& entry : entries) {
    if (entry.deviceScope || (entry.type != "Mains" && entry.type != "USB" && entry.type != "Wireless")) continue;
    auto online = attribute(entry.directory, "online");
    if (!online) continue;
    hasLines = true;
    if (*online != "0") lineOnline = true;
  }

  std::vector<PowerSourceDescription> sources;
  for (const auto& entry : entries) {
    bool battery = entry.type == "Battery" && !entry.deviceScope;
    if (!battery && entry.type != "UPS") continue;
    if (attribute(entry.directory, "present") == "0") continue;
    PowerSourceDescription source;
    source.type = std::string(battery ? internalBatteryType : upsType);
    if (battery && hasLines)
      source.powerSourceState = std::string(lineOnline ? acPowerState : batteryPowerState);
    else
      source.powerSourceState = stateFromStatus(attribute(entry.directory, "status"));
    source.currentCapacity = integerAttribute(entry.directory, "capacity");
    if (!source.currentCapacity) source.currentCapacity = percentOf(entry.directory, "energy_now", "energy_full");
    if (!source.currentCapacity) source.currentCapacity = percentOf(entry.directory, "charge_now", "charge_full");
    sources.push_back(std::move(source));
  }
  return sources;
}

struct SysfsPowerSources::Impl {
  Settings settings;
  std::shared_ptr<detail::HandlerList> handlers = detail::HandlerList::make();
  std::mutex mutex;
  bool monitorTried = false;
  std::unique_ptr<detail::SdEventThread> monitorThread;
  sd_device_monitor* monitor = nullptr;  // owned by the monitor thread

  static int onDevice(sd_device_monitor*, sd_device*, void* context) {
    static_cast<detail::HandlerList*>(context)->notifyAll();
    return 0;
  }

  bool startMonitor() {
    auto setup = [this](sd_event* event) {
      if (sd_device_monitor_new(&monitor) < 0) return false;
      return sd_device_monitor_filter_add_match_subsystem_devtype(monitor, "power_supply", nullptr) >= 0 &&
             sd_device_monitor_attach_event(monitor, event) >= 0 &&
             sd_device_monitor_start(monitor, &Impl::onDevice, handlers.get()) >= 0;
    };
    auto teardown = [this] { monitor = sd_device_monitor_unref(monitor); };
    monitorThread = std::make_unique<detail::SdEventThread>(std::move(setup), std::move(teardown));
    return monitorThread->started();
  }
};

SysfsPowerSources::SysfsPowerSources() : SysfsPowerSources(Settings{}) {}

SysfsPowerSources::SysfsPowerSources(Settings settings) : impl_(std::make_unique<Impl>()) {
  impl_->settings = std::move(settings);
}

SysfsPowerSources::~SysfsPowerSources() = default;

std::vector<PowerSourceDescription> SysfsPowerSources::copySources() { return readSources(impl_->settings.root); }

ChangeSubscription SysfsPowerSources::subscribe(std::function<void()> handler) {
  if (!impl_->settings.watchDeviceEvents) return {};
  std::lock_guard lock(impl_->mutex);
  if (!impl_->monitorTried) {
    impl_->monitorTried = true;
    if (!impl_->startMonitor()) impl_->monitorThread.reset();
  }
  if (!impl_->monitorThread) return {};
  return impl_->handlers->add(std::move(handler));
}

}  // namespace platform::power
