#include "platform/console/LogindConsole.hpp"
#include "platform/foundation/Error.hpp"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "test-support/PrivateSystemBus.hpp"
#include "test-support/TestSupport.hpp"

namespace platform::console {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* mockInterface = "org.freedesktop.DBus.Mock";
constexpr const char* login1 = "org.freedesktop.login1";

// The logind template of python-dbusmock on a private system bus, for the
// life of one test; this process's system-bus address points at it meanwhile.
class LogindMock {
 public:
  LogindMock() {
    if (!systemBus_.problem().empty()) {
      problem_ = systemBus_.problem();
      return;
    }
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", systemBus_.address().c_str(), 1);
    if (systemBus_.startMock({"--template", "logind"}) == 0) {
      problem_ = "python3 -m dbusmock did not start";
      return;
    }
    if (sd_bus_open_system(&bus_) < 0) {
      problem_ = "cannot connect to the private bus";
      return;
    }
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (sd_bus_call_method(bus_, login1, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                             "ListSessions", nullptr, nullptr, "") >= 0) {
        return;
      }
      std::this_thread::sleep_for(50ms);
    }
    problem_ = "the logind mock did not come up";
  }

  ~LogindMock() {
    sd_bus_flush_close_unref(bus_);
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }

  const std::string& problem() const { return problem_; }

  std::string addSession(const char* id, const char* seat, std::uint32_t uid, const char* user, bool active) {
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    std::string path;
    if (sd_bus_call_method(bus_, login1, "/org/freedesktop/login1", mockInterface, "AddSession", &error, &reply,
                           "ssusb", id, seat, uid, user, static_cast<int>(active)) >= 0) {
      const char* text = nullptr;
      if (sd_bus_message_read(reply, "s", &text) >= 0 && text) path = text;
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return path;
  }

  void setString(const std::string& path, const char* interface, const char* key, const char* value) {
    EXPECT_GE(sd_bus_call_method(bus_, login1, path.c_str(), mockInterface, "UpdateProperties", nullptr, nullptr,
                                 "sa{sv}", interface, 1, key, "s", value),
              0);
  }

  void setBool(const std::string& path, const char* interface, const char* key, bool value) {
    EXPECT_GE(sd_bus_call_method(bus_, login1, path.c_str(), mockInterface, "UpdateProperties", nullptr, nullptr,
                                 "sa{sv}", interface, 1, key, "b", static_cast<int>(value)),
              0);
  }

  int methodCalls(const std::string& path, const char* method) {
    sd_bus_message* reply = nullptr;
    int count = -1;
    if (sd_bus_call_method(bus_, login1, path.c_str(), mockInterface, "GetMethodCalls", nullptr, &reply, "s",
                           method) >= 0) {
      count = 0;
      if (sd_bus_message_enter_container(reply, 'a', "(tav)") >= 0) {
        while (sd_bus_message_skip(reply, "(tav)") > 0) ++count;
      }
    }
    sd_bus_message_unref(reply);
    return count;
  }

  int inhibitors() {
    sd_bus_message* reply = nullptr;
    int count = -1;
    if (sd_bus_call_method(bus_, login1, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                           "ListInhibitors", nullptr, &reply, "") >= 0) {
      count = 0;
      if (sd_bus_message_enter_container(reply, 'a', "(ssssuu)") >= 0) {
        while (sd_bus_message_skip(reply, "(ssssuu)") > 0) ++count;
      }
    }
    sd_bus_message_unref(reply);
    return count;
  }

 private:
  testsupport::PrivateSystemBus systemBus_;
  std::string problem_;
  sd_bus* bus_ = nullptr;
};

class LogindConsoleTests : public ::testing::Test {
 protected:
  void SetUp() override {
    mock_ = std::make_unique<LogindMock>();
    if (!mock_->problem().empty()) GTEST_SKIP() << mock_->problem();
    console_ = LogindConsole::connectIfAnswering();
    ASSERT_NE(console_, nullptr);
  }
  void TearDown() override {
    console_.reset();
    mock_.reset();
  }

  std::vector<std::string> users() {
    std::vector<std::string> result;
    for (const auto& session : console_->consoleUsers().value_or(std::vector<SessionDictionary>{})) {
      result.push_back(stringValue(session, sessionKeys::userName).value_or("?") + " console=" +
                       (boolValue(session, sessionKeys::onConsole).value_or(false) ? "1" : "0") + " locked=" +
                       (boolValue(session, sessionKeys::screenIsLocked).value_or(false) ? "1" : "0") + " done=" +
                       (boolValue(session, sessionKeys::loginDone).value_or(false) ? "1" : "0"));
    }
    return result;
  }

  std::unique_ptr<LogindMock> mock_;
  std::shared_ptr<LogindConsole> console_;
};

TEST_F(LogindConsoleTests, ReadsTheSeatsSessionsAsConsoleUsers) {
  EXPECT_EQ(console_->consoleUsers(), std::nullopt);
  EXPECT_EQ(console_->rootPowerState(), powerStateOn);
  EXPECT_EQ(console_->windowList(true), std::vector<WindowInfo>{});
  EXPECT_EQ(console_->consoleDeviceOwner(), "root");

  EXPECT_NO_THROW(console_->wakeDisplay()) << "no active session: nothing to wake";
  const auto ada = mock_->addSession("c1", "seat0", 1000, "ada", true);
  mock_->addSession("c9", "seat1", 1001, "eve", true);
  EXPECT_NO_THROW(console_->wakeDisplay());
  EXPECT_EQ(mock_->methodCalls(ada, "SetIdleHint"), 1);
  EXPECT_EQ(users(), (std::vector<std::string>{"ada console=1 locked=0 done=1"}));
  EXPECT_EQ(console_->consoleDeviceOwner(), "ada");
  EXPECT_EQ(console_->windowList(true), std::vector<WindowInfo>{});
  EXPECT_EQ(console_->currentSessionDictionary(), std::nullopt);
}

TEST_F(LogindConsoleTests, AGreeterReadsAsTheLoginWindowAndLockedHintAsALockedScreen) {
  const auto greeter = mock_->addSession("g1", "seat0", 120, "gdm", true);
  mock_->setString(greeter, "org.freedesktop.login1.Session", "Class", "greeter");
  EXPECT_EQ(users(), (std::vector<std::string>{"loginwindow console=1 locked=0 done=1"}));
  EXPECT_EQ(console_->consoleDeviceOwner(), "root");
  EXPECT_EQ(console_->windowList(true), (std::vector<WindowInfo>{{"loginwindow", shieldingWindowLevel, true}}));

  mock_->setBool(greeter, "org.freedesktop.login1.Session", "Active", false);
  const auto user = mock_->addSession("c2", "seat0", 1000, "ada", true);
  mock_->setBool(user, "org.freedesktop.login1.Session", "LockedHint", true);
  EXPECT_EQ(users(), (std::vector<std::string>{"loginwindow console=0 locked=0 done=1", "ada console=1 locked=1 done=1"}));
  EXPECT_EQ(console_->windowList(false), (std::vector<WindowInfo>{{"loginwindow", shieldingWindowLevel, true}}));

  mock_->setBool("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PreparingForSleep", true);
  EXPECT_EQ(console_->rootPowerState(), powerStateAsleep);
}

TEST_F(LogindConsoleTests, TurnsLogindSignalsIntoSessionNotifications) {
  std::mutex mutex;
  std::vector<std::string> received;
  for (const char* name : {notificationNames::screenIsLocked, notificationNames::screenIsUnlocked,
                           notificationNames::sessionDidLogin, notificationNames::sessionDidLogout}) {
    auto registration = console_->registerNotification(name, [&, name](std::int32_t) {
      std::lock_guard guard(mutex);
      received.push_back(name);
    });
    ASSERT_EQ(registration.status, 0u);
  }
  // Registration starts listening; give the match a moment to reach the bus.
  std::this_thread::sleep_for(200ms);
  const auto path = mock_->addSession("c3", "seat0", 1000, "ada", true);
  mock_->setBool(path, "org.freedesktop.login1.Session", "LockedHint", true);
  mock_->setBool(path, "org.freedesktop.login1.Session", "LockedHint", false);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline) {
    ASSERT_TRUE(console_->flushNotifications());
    std::lock_guard guard(mutex);
    if (std::find(received.begin(), received.end(), notificationNames::screenIsUnlocked) != received.end()) break;
    std::this_thread::sleep_for(20ms);
  }
  std::lock_guard guard(mutex);
  auto position = [&](const char* name) { return std::find(received.begin(), received.end(), name) - received.begin(); };
  ASSERT_LT(position(notificationNames::screenIsLocked), static_cast<long>(received.size()));
  ASSERT_LT(position(notificationNames::screenIsUnlocked), static_cast<long>(received.size()));
  EXPECT_LT(position(notificationNames::screenIsLocked), position(notificationNames::screenIsUnlocked));
}

TEST_F(LogindConsoleTests, SessionSwitchActivatesAndUnlocksTheUsersSession) {
  const auto path = mock_->addSession("c4", "seat0", 1000, "ada", false);
  EXPECT_EQ(console_->sessionSwitchToUser("ada"), 0);
  EXPECT_EQ(mock_->methodCalls(path, "Activate"), 1);
  EXPECT_EQ(mock_->methodCalls(path, "Unlock"), 1);
  EXPECT_EQ(console_->sessionSwitchToUser("bob"), -ENOENT);
}

TEST_F(LogindConsoleTests, PowerAssertionIsAnIdleInhibitorHeldUntilReleased) {
  const auto assertion = console_->createPowerAssertion("PreventUserIdleDisplaySleep", 255, "TavrinUnlock");
  ASSERT_EQ(assertion.status, 0);
  EXPECT_NE(assertion.assertionID, 0u);
  EXPECT_EQ(mock_->inhibitors(), 1);
  EXPECT_EQ(console_->releasePowerAssertion(assertion.assertionID), 0);
  EXPECT_EQ(console_->releasePowerAssertion(assertion.assertionID), powerAssertionNotFound);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (mock_->inhibitors() != 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(mock_->inhibitors(), 0);
}

TEST(LogindConsoleAvailabilityTests, DoesNotConnectWhenNoLogindAnswers) {
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tavrin-bus.sock", 1);
  EXPECT_EQ(LogindConsole::connectIfAnswering(), nullptr);
  LogindConsole console;
  EXPECT_EQ(console.consoleUsers(), std::nullopt);
  EXPECT_EQ(console.rootPowerState(), std::nullopt);
  EXPECT_EQ(console.windowList(true), std::nullopt);
  EXPECT_EQ(console.sessionSwitchToUser("ada"), std::nullopt);
  EXPECT_NE(console.createPowerAssertion("PreventUserIdleDisplaySleep", 255, "TavrinUnlock").status, 0);
  EXPECT_THROW(console.wakeDisplay(), foundation::Error);
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

TEST(LogindConsoleDisplayTests, TakesTheFirstConnectedConnectorsMode) {
  const testsupport::TemporaryDirectory drm{"tavrin-drm"};
  const auto& root = drm.path();
  fs::create_directories(root / "card0-HDMI-A-1");
  fs::create_directories(root / "card0-DP-1");
  fs::create_directories(root / "card0");
  std::ofstream(root / "card0-DP-1" / "status") << "connected\n";
  std::ofstream(root / "card0-DP-1" / "modes") << "2560x1440\n1920x1080\n";
  std::ofstream(root / "card0-HDMI-A-1" / "status") << "disconnected\n";
  std::ofstream(root / "card0-HDMI-A-1" / "modes") << "3840x2160\n";
  LogindConsole::Settings settings;
  settings.drmDirectory = root;
  LogindConsole console(settings);
  EXPECT_EQ(console.mainDisplayBounds(), (Rect{0, 0, 2560, 1440}));
  settings.drmDirectory = root / "card0";
  EXPECT_EQ(LogindConsole(settings).mainDisplayBounds(), Rect{});
}

}  // namespace
}  // namespace platform::console
