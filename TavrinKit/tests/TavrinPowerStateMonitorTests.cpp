#include <gtest/gtest.h>

#include <systemd/sd-bus.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include "TavrinKit/system/TavrinPowerStateMonitor.hpp"
#include "platform/concurrency/Runtime.hpp"
#include "test-support/PrivateSystemBus.hpp"
#include "test-support/TestSupport.hpp"

namespace tavrin::kit {
namespace {

namespace fs = std::filesystem;
namespace pp = platform::power;
using namespace std::chrono_literals;
using Snapshot = TavrinPowerStateSnapshot;

constexpr const char* ppdName = "net.hadess.PowerProfiles";

/// Runs `body` on the main executor and waits for it (bounded).
template <typename F>
void onMain(F body) {
  std::promise<void> done;
  boost::asio::post(platform::concurrency::mainExecutor(), [&] {
    body();
    done.set_value();
  });
  ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
}

Snapshot currentSnapshot(const std::shared_ptr<TavrinPowerStateMonitor>& monitor) {
  auto future =
      boost::asio::co_spawn(platform::concurrency::mainExecutor(), monitor->currentSnapshot(), boost::asio::use_future);
  if (future.wait_for(10s) != std::future_status::ready) throw std::runtime_error("no snapshot");
  return future.get();
}

// The sysfs sources of a temporary tree. Change events from udev cannot be
// made here, so the test fires them; a gate can hold reads back.
class TreePowerSources final : public pp::PowerSources {
 public:
  explicit TreePowerSources(fs::path root) : sysfs_({.root = std::move(root), .watchDeviceEvents = false}) {}

  std::vector<pp::PowerSourceDescription> copySources() override {
    std::unique_lock lock(mutex_);
    ++reads_;
    changed_.notify_all();
    changed_.wait_for(lock, 10s, [&] { return !held_; });
    lock.unlock();
    return sysfs_.copySources();
  }
  pp::ChangeSubscription subscribe(std::function<void()> handler) override {
    ++subscriptions;
    std::lock_guard lock(mutex_);
    auto id = ++lastID_;
    handlers_[id] = std::move(handler);
    return pp::ChangeSubscription([this, id] {
      std::lock_guard lock(mutex_);
      handlers_.erase(id);
    });
  }

  void fire() {
    std::vector<std::function<void()>> current;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [id, handler] : handlers_) current.push_back(handler);
    }
    for (const auto& handler : current) handler();
  }
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }
  bool waitForReads(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return reads_ >= count; });
  }
  int reads() {
    std::lock_guard lock(mutex_);
    return reads_;
  }

  std::atomic<int> subscriptions{0};

 private:
  pp::SysfsPowerSources sysfs_;
  std::map<int, std::function<void()>> handlers_;
  int lastID_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  int reads_ = 0;
};

class CountingLowPowerMode final : public pp::LowPowerModeSource {
 public:
  explicit CountingLowPowerMode(std::string address) : mode_({.busAddress = std::move(address), .callTimeout = 2000ms}) {}
  bool isLowPowerModeEnabled() override { return mode_.isLowPowerModeEnabled(); }
  pp::ChangeSubscription subscribe(std::function<void()> handler) override {
    ++subscriptions;
    return mode_.subscribe(std::move(handler));
  }
  std::atomic<int> subscriptions{0};

 private:
  pp::PowerProfilesLowPowerMode mode_;
};

class Profiles {
 public:
  explicit Profiles(const std::string& address) {
    if (sd_bus_new(&bus_) < 0 || sd_bus_set_address(bus_, address.c_str()) < 0 || sd_bus_set_bus_client(bus_, 1) < 0 ||
        sd_bus_start(bus_) < 0)
      bus_ = sd_bus_flush_close_unref(bus_);
  }
  ~Profiles() { sd_bus_flush_close_unref(bus_); }
  bool waitForDaemon() {
    return testsupport::eventually([&] { return bus_ && sd_bus_get_name_creds(bus_, ppdName, 0, nullptr) >= 0; }, 15s);
  }
  bool set(const char* profile) {
    return sd_bus_call_method(bus_, ppdName, "/net/hadess/PowerProfiles", "org.freedesktop.DBus.Properties", "Set",
                              nullptr, nullptr, "ssv", ppdName, "ActiveProfile", "s", profile) >= 0;
  }

 private:
  sd_bus* bus_ = nullptr;
};

void writeSupply(const fs::path& root, const std::string& name, const std::map<std::string, std::string>& attributes) {
  fs::create_directories(root / name);
  for (const auto& [key, value] : attributes) testsupport::writeText(root / name / key, value + "\n");
}

TEST(TavrinPowerStateMonitor, BatteryStateAndLevelFromTheSources) {
  using D = pp::PowerSourceDescription;
  const std::string battery(pp::internalBatteryType);
  const std::string ups(pp::upsType);
  const std::string ac(pp::acPowerState);
  const std::string onBattery(pp::batteryPowerState);
  struct Case {
    const char* name;
    std::vector<D> sources;
    std::optional<bool> state;
    std::optional<std::int64_t> level;
  };
  const Case cases[] = {
      {"no sources", {}, std::nullopt, std::nullopt},
      {"only a UPS", {{ups, onBattery, 50}}, std::nullopt, std::nullopt},
      {"on AC", {{battery, ac, 80}}, false, 80},
      {"one of two on battery", {{battery, ac, 60}, {battery, onBattery, 20}}, true, 60},
      {"state neither", {{battery, "Off Line", 70}}, std::nullopt, 70},
      {"no state, no type", {{battery, std::nullopt, std::nullopt}, {std::nullopt, onBattery, 10}}, std::nullopt,
       std::nullopt},
      {"capacity above 100", {{battery, ac, 104}}, false, 100},
      {"capacity below 0", {{battery, onBattery, -3}}, true, 0},
      {"first battery with a capacity", {{battery, ac, std::nullopt}, {battery, ac, 33}, {battery, ac, 90}}, false, 33},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(TavrinPowerStateMonitor::batteryState(row.sources), row.state);
    EXPECT_EQ(TavrinPowerStateMonitor::batteryLevel(row.sources), row.level);
  }
  EXPECT_FALSE((Snapshot{true, std::nullopt, std::nullopt}).supportsBatteryState());
  EXPECT_TRUE((Snapshot{false, false, std::nullopt}).supportsBatteryState());
}

TEST(TavrinPowerStateMonitor, MachineWithoutBatteryOrDaemon) {
  testsupport::TemporaryDirectory tree;
  writeSupply(tree.path(), "AC", {{"type", "Mains"}, {"online", "1"}});
  auto monitor = TavrinPowerStateMonitor::make(
      {std::make_shared<pp::PowerProfilesLowPowerMode>(
           pp::PowerProfilesLowPowerMode::Settings{.busAddress = "unix:path=/nonexistent/bus", .callTimeout = 200ms}),
       std::make_shared<TreePowerSources>(tree.path())});
  EXPECT_EQ(currentSnapshot(monitor), (Snapshot{false, std::nullopt, std::nullopt}));
  testsupport::Collector<Snapshot> seen;
  onMain([&] { monitor->start([&](Snapshot s) { seen.add(s); }); });
  ASSERT_TRUE(seen.waitFor(1));
  EXPECT_EQ(seen.values()[0], (Snapshot{false, std::nullopt, std::nullopt}));
  onMain([&] { monitor->stop(); });
}

class TavrinPowerStateMonitorOnBus : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!bus.problem().empty()) GTEST_SKIP() << bus.problem();
    writeSupply(tree.path(), "AC", {{"type", "Mains"}, {"online", "1"}});
    writeSupply(tree.path(), "BAT0", {{"type", "Battery"}, {"status", "Charging"}, {"capacity", "80"}});
    daemon = bus.startMock({"--template", "power_profiles_daemon", "--parameters", R"({"ActiveProfile": "power-saver"})"});
    ASSERT_GT(daemon, 0);
    ASSERT_TRUE(profiles.waitForDaemon());
    lowPower = std::make_shared<CountingLowPowerMode>(bus.address());
    sources = std::make_shared<TreePowerSources>(tree.path());
    monitor = TavrinPowerStateMonitor::make({lowPower, sources});
  }
  void TearDown() override {
    if (monitor) onMain([&] { monitor->stop(); });
  }

  void setLine(bool online) { testsupport::writeText(tree / "AC" / "online", online ? "1\n" : "0\n"); }
  void setCapacity(int percent) { testsupport::writeText(tree / "BAT0" / "capacity", std::to_string(percent) + "\n"); }

  testsupport::PrivateSystemBus bus;
  testsupport::TemporaryDirectory tree;
  pid_t daemon = 0;
  Profiles profiles{bus.address()};
  std::shared_ptr<CountingLowPowerMode> lowPower;
  std::shared_ptr<TreePowerSources> sources;
  std::shared_ptr<TavrinPowerStateMonitor> monitor;
  testsupport::Collector<Snapshot> seen;
};

TEST_F(TavrinPowerStateMonitorOnBus, PublishesOnStartAndOnEachChange) {
  onMain([&] { monitor->start([&](Snapshot s) { seen.add(s); }); });
  ASSERT_TRUE(seen.waitFor(1));
  EXPECT_EQ(seen.values()[0], (Snapshot{true, false, 80}));

  // A second start swaps the callback, publishes again, registers nothing more.
  testsupport::Collector<Snapshot> second;
  onMain([&] { monitor->start([&](Snapshot s) { second.add(s); }); });
  ASSERT_TRUE(second.waitFor(1));
  EXPECT_EQ(lowPower->subscriptions.load(), 1);
  EXPECT_EQ(sources->subscriptions.load(), 1);

  // While monitoring the on-battery state comes from the cache: a low-power
  // change reads the mode and the charge, not the state.
  setLine(false);
  setCapacity(79);
  ASSERT_TRUE(profiles.set("balanced"));
  ASSERT_TRUE(second.waitFor(2));
  EXPECT_EQ(second.values()[1], (Snapshot{false, false, 79}));

  // A power-source change refreshes it.
  sources->fire();
  ASSERT_TRUE(second.waitFor(3));
  EXPECT_EQ(second.values()[2], (Snapshot{false, true, 79}));
  EXPECT_EQ(seen.size(), 1u);
}

TEST_F(TavrinPowerStateMonitorOnBus, AfterStopNothingIsPublishedAndTheStateIsReadAnew) {
  onMain([&] { monitor->start([&](Snapshot s) { seen.add(s); }); });
  ASSERT_TRUE(seen.waitFor(1));
  onMain([&] { monitor->stop(); });

  setLine(false);
  ASSERT_TRUE(profiles.set("balanced"));
  sources->fire();
  // The mode's new value is known before the snapshot reads it.
  ASSERT_TRUE(testsupport::eventually([&] { return !currentSnapshot(monitor).isSystemLowPowerModeEnabled; }));
  EXPECT_EQ(currentSnapshot(monitor), (Snapshot{false, true, 80}));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(seen.size(), 1u);
}

TEST_F(TavrinPowerStateMonitorOnBus, APublicationUnderWayAtStopStillCallsItsCallback) {
  sources->hold();
  onMain([&] { monitor->start([&](Snapshot s) { seen.add(s); }); });
  ASSERT_TRUE(sources->waitForReads(1));  // the first publication waits in its read
  onMain([&] { monitor->stop(); });
  sources->release();
  ASSERT_TRUE(seen.waitFor(1));
  EXPECT_EQ(seen.values()[0], (Snapshot{true, false, 80}));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(seen.size(), 1u);
}

}  // namespace
}  // namespace tavrin::kit
