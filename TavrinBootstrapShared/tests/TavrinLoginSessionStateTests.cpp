#include "TavrinBootstrapShared/TavrinLoginSessionState.hpp"

#include <gtest/gtest.h>

#include "TavrinBootstrapShared/SessionStateMonitor.hpp"
#include "UnlockTestSupport.hpp"

namespace tavrin::bootstrap_shared {
namespace {

using platform::console::InProcessConsole;
using platform::console::SessionDictionary;
using platform::console::WindowInfo;
using quarn::QuarnSessionAvailability;
using testing::LogCapture;

constexpr std::int64_t shielding = platform::console::shieldingWindowLevel;
constexpr std::int64_t screenSaver = platform::console::screenSaverWindowLevel;

SessionDictionary user(std::optional<bool> onConsole, std::optional<bool> locked, std::string name = "ada") {
  SessionDictionary d{{"kCGSSessionUserNameKey", name}, {"kCGSessionLoginDoneKey", true}};
  if (onConsole) d["kCGSSessionOnConsoleKey"] = *onConsole;
  if (locked) d["CGSSessionScreenIsLocked"] = *locked;
  return d;
}

const std::vector<WindowInfo> loginWindowShown{{"loginwindow", shielding, true}};
const std::vector<WindowInfo> finderOnly{{"Finder", 0, true}};

TEST(TavrinLoginSessionStateTests, DetectionFollowsTheDecisionTree) {
  struct Row {
    const char* name;
    std::optional<std::int64_t> power;
    std::optional<std::vector<SessionDictionary>> sessions;
    std::vector<WindowInfo> windows;
    std::optional<SessionDictionary> session;
    std::optional<std::string> owner;
    QuarnSessionAvailability expected;
    const char* expectedLine = nullptr;
    const char* forbiddenLine = nullptr;
  };
  const Row rows[] = {
      {"asleep before anything else", 0, std::vector{user(true, true)}, loginWindowShown, {}, "ada",
       QuarnSessionAvailability::unavailable},
      {"login window session, untrimmed name", std::nullopt,
       std::vector<SessionDictionary>{{{"kCGSSessionUserNameKey", std::string(" LoginWindow\n")}}}, finderOnly, {},
       "ada", QuarnSessionAvailability::credentialsAndUserIdentifierRequired},
      {"user session under a shown login window", 4, std::vector{user(true, false)}, loginWindowShown, {}, "ada",
       QuarnSessionAvailability::credentialsRequired, "Login window visible (lock/login screen detected)"},
      {"locked user session", 4, std::vector{user(true, true)}, finderOnly, {}, "ada",
       QuarnSessionAvailability::credentialsRequired},
      {"unlocked user session", 4, std::vector{user(true, std::nullopt)}, finderOnly, {}, "ada",
       QuarnSessionAvailability::ready, "Console sessions: [(#0 user=ada loginDone=true onConsole=true locked=nil)]"},
      {"headless user session off the console", 4, std::vector{user(false, false)}, finderOnly, {}, "ada",
       QuarnSessionAvailability::ready, "User session not on console but no lock detected"},
      {"on-console flag absent is not off the console", 4, std::vector{user(std::nullopt, false)}, finderOnly, {},
       "ada", QuarnSessionAvailability::ready, nullptr, "not on console"},
      {"off the console with a locked sibling", 4,
       std::vector{user(false, false), SessionDictionary{{"CGSSessionScreenIsLocked", true}}}, finderOnly, {}, "ada",
       QuarnSessionAvailability::credentialsRequired},
      {"nameless sessions, one not logged in", 4,
       std::vector<SessionDictionary>{{{"kCGSessionLoginDoneKey", true}}, {{"kCGSessionLoginDoneKey", false}}},
       finderOnly, {}, "ada", QuarnSessionAvailability::credentialsAndUserIdentifierRequired},
      {"nameless sessions fall through to the console owner", 4,
       std::vector<SessionDictionary>{{{"kCGSSessionOnConsoleKey", true}}}, finderOnly, {}, "ada",
       QuarnSessionAvailability::ready, "No CGSession dict but console user 'ada' exists without lock"},
      {"the first lock key holding a Boolean decides", 4, std::nullopt, finderOnly,
       SessionDictionary{{"CGSSessionScreenIsLocked", false},
                         {"kCGSessionScreenIsLocked", true},
                         {"kCGSSessionUserNameKey", std::string("ada")},
                         {"kCGSSessionOnConsoleKey", true},
                         {"kCGSessionLoginDoneKey", true}},
       "ada", QuarnSessionAvailability::ready, "Session: loginCompleted=true, onConsole=true, user=ada, locked=false"},
      {"session without a user at the login window", 4, std::nullopt, loginWindowShown,
       SessionDictionary{{"kCGSessionLoginDoneKey", false}}, "ada",
       QuarnSessionAvailability::credentialsAndUserIdentifierRequired, "CGSession keys: [\"kCGSessionLoginDoneKey\"]"},
      {"logged-in session without a user at the login window", 4, std::nullopt, loginWindowShown,
       SessionDictionary{{"kCGSessionLoginDoneKey", true}}, "ada", QuarnSessionAvailability::credentialsRequired},
      {"console owned by root is not ignored here", 4, std::nullopt, finderOnly, std::nullopt, "root",
       QuarnSessionAvailability::ready, "console user 'root' exists without lock"},
      {"console owned by root behind the login window", 4, std::nullopt, loginWindowShown, std::nullopt, "root",
       QuarnSessionAvailability::credentialsRequired, "console user 'root' exists and lock detected"},
      {"login window below the shielding level", 4, std::vector{user(true, false)},
       std::vector<WindowInfo>{{"loginwindow", shielding - 1, true}}, {}, "ada", QuarnSessionAvailability::ready},
      {"screen saver from its level up", 4, std::vector{user(true, false)},
       std::vector<WindowInfo>{{"ScreenSaverEngine", screenSaver, true}}, {}, "ada",
       QuarnSessionAvailability::credentialsRequired},
      {"screen saver below its level", 4, std::vector{user(true, false)},
       std::vector<WindowInfo>{{"ScreenSaverEngine", screenSaver - 1, true}}, {}, "ada",
       QuarnSessionAvailability::ready},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    InProcessConsole console;
    console.setCondition(platform::console::ConsoleCondition::ready);
    console.overridePowerState(row.power);
    console.overrideConsoleUsers(row.sessions);
    console.overrideWindowList(row.windows);
    console.overrideCurrentSessionDictionary(row.session);
    console.overrideConsoleDeviceOwner(row.owner);
    LogCapture log;
    EXPECT_EQ(SessionStateMonitor::detectCurrentState(console), row.expected);
    if (row.expectedLine) {
      EXPECT_TRUE(log.contains(row.expectedLine)) << ::testing::PrintToString(log.lines());
    }
    if (row.forbiddenLine) {
      EXPECT_FALSE(log.contains(row.forbiddenLine));
    }
    for (const auto& line : log.lines()) {
      EXPECT_EQ(line.rfind("[TavrinBootstrapShared/SessionStateDetection:", 0), 0u) << line;
      EXPECT_NE(line.find(" detectCurrentState()] "), std::string::npos) << line;
    }
  }
}

TEST(TavrinLoginSessionStateTests, ConsoleUserFallsBackOnlyWhenRootIsNotIgnored) {
  struct Row {
    const char* name;
    std::optional<std::string> owner;
    bool ignoringRoot;
    std::optional<std::string> expected;
  };
  const auto self = platform::console::processUserName();
  const Row rows[] = {
      {"trimmed owner", " ada\n", false, "ada"},
      {"trimmed owner, root ignored", " ada\n", true, "ada"},
      {"root", "root", false, "root"},
      {"root ignored gives no user", "root", true, std::nullopt},
      {"no probe falls back to the process user", std::nullopt, false, self},
      {"no probe with root ignored gives no user", std::nullopt, true, std::nullopt},
      {"blank owner falls back", " \t", false, self},
      {"blank owner with root ignored gives no user", " \t", true, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    InProcessConsole console;
    console.overrideConsoleDeviceOwner(row.owner);
    EXPECT_EQ(TavrinLoginSessionState::currentConsoleUser(console, row.ignoringRoot), row.expected);
  }
}

TEST(TavrinLoginSessionStateTests, LoginWindowNamesAndWindows) {
  const std::pair<std::optional<std::string>, bool> names[] = {
      {"loginwindow", true},  {" LoginWindow\n", true}, {"loginwindow.app", true}, {"Login Window", true},
      {"login-window", false}, {"ada", false},          {std::nullopt, false},     {"", false},
  };
  for (const auto& [name, expected] : names) {
    SCOPED_TRACE(name.value_or("(absent)"));
    EXPECT_EQ(TavrinLoginSessionState::isLoginWindowUserName(name), expected);
  }

  InProcessConsole console;
  console.overrideWindowList(std::vector<WindowInfo>{{std::nullopt, shielding, true},
                                                     {"LoginWindow", std::nullopt, true},
                                                     {"LoginWindow", shielding, false}});
  EXPECT_FALSE(TavrinLoginSessionState::isLoginWindowVisible(console, false));
  EXPECT_TRUE(TavrinLoginSessionState::isLoginWindowVisible(console, true));
  console.overrideWindowList(std::nullopt);
  EXPECT_FALSE(TavrinLoginSessionState::isLoginWindowVisible(console, true));
}

TEST(TavrinLoginSessionStateTests, NoSessionListIsNoValueNeverAnEmptyList) {
  InProcessConsole console;
  console.overrideConsoleUsers(std::vector<SessionDictionary>{});
  EXPECT_EQ(TavrinLoginSessionState::consoleUserSessions(console), std::nullopt);
  console.overrideConsoleUsers(std::nullopt);
  EXPECT_EQ(TavrinLoginSessionState::consoleUserSessions(console), std::nullopt);
  console.overrideConsoleUsers(std::vector<SessionDictionary>{
      {{"kCGSSessionLoginCompletedKey", true}, {"kCGSessionOnConsoleKey", false}, {"kCGSessionScreenIsLocked", true}}});
  const auto sessions = TavrinLoginSessionState::consoleUserSessions(console);
  ASSERT_TRUE(sessions);
  EXPECT_EQ(*sessions, (std::vector<TavrinLoginSessionState::ConsoleUserSession>{{std::nullopt, true, false, true}}));

  // A key whose value has the wrong type gives way to the next key.
  const auto session = TavrinLoginSessionState::consoleUserSession({{"kCGSSessionUserNameKey", std::int64_t{5}},
                                                                    {"kCGSessionUserNameKey", std::string("ada")},
                                                                    {"kCGSessionLoginDoneKey", std::string("yes")},
                                                                    {"kCGSSessionLoginDoneKey", false},
                                                                    {"CGSSessionScreenIsLocked", std::int64_t{1}}});
  EXPECT_EQ(session, (TavrinLoginSessionState::ConsoleUserSession{"ada", false, std::nullopt, std::nullopt}));
}

}  // namespace
}  // namespace tavrin::bootstrap_shared
