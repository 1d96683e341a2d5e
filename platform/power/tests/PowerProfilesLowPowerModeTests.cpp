#include <gtest/gtest.h>

#include <systemd/sd-bus.h>

#include <atomic>
#include <thread>

#include "platform/power/LowPowerMode.hpp"
#include "test-support/PrivateSystemBus.hpp"

namespace platform::power {
namespace {

using namespace std::chrono_literals;

constexpr const char* ppdName = "net.hadess.PowerProfiles";
constexpr const char* ppdPath = "/net/hadess/PowerProfiles";

// Drives the power-profiles-daemon mock from the test's own connection.
class MockClient {
 public:
  explicit MockClient(const std::string& address) {
    if (sd_bus_new(&bus_) < 0 || sd_bus_set_address(bus_, address.c_str()) < 0 || sd_bus_set_bus_client(bus_, 1) < 0 ||
        sd_bus_start(bus_) < 0)
      bus_ = sd_bus_flush_close_unref(bus_);
  }
  ~MockClient() { sd_bus_flush_close_unref(bus_); }

  /// Waits (bounded) until the mock owns its name.
  bool waitForDaemon() {
    return testsupport::eventually(
        [&] { return bus_ && sd_bus_get_name_creds(bus_, ppdName, 0, nullptr) >= 0; }, 15s);
  }

  bool setActiveProfile(const char* profile) {
    return sd_bus_call_method(bus_, ppdName, ppdPath, "org.freedesktop.DBus.Properties", "Set", nullptr, nullptr,
                              "ssv", ppdName, "ActiveProfile", "s", profile) >= 0;
  }

 private:
  sd_bus* bus_ = nullptr;
};

TEST(PowerProfilesLowPowerMode, WithoutABusReadsOffAndCannotWatch) {
  PowerProfilesLowPowerMode mode({.busAddress = "unix:path=/nonexistent/bus.sock", .callTimeout = 200ms});
  EXPECT_FALSE(mode.isLowPowerModeEnabled());
  EXPECT_FALSE(mode.subscribe([] {}));
  EXPECT_FALSE(mode.isLowPowerModeEnabled());
}

TEST(PowerProfilesLowPowerMode, FollowsTheDaemonsActiveProfile) {
  testsupport::PrivateSystemBus bus;
  if (!bus.problem().empty()) GTEST_SKIP() << bus.problem();
  PowerProfilesLowPowerMode::Settings settings{.busAddress = bus.address(), .callTimeout = 2000ms};

  // No daemon: off, and watching still works (the daemon may come later).
  PowerProfilesLowPowerMode mode(settings);
  EXPECT_FALSE(mode.isLowPowerModeEnabled());
  std::atomic<int> changes{0};
  auto subscription = mode.subscribe([&] { ++changes; });
  ASSERT_TRUE(subscription);
  EXPECT_FALSE(mode.isLowPowerModeEnabled());

  // The daemon appears in power-saver.
  pid_t daemon = bus.startMock({"--template", "power_profiles_daemon", "--parameters", R"({"ActiveProfile": "power-saver"})"});
  ASSERT_GT(daemon, 0);
  MockClient client(bus.address());
  ASSERT_TRUE(client.waitForDaemon());
  EXPECT_TRUE(testsupport::eventually([&] { return changes.load(); }, 1, 10s));
  EXPECT_TRUE(mode.isLowPowerModeEnabled());
  // A fresh reader, which does not watch, sees the same.
  EXPECT_TRUE(PowerProfilesLowPowerMode(settings).isLowPowerModeEnabled());

  // A switch between two profiles that are not power-saver is no change of the mode.
  ASSERT_TRUE(client.setActiveProfile("balanced"));
  EXPECT_TRUE(testsupport::eventually([&] { return changes.load(); }, 2, 10s));
  EXPECT_FALSE(mode.isLowPowerModeEnabled());
  ASSERT_TRUE(client.setActiveProfile("performance"));
  ASSERT_TRUE(client.setActiveProfile("power-saver"));
  EXPECT_TRUE(testsupport::eventually([&] { return changes.load(); }, 3, 10s));
  EXPECT_TRUE(mode.isLowPowerModeEnabled());

  // The daemon goes away: off again.
  bus.stopMock(daemon);
  EXPECT_TRUE(testsupport::eventually([&] { return changes.load(); }, 4, 10s));
  EXPECT_FALSE(mode.isLowPowerModeEnabled());

  // Cancelled: no more calls.
  subscription.cancel();
  pid_t again = bus.startMock({"--template", "power_profiles_daemon", "--parameters", R"({"ActiveProfile": "power-saver"})"});
  ASSERT_GT(again, 0);
  ASSERT_TRUE(client.waitForDaemon());
  EXPECT_TRUE(testsupport::eventually([&] { return mode.isLowPowerModeEnabled(); }, 10s));
  EXPECT_EQ(changes.load(), 4);
}

}  // namespace
}  // namespace platform::power
