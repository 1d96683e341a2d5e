#include "platform/console/LogindConsole.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <cstring>
#include <map>
#include <sstream>
#include <mutex>
#include <thread>

#include "platform/console/detail/NotificationHub.hpp"
#include "platform/console/detail/UinputDevice.hpp"
#include "platform/foundation/Error.hpp"

namespace platform::console {
namespace {

constexpr const char* service = "org.freedesktop.login1";
constexpr const char* managerPath = "/org/freedesktop/login1";
constexpr const char* managerInterface = "org.freedesktop.login1.Manager";
constexpr const char* sessionInterface = "org.freedesktop.login1.Session";
constexpr const char* seatInterface = "org.freedesktop.login1.Seat";
constexpr const char* errorDomain = "platform.console.LogindConsole";

// Bounds on what logind may hand us.
constexpr std::size_t maximumSessions = 256;
constexpr std::uint64_t callTimeoutMicroseconds = 2'000'000;

struct BusError {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  ~BusError() { sd_bus_error_free(&error); }
  std::string text() const { return error.message ? error.message : (error.name ? error.name : "unknown error"); }
};

struct Message {
  sd_bus_message* message = nullptr;
  ~Message() { sd_bus_message_unref(message); }
};

struct Session {
  std::string id;
  std::string path;
  std::string seat;
  std::string name;
  std::string sessionClass;
  std::string state;
  bool active = false;
  bool locked = false;
};

bool isLoginWindowClass(const std::string& sessionClass) {
  return sessionClass == "greeter" || sessionClass == "lock-screen";
}

bool isConsoleClass(const std::string& sessionClass) {
  return sessionClass == "user" || isLoginWindowClass(sessionClass);
}

SessionDictionary dictionaryOf(const Session& session) {
  SessionDictionary dictionary;
  dictionary[sessionKeys::userName] =
      isLoginWindowClass(session.sessionClass) ? std::string(loginWindowUserName) : session.name;
  dictionary[sessionKeys::loginDone] = session.state == "active" || session.state == "online";
  dictionary[sessionKeys::onConsole] = session.active;
  dictionary[sessionKeys::screenIsLocked] = session.locked;
  return dictionary;
}

std::optional<std::string> readLine(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::string line;
  line.reserve(64);
  char c;
  while (line.size() < 256 && in.get(c) && c != '\n') line += c;
  return line;
}

}  // namespace

struct LogindConsole::Impl {
  explicit Impl(Settings s) : settings(std::move(s)), input(settings.uinputDevice) {}

  ~Impl() {
    stopSignals();
    std::lock_guard guard(mutex);
    for (auto& [id, fd] : inhibitors) ::close(fd);
    sd_bus_flush_close_unref(bus);
  }

  Settings settings;
  std::mutex mutex;  // guards bus, inhibitors
  sd_bus* bus = nullptr;
  std::map<std::uint32_t, int> inhibitors;
  std::uint32_t nextInhibitor = 1;
  detail::NotificationHub hub;
  detail::UinputDevice input;

  std::mutex signalMutex;
  std::thread signalThread;
  int wakeFd = -1;
  std::atomic<bool> stopping{false};

  // Returns the connected bus; the caller holds `mutex`.
  sd_bus* connected() {
    if (bus && sd_bus_is_open(bus) > 0) return bus;
    sd_bus_flush_close_unref(bus);
    bus = nullptr;
    sd_bus* opened = nullptr;
    if (sd_bus_open_system(&opened) < 0) return nullptr;
    sd_bus_set_method_call_timeout(opened, callTimeoutMicroseconds);
    bus = opened;
    return bus;
  }

  std::optional<std::string> stringProperty(sd_bus* b, const std::string& path, const char* interface,
                                            const char* member) {
    BusError error;
    char* value = nullptr;
    if (sd_bus_get_property_string(b, service, path.c_str(), interface, member, &error.error, &value) < 0)
      return std::nullopt;
    std::string result = value ? value : "";
    std::free(value);
    return result;
  }

  std::optional<bool> boolProperty(sd_bus* b, const std::string& path, const char* interface, const char* member) {
    BusError error;
    int value = 0;
    if (sd_bus_get_property_trivial(b, service, path.c_str(), interface, member, &error.error, 'b', &value) < 0)
      return std::nullopt;
    return value != 0;
  }

  bool fill(sd_bus* b, Session& session) {
    auto name = stringProperty(b, session.path, sessionInterface, "Name");
    auto sessionClass = stringProperty(b, session.path, sessionInterface, "Class");
    auto state = stringProperty(b, session.path, sessionInterface, "State");
    auto active = boolProperty(b, session.path, sessionInterface, "Active");
    auto locked = boolProperty(b, session.path, sessionInterface, "LockedHint");
    if (!name || !sessionClass || !active) return false;
    session.name = *name;
    session.sessionClass = *sessionClass;
    session.state = state.value_or("");
    session.active = *active;
    session.locked = locked.value_or(false);
    return true;
  }

  // The seat's sessions, in logind's order; no value when logind does not answer.
  std::optional<std::vector<Session>> seatSessions() {
    std::lock_guard guard(mutex);
    sd_bus* b = connected();
    if (!b) return std::nullopt;
    BusError error;
    Message reply;
    if (sd_bus_call_method(b, service, managerPath, managerInterface, "ListSessions", &error.error, &reply.message,
                           "") < 0)
      return std::nullopt;
    if (sd_bus_message_enter_container(reply.message, 'a', "(susso)") < 0) return std::nullopt;
    std::vector<Session> sessions;
    while (sessions.size() < maximumSessions) {
      const char *id = nullptr, *user = nullptr, *seat = nullptr, *path = nullptr;
      std::uint32_t uid = 0;
      int r = sd_bus_message_read(reply.message, "(susso)", &id, &uid, &user, &seat, &path);
      if (r <= 0) break;
      if (!seat || settings.seat != seat) continue;
      Session session{id ? id : "", path ? path : "", seat, user ? user : "", "", "", false, false};
      if (fill(b, session)) sessions.push_back(std::move(session));
    }
    return sessions;
  }

  // The seat's active session; an empty optional inside when there is none.
  std::optional<std::optional<Session>> activeSession() {
    auto sessions = seatSessions();
    if (!sessions) return std::nullopt;
    for (auto& session : *sessions) {
      if (session.active && isConsoleClass(session.sessionClass)) return std::optional<Session>(session);
    }
    return std::optional<Session>();
  }

  int callSessionMethod(const std::string& path, const char* member, const char* types, bool* argument) {
    std::lock_guard guard(mutex);
    sd_bus* b = connected();
    if (!b) return -ENOTCONN;
    BusError error;
    int r = argument ? sd_bus_call_method(b, service, path.c_str(), sessionInterface, member, &error.error, nullptr,
                                          types, static_cast<int>(*argument))
                     : sd_bus_call_method(b, service, path.c_str(), sessionInterface, member, &error.error, nullptr,
                                          types);
    return r < 0 ? r : 0;
  }

  // Signals: a connection of their own, served by one thread.
  void startSignals() {
    std::lock_guard guard(signalMutex);
    if (signalThread.joinable() || stopping) return;
    sd_bus* signalBus = nullptr;
    if (sd_bus_open_system(&signalBus) < 0) return;
    static constexpr const char* matches[] = {
        "type='signal',sender='org.freedesktop.login1',interface='org.freedesktop.DBus.Properties',"
        "member='PropertiesChanged',arg0='org.freedesktop.login1.Session'",
        "type='signal',sender='org.freedesktop.login1',interface='org.freedesktop.login1.Manager',"
        "member='SessionNew'",
        "type='signal',sender='org.freedesktop.login1',interface='org.freedesktop.login1.Manager',"
        "member='SessionRemoved'",
    };
    for (const char* match : matches) {
      if (sd_bus_add_match(signalBus, nullptr, match, &Impl::onSignal, this) < 0) {
        sd_bus_flush_close_unref(signalBus);
        return;
      }
    }
    wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
      sd_bus_flush_close_unref(signalBus);
      return;
    }
    signalThread = std::thread([this, signalBus] { serveSignals(signalBus); });
  }

  void stopSignals() {
    std::lock_guard guard(signalMutex);
    stopping = true;
    if (wakeFd >= 0) {
      std::uint64_t one = 1;
      [[maybe_unused]] auto written = ::write(wakeFd, &one, sizeof one);
    }
    if (signalThread.joinable()) signalThread.join();
    if (wakeFd >= 0) ::close(wakeFd);
    wakeFd = -1;
  }

  void serveSignals(sd_bus* signalBus) {
    while (!stopping) {
      int r = sd_bus_process(signalBus, nullptr);
      if (r < 0) break;
      if (r > 0) continue;
      pollfd fds[2] = {{sd_bus_get_fd(signalBus), static_cast<short>(sd_bus_get_events(signalBus)), 0},
                       {wakeFd, POLLIN, 0}};
      std::uint64_t timeout = 0;
      int waitMs = 1000;
      if (sd_bus_get_timeout(signalBus, &timeout) > 0 && timeout != UINT64_MAX) waitMs = 100;
      if (::poll(fds, 2, waitMs) < 0 && errno != EINTR) break;
    }
    sd_bus_flush_close_unref(signalBus);
  }

  static int onSignal(sd_bus_message* message, void* context, sd_bus_error*) {
    auto* self = static_cast<Impl*>(context);
    const char* member = sd_bus_message_get_member(message);
    if (!member) return 0;
    const std::string name = member;
    if (name == "SessionNew") {
      self->hub.deliver(notificationNames::sessionDidLogin);
    } else if (name == "SessionRemoved") {
      self->hub.deliver(notificationNames::sessionDidLogout);
    } else if (name == "PropertiesChanged") {
      self->onPropertiesChanged(message);
    }
    return 0;
  }

  void onPropertiesChanged(sd_bus_message* message) {
    const char* interface = nullptr;
    if (sd_bus_message_read(message, "s", &interface) < 0) return;
    if (sd_bus_message_enter_container(message, 'a', "{sv}") < 0) return;
    for (int guard = 0; guard < 256; ++guard) {
      if (sd_bus_message_enter_container(message, 'e', "sv") <= 0) break;
      const char* property = nullptr;
      if (sd_bus_message_read(message, "s", &property) < 0) break;
      const std::string key = property ? property : "";
      if ((key == "LockedHint" || key == "Active") && sd_bus_message_enter_container(message, 'v', "b") > 0) {
        int value = 0;
        if (sd_bus_message_read(message, "b", &value) >= 0) {
          if (key == "LockedHint") {
            hub.deliver(value ? notificationNames::screenIsLocked : notificationNames::screenIsUnlocked);
          } else {
            hub.deliver(value ? notificationNames::sessionDidLogin : notificationNames::sessionDidLogout);
          }
        }
        sd_bus_message_exit_container(message);
      } else {
        sd_bus_message_skip(message, "v");
      }
      sd_bus_message_exit_container(message);
    }
    sd_bus_message_exit_container(message);
    // Properties named only as invalidated changed too; the listener re-reads the state.
    std::vector<std::string> invalidated;
    if (sd_bus_message_enter_container(message, 'a', "s") > 0) {
      const char* property = nullptr;
      for (int guard = 0; guard < 256 && sd_bus_message_read(message, "s", &property) > 0; ++guard) {
        invalidated.emplace_back(property ? property : "");
      }
    }
    for (const auto& property : invalidated) {
      if (property == "LockedHint") hub.deliver(notificationNames::screenIsLocked);
      if (property == "Active") hub.deliver(notificationNames::sessionDidLogin);
    }
  }
};

LogindConsole::LogindConsole() : LogindConsole(Settings{}) {}
LogindConsole::LogindConsole(Settings settings) : impl_(std::make_unique<Impl>(std::move(settings))) {}
LogindConsole::~LogindConsole() = default;

std::shared_ptr<LogindConsole> LogindConsole::connectIfAnswering() { return connectIfAnswering(Settings{}); }

std::shared_ptr<LogindConsole> LogindConsole::connectIfAnswering(Settings settings) {
  auto console = std::make_shared<LogindConsole>(std::move(settings));
  if (!console->impl_->seatSessions()) return nullptr;
  return console;
}

std::optional<std::int64_t> LogindConsole::rootPowerState() {
  std::lock_guard guard(impl_->mutex);
  sd_bus* b = impl_->connected();
  if (!b) return std::nullopt;
  auto preparing = impl_->boolProperty(b, managerPath, managerInterface, "PreparingForSleep");
  if (!preparing) return std::nullopt;
  return *preparing ? powerStateAsleep : powerStateOn;
}

std::optional<std::vector<SessionDictionary>> LogindConsole::consoleUsers() {
  auto sessions = impl_->seatSessions();
  if (!sessions) return std::nullopt;
  std::vector<SessionDictionary> dictionaries;
  for (const auto& session : *sessions) {
    if (isConsoleClass(session.sessionClass)) dictionaries.push_back(dictionaryOf(session));
  }
  if (dictionaries.empty()) return std::nullopt;
  return dictionaries;
}

std::optional<SessionDictionary> LogindConsole::currentSessionDictionary() {
  std::lock_guard guard(impl_->mutex);
  sd_bus* b = impl_->connected();
  if (!b) return std::nullopt;
  BusError error;
  Message reply;
  if (sd_bus_call_method(b, service, managerPath, managerInterface, "GetSessionByPID", &error.error, &reply.message,
                         "u", static_cast<std::uint32_t>(::getpid())) < 0)
    return std::nullopt;
  const char* path = nullptr;
  if (sd_bus_message_read(reply.message, "o", &path) < 0 || !path) return std::nullopt;
  Session session;
  session.path = path;
  if (!impl_->fill(b, session) || !isConsoleClass(session.sessionClass)) return std::nullopt;
  return dictionaryOf(session);
}

std::optional<std::vector<WindowInfo>> LogindConsole::windowList(bool) {
  auto active = impl_->activeSession();
  if (!active) return std::nullopt;
  std::vector<WindowInfo> windows;
  if (*active && (isLoginWindowClass((*active)->sessionClass) || (*active)->locked)) {
    windows.push_back({"loginwindow", shieldingWindowLevel, true});
  }
  return windows;
}

std::optional<std::string> LogindConsole::consoleDeviceOwner() {
  auto active = impl_->activeSession();
  if (!active) return std::nullopt;
  if (*active && (*active)->sessionClass == "user" && !(*active)->name.empty()) return (*active)->name;
  return std::string("root");
}

NotificationRegistration LogindConsole::registerNotification(const std::string& name, NotificationHandler handler) {
  impl_->startSignals();
  return impl_->hub.add(name, std::move(handler));
}

void LogindConsole::cancelNotification(std::int32_t token) { impl_->hub.cancel(token); }

bool LogindConsole::flushNotifications(std::chrono::milliseconds timeout) { return impl_->hub.flush(timeout); }

Rect LogindConsole::mainDisplayBounds() {
  std::error_code ec;
  std::vector<std::filesystem::path> connectors;
  for (std::filesystem::directory_iterator it(impl_->settings.drmDirectory, ec), end;
       !ec && it != end && connectors.size() < 64; it.increment(ec)) {
    const auto name = it->path().filename().string();
    if (name.rfind("card", 0) == 0 && name.find('-') != std::string::npos) connectors.push_back(it->path());
  }
  std::sort(connectors.begin(), connectors.end());
  for (const auto& connector : connectors) {
    if (readLine(connector / "status").value_or("") != "connected") continue;
    auto mode = readLine(connector / "modes");
    if (!mode) continue;
    unsigned width = 0, height = 0;
    char x = 0;
    std::istringstream parser(*mode);
    if (parser >> width >> x >> height && x == 'x' && width > 0 && height > 0 && width < 100000 && height < 100000)
      return {0, 0, static_cast<double>(width), static_cast<double>(height)};
  }
  return {};
}

void LogindConsole::wakeDisplay() {
  auto active = impl_->activeSession();
  if (!active) throw foundation::Error("Display wake failed: logind does not answer.", errorDomain, 1, errorDomain);
  if (!*active) return;
  bool idle = false;
  int r = impl_->callSessionMethod((*active)->path, "SetIdleHint", "b", &idle);
  if (r < 0) throw foundation::Error("Display wake failed: " + std::string(std::strerror(-r)), errorDomain, -r, errorDomain);
}

PowerAssertionResult LogindConsole::createPowerAssertion(const std::string&, std::uint32_t, const std::string& name) {
  std::lock_guard guard(impl_->mutex);
  sd_bus* b = impl_->connected();
  if (!b) return {-ENOTCONN, 0};
  BusError error;
  Message reply;
  int r = sd_bus_call_method(b, service, managerPath, managerInterface, "Inhibit", &error.error, &reply.message,
                             "ssss", "idle", name.c_str(), "Console unlock in progress", "block");
  if (r < 0) return {r, 0};
  int fd = -1;
  if (sd_bus_message_read(reply.message, "h", &fd) < 0 || fd < 0) return {-EBADMSG, 0};
  int owned = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (owned < 0) return {-errno, 0};
  const auto id = impl_->nextInhibitor++;
  if (impl_->nextInhibitor == 0) impl_->nextInhibitor = 1;
  impl_->inhibitors[id] = owned;
  return {0, id};
}

std::int32_t LogindConsole::releasePowerAssertion(std::uint32_t assertionID) {
  std::lock_guard guard(impl_->mutex);
  auto it = impl_->inhibitors.find(assertionID);
  if (it == impl_->inhibitors.end()) return powerAssertionNotFound;
  ::close(it->second);
  impl_->inhibitors.erase(it);
  return 0;
}

void LogindConsole::postHIDEvent(const InputEvent& event) {
  (void)impl_->input.post(event, mainDisplayBounds());
}

std::optional<std::int32_t> LogindConsole::sessionSwitchToUser(const std::string& userName) {
  auto sessions = impl_->seatSessions();
  if (!sessions) return std::nullopt;
  const Session* target = nullptr;
  for (const auto& session : *sessions) {
    if (session.sessionClass == "user" && session.name == userName && (!target || session.active)) target = &session;
  }
  if (!target) return -ENOENT;
  if (int r = impl_->callSessionMethod(target->path, "Activate", "", nullptr); r < 0) return r;
  if (int r = impl_->callSessionMethod(target->path, "Unlock", "", nullptr); r < 0) return r;
  return 0;
}

}  // namespace platform::console
