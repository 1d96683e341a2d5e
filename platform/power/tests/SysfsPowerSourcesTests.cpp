#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <map>

#include "platform/power/PowerSources.hpp"
#include "test-support/NetworkNamespace.hpp"
#include "test-support/TestSupport.hpp"

namespace platform::power {
namespace {

namespace fs = std::filesystem;
using Attributes = std::map<std::string, std::string>;
using Tree = std::map<std::string, Attributes>;

const std::string battery(internalBatteryType);
const std::string ups(upsType);
const std::string ac(acPowerState);
const std::string onBattery(batteryPowerState);

void writeTree(const fs::path& root, const Tree& tree) {
  for (const auto& [name, attributes] : tree) {
    fs::create_directories(root / name);
    // sysfs attributes end with a line feed.
    for (const auto& [key, value] : attributes) testsupport::writeText(root / name / key, value + "\n");
  }
}

TEST(SysfsPowerSources, ReadsBatteriesAndUPSUnitsFromATree) {
  const Attributes mainsOnline = {{"type", "Mains"}, {"online", "1"}};
  const Attributes mainsOffline = {{"type", "Mains"}, {"online", "0"}};
  struct Case {
    const char* name;
    Tree tree;
    std::vector<PowerSourceDescription> expected;
  };
  const Case cases[] = {
      {"desktop without supplies", {}, {}},
      {"only a mains line", {{"AC", mainsOnline}}, {}},
      {"battery on mains", {{"AC", mainsOnline}, {"BAT0", {{"type", "Battery"}, {"status", "Discharging"}, {"capacity", "80"}}}},
       {{battery, ac, 80}}},
      {"battery, mains offline", {{"AC", mainsOffline}, {"BAT0", {{"type", "Battery"}, {"status", "Full"}, {"capacity", "100"}}}},
       {{battery, onBattery, 100}}},
      {"an online USB line counts", {{"AC", mainsOffline}, {"ucsi-source-psy-1", {{"type", "USB"}, {"online", "1"}}},
                                     {"BAT0", {{"type", "Battery"}, {"capacity", "5"}}}},
       {{battery, ac, 5}}},
      {"no lines: discharging", {{"BAT0", {{"type", "Battery"}, {"status", "Discharging"}, {"capacity", "42"}}}},
       {{battery, onBattery, 42}}},
      {"no lines: not charging", {{"BAT0", {{"type", "Battery"}, {"status", "Not charging"}, {"capacity", "60"}}}},
       {{battery, ac, 60}}},
      {"no lines: unknown status", {{"BAT0", {{"type", "Battery"}, {"status", "Unknown"}, {"capacity", "60"}}}},
       {{battery, std::nullopt, 60}}},
      {"peripheral and absent batteries left out",
       {{"hidpp_battery_0", {{"type", "Battery"}, {"scope", "Device"}, {"capacity", "30"}}},
        {"BAT1", {{"type", "Battery"}, {"present", "0"}}}},
       {}},
      {"peripheral line ignored",
       {{"hid-charger", {{"type", "USB"}, {"scope", "Device"}, {"online", "1"}}},
        {"BAT0", {{"type", "Battery"}, {"status", "Discharging"}}}},
       {{battery, onBattery, std::nullopt}}},
      {"capacity from energy, then charge",
       {{"BAT0", {{"type", "Battery"}, {"energy_now", "25000000"}, {"energy_full", "50000000"}}},
        {"BAT1", {{"type", "Battery"}, {"charge_now", "1000"}, {"charge_full", "3000"}}},
        {"BAT2", {{"type", "Battery"}, {"energy_now", "5"}, {"energy_full", "0"}}}},
       {{battery, std::nullopt, 50}, {battery, std::nullopt, 33}, {battery, std::nullopt, std::nullopt}}},
      {"capacity kept as reported, garbage absent",
       {{"BAT0", {{"type", "Battery"}, {"capacity", "104"}}}, {"BAT1", {{"type", "Battery"}, {"capacity", "-3"}}},
        {"BAT2", {{"type", "Battery"}, {"capacity", "12abc"}}}},
       {{battery, std::nullopt, 104}, {battery, std::nullopt, -3}, {battery, std::nullopt, std::nullopt}}},
      {"UPS by its own status", {{"AC", mainsOffline}, {"ups0", {{"type", "UPS"}, {"status", "Charging"}, {"capacity", "90"}}}},
       {{ups, ac, 90}}},
      {"entries without a type", {{"weird", {{"capacity", "50"}}}}, {}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    testsupport::TemporaryDirectory directory;
    writeTree(directory.path(), row.tree);
    EXPECT_EQ(SysfsPowerSources::readSources(directory.path()), row.expected);
  }
  EXPECT_TRUE(SysfsPowerSources::readSources("/nonexistent/power_supply").empty());
}

TEST(SysfsPowerSources, FollowsTheClassLinksAndReadsEachCallAfresh) {
  testsupport::TemporaryDirectory directory;
  // As in sysfs: the class directory holds links to the device directories.
  writeTree(directory / "devices", {{"BAT0", {{"type", "Battery"}, {"status", "Discharging"}, {"capacity", "70"}}}});
  fs::create_directories(directory / "class");
  fs::create_directory_symlink(directory / "devices" / "BAT0", directory / "class" / "BAT0");

  SysfsPowerSources sources({.root = directory / "class", .watchDeviceEvents = false});
  EXPECT_EQ(sources.copySources(), (std::vector<PowerSourceDescription>{{battery, onBattery, 70}}));
  testsupport::writeText(directory / "devices" / "BAT0" / "capacity", "69\n");
  EXPECT_EQ(sources.copySources().at(0).currentCapacity, 69);
  EXPECT_FALSE(sources.subscribe([] {}));
}

TEST(SysfsPowerSources, DeviceMonitorSubscriptionsEndCleanly) {
  testsupport::TemporaryDirectory directory;
  auto sources = std::make_unique<SysfsPowerSources>(SysfsPowerSources::Settings{.root = directory.path()});
  auto first = sources->subscribe([] {});
  auto second = sources->subscribe([] {});
  // Both or neither: the monitor starts once.
  EXPECT_EQ(static_cast<bool>(first), static_cast<bool>(second));
  first.cancel();
  EXPECT_FALSE(first);
  sources.reset();  // stops the monitor's thread
  second.cancel();  // outliving the source is harmless
}

// udev's events reach the device monitor through a netlink multicast group
// of the network namespace. In a namespace of the test's own, a script sends
// events as udevd would, so the machine's devices are never touched.
TEST(SysfsPowerSources, PowerSupplyEventsReachSubscribers) {
  testsupport::NetworkNamespace ns("tvps");
  if (!ns.created()) GTEST_SKIP() << "no network namespace";
  testsupport::TemporaryDirectory directory;

  // The monitor's thread, and so its socket, belongs to the namespace of the
  // thread that starts it.
  int original = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
  int target = ::open(ns.path().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(original, 0);
  ASSERT_GE(target, 0);
  ASSERT_EQ(::setns(target, CLONE_NEWNET), 0);
  SysfsPowerSources sources({.root = directory.path()});
  std::atomic<int> events{0};
  auto subscription = sources.subscribe([&] { ++events; });
  ASSERT_EQ(::setns(original, CLONE_NEWNET), 0);
  ::close(target);
  ::close(original);
  ASSERT_TRUE(subscription);

  auto send = [&](const std::string& subsystem, int seqnum) {
    std::string command = "ip netns exec " + ns.name() + " /usr/bin/python3 " PLATFORM_POWER_TEST_DIR
                          "/python/send_udev_event.py " + subsystem + " test" + std::to_string(seqnum) + " " +
                          std::to_string(seqnum);
    return std::system(command.c_str());
  };
  ASSERT_EQ(send("power_supply", 1), 0);
  EXPECT_TRUE(testsupport::eventually([&] { return events.load(); }, 1));
  // Another subsystem's event is filtered out; the next supply event is seen.
  ASSERT_EQ(send("input", 2), 0);
  ASSERT_EQ(send("power_supply", 3), 0);
  EXPECT_TRUE(testsupport::eventually([&] { return events.load(); }, ::testing::Ge(2)));
  EXPECT_EQ(events.load(), 2);

  subscription.cancel();
  ASSERT_EQ(send("power_supply", 4), 0);
  // A later subscriber sees the next one, and the cancelled one nothing.
  std::atomic<int> later{0};
  auto second = sources.subscribe([&] { ++later; });
  ASSERT_EQ(send("power_supply", 5), 0);
  EXPECT_TRUE(testsupport::eventually([&] { return later.load(); }, ::testing::Ge(1)));
  EXPECT_EQ(events.load(), 2);
}

}  // namespace
}  // namespace platform::power
