#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string_view>

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include "platform/power/LowPowerMode.hpp"
#include "platform/power/detail/HandlerList.hpp"
#include "platform/power/detail/SdEventThread.hpp"

namespace platform::power {

namespace {

struct Service {
  const char* name;
  const char* path;
  const char* interface;
};

// The daemon's current name first, then the name older releases own.
constexpr std::array<Service, 2> services = {{
    {"org.freedesktop.UPower.PowerProfiles", "/org/freedesktop/UPower/PowerProfiles",
     "org.freedesktop.UPower.PowerProfiles"},
    {"net.hadess.PowerProfiles", "/net/hadess/PowerProfiles", "net.hadess.PowerProfiles"},
}};

constexpr std::string_view powerSaverProfile = "power-saver";
constexpr const char* propertiesInterface = "org.freedesktop.DBus.Properties";

struct BusMessage {
  sd_bus_message* message = nullptr;
  ~BusMessage() { sd_bus_message_unref(message); }
};

sd_bus* openBus(const PowerProfilesLowPowerMode::Settings& settings) {
  sd_bus* bus = nullptr;
  int status = 0;
  if (settings.busAddress) {
    status = sd_bus_new(&bus);
    if (status >= 0) status = sd_bus_set_address(bus, settings.busAddress->c_str());
    if (status >= 0) status = sd_bus_set_bus_client(bus, 1);
    if (status >= 0) status = sd_bus_start(bus);
  } else {
    status = sd_bus_open_system(&bus);
  }
  if (status < 0) {
    sd_bus_flush_close_unref(bus);
    return nullptr;
  }
  sd_bus_set_method_call_timeout(bus, static_cast<std::uint64_t>(settings.callTimeout.count()) * 1000);
  return bus;
}

/// Properties.Get of the active profile, which never starts the daemon.
BusMessage activeProfileRequest(sd_bus* bus, const Service& service) {
  BusMessage request;
  if (sd_bus_message_new_method_call(bus, &request.message, service.name, service.path, propertiesInterface, "Get") < 0 ||
      sd_bus_message_append(request.message, "ss", service.interface, "ActiveProfile") < 0 ||
      sd_bus_message_set_auto_start(request.message, 0) < 0) {
    request.message = sd_bus_message_unref(request.message);
  }
  return request;
}

std::optional<std::string> profileFromReply(sd_bus_message* reply) {
  const char* text = nullptr;
  if (sd_bus_message_is_method_error(reply, nullptr) || sd_bus_message_read(reply, "v", "s", &text) < 0 || !text)
    return std::nullopt;
  return std::string(text);
}

std::optional<std::string> readActiveProfile(sd_bus* bus, const Service& service) {
  auto request = activeProfileRequest(bus, service);
  if (!request.message) return std::nullopt;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  BusMessage reply;
  int status = sd_bus_call(bus, request.message, 0, &error, &reply.message);
  sd_bus_error_free(&error);
  if (status < 0) return std::nullopt;
  return profileFromReply(reply.message);
}

bool isPowerSaver(const std::optional<std::string>& profile) { return profile == powerSaverProfile; }

}  // namespace

struct PowerProfilesLowPowerMode::Impl {
  struct ServiceContext {
    Impl* impl = nullptr;
    std::size_t index = 0;
  };

  Settings settings;
  std::shared_ptr<detail::HandlerList> handlers = detail::HandlerList::make();
  std::mutex mutex;
  bool watchTried = false;
  std::unique_ptr<detail::SdEventThread> watcher;

  // Touched only on the watcher's thread.
  sd_bus* bus = nullptr;
  std::array<std::optional<std::string>, services.size()> profiles;
  std::array<ServiceContext, services.size()> contexts;
  bool ready = false;

  std::atomic<bool> lowPower{false};

  void update(std::size_t index, std::optional<std::string> profile) {
    profiles[index] = std::move(profile);
    bool now = false;
    for (const auto& p : profiles) now = now || isPowerSaver(p);
    bool before = lowPower.exchange(now);
    if (ready && before != now) handlers->notifyAll();
  }

  void refresh(std::size_t index) {
    auto request = activeProfileRequest(bus, services[index]);
    if (!request.message ||
        sd_bus_call_async(bus, nullptr, request.message, &Impl::onActiveProfile, &contexts[index], 0) < 0)
      update(index, std::nullopt);
  }

  static int onActiveProfile(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto* context = static_cast<ServiceContext*>(userdata);
    context->impl->update(context->index, profileFromReply(reply));
    return 0;
  }

  // Any sender may emit these; they only prompt a read from the daemon itself.
  static int onPropertiesChanged(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto* context = static_cast<ServiceContext*>(userdata);
    const char* interface = nullptr;
    if (sd_bus_message_read(message, "s", &interface) >= 0 && interface &&
        std::string_view(interface) == services[context->index].interface)
      context->impl->refresh(context->index);
    return 0;
  }

  static int onNameOwnerChanged(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto* context = static_cast<ServiceContext*>(userdata);
    const char* name = nullptr;
    const char* oldOwner = nullptr;
    const char* newOwner = nullptr;
    if (sd_bus_message_read(message, "sss", &name, &oldOwner, &newOwner) < 0 || !name || !newOwner) return 0;
    if (std::string_view(name) != services[context->index].name) return 0;
    if (*newOwner == '\0')
      context->impl->update(context->index, std::nullopt);
    else
      context->impl->refresh(context->index);
    return 0;
  }

  bool setUpWatch(sd_event* event) {
    bus = openBus(settings);
    if (!bus || sd_bus_attach_event(bus, event, SD_EVENT_PRIORITY_NORMAL) < 0) return false;
    // Matches first, then the reads, so that no change falls between them.
    for (std::size_t i = 0; i < services.size(); ++i) {
      contexts[i] = {this, i};
      std::string ownerRule = std::string("type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
                                          "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='") +
                              services[i].name + "'";
      if (sd_bus_match_signal(bus, nullptr, nullptr, services[i].path, propertiesInterface, "PropertiesChanged",
                              &Impl::onPropertiesChanged, &contexts[i]) < 0 ||
          sd_bus_add_match(bus, nullptr, ownerRule.c_str(), &Impl::onNameOwnerChanged, &contexts[i]) < 0)
        return false;
    }
    for (std::size_t i = 0; i < services.size(); ++i) update(i, readActiveProfile(bus, services[i]));
    ready = true;
    return true;
  }

  void tearDownWatch() { bus = sd_bus_flush_close_unref(bus); }
};

PowerProfilesLowPowerMode::PowerProfilesLowPowerMode() : PowerProfilesLowPowerMode(Settings{}) {}

PowerProfilesLowPowerMode::PowerProfilesLowPowerMode(Settings settings) : impl_(std::make_unique<Impl>()) {
  impl_->settings = std::move(settings);
}

PowerProfilesLowPowerMode::~PowerProfilesLowPowerMode() {
  std::unique_ptr<detail::SdEventThread> watcher;
  {
    std::lock_guard lock(impl_->mutex);
    watcher = std::move(impl_->watcher);
  }
}

bool PowerProfilesLowPowerMode::isLowPowerModeEnabled() {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->watcher) return impl_->lowPower.load();
  }
  sd_bus* bus = openBus(impl_->settings);
  if (!bus) return false;
  bool enabled = false;
  for (const auto& service : services) enabled = enabled || isPowerSaver(readActiveProfile(bus, service));
  sd_bus_flush_close_unref(bus);
  return enabled;
}

ChangeSubscription PowerProfilesLowPowerMode::subscribe(std::function<void()> handler) {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->watchTried) {
    impl_->watchTried = true;
    auto* impl = impl_.get();
    auto watcher = std::make_unique<detail::SdEventThread>([impl](sd_event* event) { return impl->setUpWatch(event); },
                                                           [impl] { impl->tearDownWatch(); });
    if (watcher->started()) impl_->watcher = std::move(watcher);
  }
  if (!impl_->watcher) return {};
  return impl_->handlers->add(std::move(handler));
}

}  // namespace platform::power
