#include "platform/console/InProcessConsole.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "platform/console/detail/UsKeyboard.hpp"
#include "platform/foundation/Error.hpp"

namespace platform::console {
namespace {

// Types text on the US layout as a person would: Shift around upper-case
// letters and shifted punctuation.
void type(InProcessConsole& console, const std::string& text) {
  for (char c : text) {
    if (c == '\t' || c == '\n') {
      const auto code = c == '\t' ? keyCodes::tab : keyCodes::returnKey;
      console.postHIDEvent(InputEvent::key(code, true));
      console.postHIDEvent(InputEvent::key(code, false));
      continue;
    }
    for (std::uint16_t code = 0; code < 128; ++code) {
      auto characters = detail::charactersForKeyCode(code);
      if (!characters || (characters->plain != c && characters->shifted != c)) continue;
      const bool shift = characters->plain != c;
      if (shift) console.postHIDEvent(InputEvent::key(keyCodes::shift, true));
      console.postHIDEvent(InputEvent::key(code, true));
      console.postHIDEvent(InputEvent::key(code, false));
      if (shift) console.postHIDEvent(InputEvent::key(keyCodes::shift, false));
      break;
    }
  }
}

std::vector<std::string> names(const std::optional<std::vector<SessionDictionary>>& sessions) {
  std::vector<std::string> result;
  for (const auto& session : sessions.value_or(std::vector<SessionDictionary>{})) {
    result.push_back(stringValue(session, sessionKeys::userName).value_or("?") +
                     (boolValue(session, sessionKeys::screenIsLocked).value_or(false) ? "(locked)" : ""));
  }
  return result;
}

// Collects notification names as they are delivered.
struct Recorder {
  std::mutex mutex;
  std::vector<std::string> received;
  std::vector<std::thread::id> threads;
  void listen(InProcessConsole& console) {
    for (const char* name : {notificationNames::screenIsLocked, notificationNames::screenIsUnlocked,
                             notificationNames::sessionDidLogin, notificationNames::sessionDidLogout}) {
      auto registration = console.registerNotification(name, [this, name](std::int32_t) {
        std::lock_guard guard(mutex);
        received.push_back(name);
        threads.push_back(std::this_thread::get_id());
      });
      ASSERT_EQ(registration.status, 0u);
    }
  }
  std::vector<std::string> take(InProcessConsole& console) {
    EXPECT_TRUE(console.flushNotifications());
    std::lock_guard guard(mutex);
    return std::exchange(received, {});
  }
};

TEST(InProcessConsoleTests, AnswersEveryProbeAsAConsoleInItsCondition) {
  const struct {
    const char* name;
    ConsoleCondition condition;
    std::int64_t power;
    std::vector<std::string> users;
    std::vector<std::string> onScreenOwners;
    std::size_t allWindows;
    std::string owner;
  } rows[] = {
      {"login window", ConsoleCondition::loginWindow, powerStateOn, {"loginwindow"}, {"loginwindow"}, 1, "root"},
      {"locked", ConsoleCondition::locked, powerStateOn, {"ada(locked)"}, {"loginwindow"}, 1, "ada"},
      {"ready", ConsoleCondition::ready, powerStateOn, {"ada"}, {"Finder"}, 1, "ada"},
      {"asleep", ConsoleCondition::asleep, powerStateAsleep, {"ada"}, {}, 1, "ada"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    InProcessConsole console;
    console.setAccount("ada", "secret");
    console.setCondition(ConsoleCondition::ready);
    console.setCondition(row.condition);
    EXPECT_EQ(console.rootPowerState(), row.power);
    EXPECT_EQ(names(console.consoleUsers()), row.users);
    std::vector<std::string> owners;
    const auto onScreen = console.windowList(true).value();
    for (const auto& window : onScreen) owners.push_back(window.ownerName.value_or("?"));
    EXPECT_EQ(owners, row.onScreenOwners);
    EXPECT_EQ(console.windowList(false)->size(), row.allWindows);
    EXPECT_EQ(console.consoleDeviceOwner(), row.owner);
    EXPECT_EQ(console.currentSessionDictionary(), std::nullopt);
  }
}

TEST(InProcessConsoleTests, OpensTheSessionOnlyForTheRightCredentialsFollowedByReturn) {
  const struct {
    const char* name;
    ConsoleCondition start;
    std::string typed;
    ConsoleCondition end;
    std::vector<std::string> notifications;
  } rows[] = {
      {"lock screen, right password", ConsoleCondition::locked, "S3cret!Pw\n", ConsoleCondition::ready,
       {notificationNames::screenIsUnlocked}},
      {"lock screen, wrong case", ConsoleCondition::locked, "s3cret!pw\n", ConsoleCondition::locked, {}},
      {"lock screen, no Return", ConsoleCondition::locked, "S3cret!Pw", ConsoleCondition::locked, {}},
      {"lock screen, retry after a wrong one", ConsoleCondition::locked, "nope\nS3cret!Pw\n", ConsoleCondition::ready,
       {notificationNames::screenIsUnlocked}},
      {"login window, name and password", ConsoleCondition::loginWindow, "ada\tS3cret!Pw\n", ConsoleCondition::ready,
       {notificationNames::sessionDidLogin}},
      {"login window, wrong name", ConsoleCondition::loginWindow, "bob\tS3cret!Pw\n", ConsoleCondition::loginWindow, {}},
      {"login window, password only", ConsoleCondition::loginWindow, "S3cret!Pw\n", ConsoleCondition::loginWindow, {}},
      {"asleep ignores typing", ConsoleCondition::asleep, "S3cret!Pw\n", ConsoleCondition::asleep, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    InProcessConsole console;
    console.setAccount("ada", "S3cret!Pw");
    console.setCondition(ConsoleCondition::locked);
    console.setCondition(row.start);
    Recorder recorder;
    recorder.listen(console);
    type(console, row.typed);
    EXPECT_EQ(console.condition(), row.end);
    EXPECT_EQ(recorder.take(console), row.notifications);
    EXPECT_FALSE(console.postedEvents().empty());
  }
}

TEST(InProcessConsoleTests, DeliversNotificationsOnItsOwnQueueUntilCancelled) {
  InProcessConsole console;
  console.setAccount("ada", "pw");
  Recorder recorder;
  recorder.listen(console);
  console.setCondition(ConsoleCondition::ready);
  console.setCondition(ConsoleCondition::locked);
  console.setCondition(ConsoleCondition::loginWindow);
  EXPECT_EQ(recorder.take(console), (std::vector<std::string>{notificationNames::sessionDidLogin,
                                                              notificationNames::screenIsLocked,
                                                              notificationNames::sessionDidLogout}));
  for (auto id : recorder.threads) EXPECT_NE(id, std::this_thread::get_id());

  console.setNotificationRegistrationStatus(notificationNames::screensaverDidStop, 1000002);
  const auto refused = console.registerNotification(notificationNames::screensaverDidStop, [](std::int32_t) {});
  EXPECT_EQ(refused.status, 1000002u);
  std::atomic<int> calls = 0;
  const auto accepted = console.registerNotification(notificationNames::screensaverDidStart, [&](std::int32_t token) {
    EXPECT_GT(token, 0);
    ++calls;
  });
  ASSERT_EQ(accepted.status, 0u);
  console.postNotification(notificationNames::screensaverDidStart);
  ASSERT_TRUE(console.flushNotifications());
  console.cancelNotification(accepted.token);
  console.postNotification(notificationNames::screensaverDidStart);
  ASSERT_TRUE(console.flushNotifications());
  EXPECT_EQ(calls, 1);
}

TEST(InProcessConsoleTests, SessionSwitchIsOptionalAndShowsTheUsersLockScreen) {
  InProcessConsole console;
  console.setAccount("ada", "pw");
  EXPECT_EQ(console.sessionSwitchToUser("ada"), std::nullopt);
  console.setSessionSwitch(5);
  EXPECT_EQ(console.sessionSwitchToUser("ada"), 5);
  EXPECT_EQ(console.condition(), ConsoleCondition::loginWindow);
  console.setSessionSwitch(0);
  EXPECT_EQ(console.sessionSwitchToUser("bob"), 0);
  EXPECT_EQ(console.condition(), ConsoleCondition::loginWindow);
  EXPECT_EQ(console.sessionSwitchToUser("ada"), 0);
  EXPECT_EQ(console.condition(), ConsoleCondition::locked);
  console.setSessionSwitch(0, true);
  EXPECT_EQ(console.sessionSwitchToUser("ada"), 0);
  EXPECT_EQ(console.condition(), ConsoleCondition::ready);
  EXPECT_EQ(console.sessionSwitchRequests(), (std::vector<std::string>{"ada", "ada", "bob", "ada", "ada"}));
}

TEST(InProcessConsoleTests, WakesFromSleepAndKeepsAssertionsUntilReleased) {
  InProcessConsole console;
  console.setAccount("ada", "pw");
  console.setCondition(ConsoleCondition::locked);
  console.setCondition(ConsoleCondition::asleep);
  console.wakeDisplay();
  EXPECT_EQ(console.condition(), ConsoleCondition::locked);
  EXPECT_EQ(console.wakeCount(), 1u);
  console.setWakeFailure("caffeinate could not be launched");
  try {
    console.wakeDisplay();
    FAIL() << "expected the wake to fail";
  } catch (const foundation::Error& error) {
    EXPECT_EQ(error.description(), "caffeinate could not be launched");
  }

  const auto first = console.createPowerAssertion("PreventUserIdleDisplaySleep", 255, "TavrinUnlock");
  const auto second = console.createPowerAssertion("PreventUserIdleDisplaySleep", 255, "TavrinUnlock");
  EXPECT_EQ(first.status, 0);
  EXPECT_NE(first.assertionID, 0u);
  EXPECT_NE(first.assertionID, second.assertionID);
  EXPECT_EQ(console.heldPowerAssertions(), 2u);
  EXPECT_EQ(console.releasePowerAssertion(first.assertionID), 0);
  EXPECT_EQ(console.releasePowerAssertion(first.assertionID), powerAssertionNotFound);
  EXPECT_EQ(console.heldPowerAssertions(), 1u);
}

TEST(InProcessConsoleTests, RawOverridesReplaceTheConditionsAnswers) {
  InProcessConsole console;
  const SessionDictionary odd{{sessionKeys::userName, std::int64_t{7}}, {sessionKeys::onConsole, std::string("yes")}};
  console.overridePowerState(std::nullopt);
  console.overrideConsoleUsers(std::vector{odd});
  console.overrideCurrentSessionDictionary(odd);
  console.overrideWindowList(std::nullopt);
  console.overrideConsoleDeviceOwner(std::nullopt);
  EXPECT_EQ(console.rootPowerState(), std::nullopt);
  ASSERT_TRUE(console.consoleUsers());
  EXPECT_EQ(stringValue(console.consoleUsers()->front(), sessionKeys::userName), std::nullopt);
  EXPECT_EQ(integerValue(console.consoleUsers()->front(), sessionKeys::userName), 7);
  EXPECT_EQ(boolValue(console.consoleUsers()->front(), sessionKeys::onConsole), std::nullopt);
  EXPECT_EQ(console.currentSessionDictionary(), odd);
  EXPECT_EQ(console.windowList(true), std::nullopt);
  EXPECT_EQ(console.consoleDeviceOwner(), std::nullopt);
  console.overrideWindowList(std::vector<WindowInfo>{{"ScreenSaverEngine", 1000, false}, {std::nullopt, std::nullopt, true}});
  EXPECT_EQ(console.windowList(true)->size(), 1u);
  EXPECT_EQ(console.windowList(false)->size(), 2u);
  console.clearOverrides();
  EXPECT_EQ(console.rootPowerState(), powerStateOn);
  EXPECT_EQ(console.consoleDeviceOwner(), "root");
}

TEST(InProcessConsoleTests, RecordsPostedEventsInOrder) {
  InProcessConsole console;
  console.setDisplayBounds({0, 0, 2560, 1440});
  const auto center = console.mainDisplayBounds().center();
  EXPECT_EQ(center, (Point{1280, 720}));
  console.postHIDEvent(InputEvent::leftMouse(center, true));
  console.postHIDEvent(InputEvent::leftMouse(center, false));
  console.postHIDEvent(InputEvent::key(0, true));
  EXPECT_EQ(console.postedEvents(), (std::vector<InputEvent>{InputEvent::leftMouse(center, true),
                                                             InputEvent::leftMouse(center, false),
                                                             InputEvent::key(0, true)}));
  console.clearPostedEvents();
  EXPECT_TRUE(console.postedEvents().empty());
}

TEST(ConsoleAccessTests, InstalledConsoleIsTheProcessConsole) {
  auto memory = std::make_shared<InProcessConsole>();
  installConsole(memory);
  EXPECT_EQ(&console(), memory.get());
  installConsole(nullptr);
  EXPECT_FALSE(processUserName().empty());
}

}  // namespace
}  // namespace platform::console
