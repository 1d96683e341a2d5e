#include "TavrinBootstrapShared/SessionStateMonitor.hpp"

#include <gtest/gtest.h>

#include "UnlockTestSupport.hpp"

namespace tavrin::bootstrap_shared {
namespace {

using platform::console::ConsoleCondition;
using platform::console::InProcessConsole;
using quarn::QuarnSessionAvailability;
using testing::LogCapture;
using testing::run;
namespace names = platform::console::notificationNames;

/// The states a callback received, in order.
struct Reports {
  std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<QuarnSessionAvailability>> states =
      std::make_shared<std::vector<QuarnSessionAvailability>>();

  SessionStateMonitor::StateChangeHandler handler() const {
    return [mutex = mutex, states = states](QuarnSessionAvailability state) {
      std::lock_guard guard(*mutex);
      states->push_back(state);
    };
  }
  std::vector<QuarnSessionAvailability> received() const {
    std::lock_guard guard(*mutex);
    return *states;
  }
};

class SessionStateMonitorTests : public ::testing::Test {
 protected:
  void SetUp() override {
    console->setAccount("ada", "unused");
    console->setCondition(ConsoleCondition::ready);
    monitor = SessionStateMonitor::create(console);
  }
  void TearDown() override {
    run([m = monitor]() -> boost::asio::awaitable<void> { co_await m->stop(); });
  }

  void start(const Reports& reports) {
    run([m = monitor, h = reports.handler()]() -> boost::asio::awaitable<void> { co_await m->start(h); });
  }
  /// Lets every delivered notification reach the monitor, then reads its state.
  QuarnSessionAvailability settle() {
    EXPECT_TRUE(console->flushNotifications());
    return run([m = monitor]() -> boost::asio::awaitable<QuarnSessionAvailability> { co_return co_await m->currentState(); });
  }

  std::shared_ptr<InProcessConsole> console = std::make_shared<InProcessConsole>();
  std::shared_ptr<SessionStateMonitor> monitor;
};

TEST_F(SessionStateMonitorTests, AReadyStartReportsNothingAndAnotherStateIsReportedAtOnce) {
  struct Row {
    ConsoleCondition condition;
    std::vector<QuarnSessionAvailability> reported;
    const char* initial;
  };
  const Row rows[] = {
      {ConsoleCondition::ready, {}, "ready"},
      {ConsoleCondition::locked, {QuarnSessionAvailability::credentialsRequired}, "credentialsRequired"},
      {ConsoleCondition::loginWindow, {QuarnSessionAvailability::credentialsAndUserIdentifierRequired},
       "credentialsAndUserIdentifierRequired"},
      {ConsoleCondition::asleep, {QuarnSessionAvailability::unavailable}, "unavailable"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.initial);
    console = std::make_shared<InProcessConsole>();
    console->setCondition(row.condition);
    monitor = SessionStateMonitor::create(console);
    LogCapture log;
    Reports reports;
    start(reports);
    // Reported before start returned.
    EXPECT_EQ(reports.received(), row.reported);
    EXPECT_TRUE(log.contains(std::string("SessionStateMonitor started, initial state: ") + row.initial));
    EXPECT_EQ(console->notificationRegistrations(), 6u);
    run([m = monitor]() -> boost::asio::awaitable<void> { co_await m->stop(); });
  }
}

TEST_F(SessionStateMonitorTests, NotificationsReportOnlyChanges) {
  console->setCondition(ConsoleCondition::locked);
  Reports reports;
  start(reports);
  ASSERT_EQ(reports.received(), std::vector{QuarnSessionAvailability::credentialsRequired});

  LogCapture log;
  console->postNotification(names::screenIsLocked);
  EXPECT_EQ(settle(), QuarnSessionAvailability::credentialsRequired);
  EXPECT_EQ(reports.received().size(), 1u);
  EXPECT_FALSE(log.contains("Session state changed"));

  console->setCondition(ConsoleCondition::ready);  // fires the unlock notification
  EXPECT_EQ(settle(), QuarnSessionAvailability::ready);
  EXPECT_EQ(reports.received(),
            (std::vector{QuarnSessionAvailability::credentialsRequired, QuarnSessionAvailability::ready}));
  EXPECT_EQ(log.count("Session state changed: credentialsRequired -> ready"), 1u);

  // A second start keeps the first callback and registers nothing again.
  Reports ignored;
  start(ignored);
  EXPECT_EQ(console->notificationRegistrations(), 6u);
  console->setCondition(ConsoleCondition::locked);
  settle();
  EXPECT_TRUE(ignored.received().empty());
  EXPECT_EQ(reports.received().size(), 3u);
}

TEST_F(SessionStateMonitorTests, ASilentRefreshStoresTheStateWithoutReporting) {
  console->setCondition(ConsoleCondition::locked);
  Reports reports;
  start(reports);
  console->overrideWindowList(std::vector<platform::console::WindowInfo>{});
  console->overrideConsoleUsers(std::vector<platform::console::SessionDictionary>{
      {{"kCGSSessionUserNameKey", std::string("ada")}, {"kCGSSessionOnConsoleKey", true}}});
  auto state = run([m = monitor]() -> boost::asio::awaitable<QuarnSessionAvailability> {
    co_return co_await m->refreshState(false);
  });
  EXPECT_EQ(state, QuarnSessionAvailability::ready);
  console->postNotification(names::screenIsUnlocked);
  EXPECT_EQ(settle(), QuarnSessionAvailability::ready);
  EXPECT_EQ(reports.received(), std::vector{QuarnSessionAvailability::credentialsRequired});

  console->clearOverrides();  // locked again
  state = run([m = monitor]() -> boost::asio::awaitable<QuarnSessionAvailability> {
    co_return co_await m->refreshState();
  });
  EXPECT_EQ(state, QuarnSessionAvailability::credentialsRequired);
  EXPECT_EQ(reports.received().size(), 2u);
}

TEST_F(SessionStateMonitorTests, StopEndsDeliveriesAndDropsTheCallback) {
  Reports reports;
  start(reports);
  LogCapture log;
  run([m = monitor]() -> boost::asio::awaitable<void> {
    co_await m->stop();
    co_await m->stop();
  });
  EXPECT_EQ(log.count("SessionStateMonitor stopped"), 1u);
  EXPECT_EQ(console->notificationRegistrations(), 0u);
  console->setCondition(ConsoleCondition::locked);
  EXPECT_EQ(settle(), QuarnSessionAvailability::ready);
  auto state = run([m = monitor]() -> boost::asio::awaitable<QuarnSessionAvailability> {
    co_return co_await m->refreshState();
  });
  EXPECT_EQ(state, QuarnSessionAvailability::credentialsRequired);
  EXPECT_TRUE(reports.received().empty());

  // Started again, it reports to the callback then given.
  Reports again;
  console->setCondition(ConsoleCondition::ready);
  start(again);
  EXPECT_EQ(again.received(), std::vector{QuarnSessionAvailability::ready});
  EXPECT_EQ(console->notificationRegistrations(), 6u);
}

TEST_F(SessionStateMonitorTests, AFailedRegistrationIsLoggedAndTheOthersStand) {
  console->setNotificationRegistrationStatus(names::sessionDidLogin, 1000003);
  LogCapture log;
  Reports reports;
  start(reports);
  EXPECT_EQ(console->notificationRegistrations(), 5u);
  EXPECT_EQ(log.count("Failed to register notification: com.apple.sessionDidLogin, status: 1000003"), 1u);
  EXPECT_TRUE(run([m = monitor]() -> boost::asio::awaitable<bool> { co_return co_await m->isMonitoring(); }));
}

TEST_F(SessionStateMonitorTests, DestroyingTheMonitorReleasesItsRegistrations) {
  Reports reports;
  start(reports);
  EXPECT_EQ(console->notificationRegistrations(), 6u);
  std::weak_ptr<SessionStateMonitor> watch = monitor;
  monitor = SessionStateMonitor::create(console);
  EXPECT_TRUE(testing::eventually([&] { return watch.expired(); }));
  EXPECT_EQ(console->notificationRegistrations(), 0u);
  console->setCondition(ConsoleCondition::locked);
  EXPECT_TRUE(console->flushNotifications());
  EXPECT_TRUE(reports.received().empty());
}

}  // namespace
}  // namespace tavrin::bootstrap_shared
