#include "TavrinBootstrapShared/TavrinHostBootstrapUnlockService.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "UnlockTestSupport.hpp"

namespace tavrin::bootstrap_shared {
namespace {

using platform::console::ConsoleCondition;
using platform::console::InProcessConsole;
using platform::console::InputEvent;
using platform::console::WindowInfo;
using platform::directory::InProcessPasswordVerifier;
using platform::foundation::UUID;
using quarn::QuarnSessionAvailability;
using testing::LogCapture;
using testing::run;
using Result = TavrinHostBootstrapUnlockAttemptResult;

constexpr const char* accountPassword = "Correct-Horse-9";
const UUID client = *UUID::parse("0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9");

std::size_t countKeyDowns(const std::vector<InputEvent>& events, std::uint16_t code) {
  return static_cast<std::size_t>(std::count_if(events.begin(), events.end(), [code](const InputEvent& e) {
    return e.kind == InputEvent::Kind::keyDown && e.keyCode == code;
  }));
}

Result attempt(const std::shared_ptr<TavrinHostBootstrapUnlockService>& service, std::optional<std::string> username,
               std::string password, UUID clientID = client) {
  return run([service, username, password, clientID]() -> boost::asio::awaitable<Result> {
    co_return co_await service->attemptUnlock(username, password, clientID);
  });
}

Result expect(bool success, QuarnSessionAvailability state, std::string message, bool canRetry,
              std::optional<int> retriesRemaining, std::optional<int> retryAfterSeconds) {
  return Result{success, state, std::move(message), canRetry, retriesRemaining, retryAfterSeconds};
}

// One credential submission per row, over a console held in memory, from the
// service's trivial answers through every ending of the unlock manager.
TEST(TavrinHostBootstrapUnlockServiceTests, CredentialSubmissionOutcomes) {
  struct Row {
    const char* name;
    ConsoleCondition condition;
    std::optional<std::string> username = std::nullopt;
    std::string password;
    Result expected;
    bool typesReturn = false;
    bool typesTab = false;
    // The scene beyond the condition.
    int earlierWrongAttempts = 0;
    std::optional<std::int32_t> switchStatus = std::nullopt;
    bool switchUnlocks = false;
    std::optional<std::vector<WindowInfo>> windows = std::nullopt;
    std::optional<std::string> consoleOwner = std::nullopt;
    std::string consolePassword = accountPassword;
    std::string directoryPassword = accountPassword;
    bool startAsleep = false;
    ConsoleCondition finalCondition = ConsoleCondition::ready;
  };
  using S = QuarnSessionAvailability;
  const Row rows[] = {
      {.name = "only line breaks is an empty password, even when ready",
       .condition = ConsoleCondition::ready, .password = "\r\n\n",
       .expected = expect(false, S::ready, "Unlock password is empty.", true, std::nullopt, std::nullopt)},
      {.name = "empty password at the lock screen", .condition = ConsoleCondition::locked, .password = "",
       .expected = expect(false, S::credentialsRequired, "Unlock password is empty.", true, std::nullopt, std::nullopt),
       .finalCondition = ConsoleCondition::locked},
      {.name = "already active", .condition = ConsoleCondition::ready, .password = "anything at all",
       .expected = expect(true, S::ready, "Host session is already active.", false, std::nullopt, std::nullopt)},
      {.name = "wrong password", .condition = ConsoleCondition::locked, .password = "Wrong-Horse-1",
       .expected = expect(false, S::credentialsRequired, "Incorrect password", true, 4, std::nullopt),
       .finalCondition = ConsoleCondition::locked},
      {.name = "rate limited after five attempts", .condition = ConsoleCondition::locked, .password = accountPassword,
       .expected = expect(false, S::credentialsRequired, "Too many attempts. Try again later.", false, 0, 300),
       .earlierWrongAttempts = 5, .finalCondition = ConsoleCondition::locked},
      {.name = "login window without a user name", .condition = ConsoleCondition::loginWindow,
       .username = "   ", .password = accountPassword,
       .expected = expect(false, S::credentialsAndUserIdentifierRequired, "Username is required for login", true, 4,
                    std::nullopt),
       .finalCondition = ConsoleCondition::loginWindow},
      {.name = "no console user but root", .condition = ConsoleCondition::locked, .password = accountPassword,
       .expected = expect(false, S::credentialsRequired, "No user session to unlock", false, 4, std::nullopt),
       .consoleOwner = "root", .finalCondition = ConsoleCondition::locked},
      {.name = "typed at the lock screen", .condition = ConsoleCondition::locked, .username = "someone-else",
       .password = std::string("\n") + accountPassword + "\r\n",
       .expected = expect(true, S::ready, "Host session is active.", false, 4, std::nullopt), .typesReturn = true},
      {.name = "typed at the login window with the user name", .condition = ConsoleCondition::loginWindow,
       .username = " ada\n", .password = accountPassword,
       .expected = expect(true, S::ready, "Host session is active.", false, 4, std::nullopt), .typesReturn = true,
       .typesTab = true},
      {.name = "an asleep console is woken and typed into", .condition = ConsoleCondition::locked,
       .password = accountPassword,
       .expected = expect(true, S::ready, "Host session is active.", false, 4, std::nullopt), .typesReturn = true,
       .startAsleep = true},
      {.name = "an accepted session switch needs no typing", .condition = ConsoleCondition::locked,
       .password = accountPassword,
       .expected = expect(true, S::ready, "Host session is active.", false, 4, std::nullopt), .switchStatus = 0,
       .switchUnlocks = true},
      {.name = "a refused session switch falls back to typing", .condition = ConsoleCondition::locked,
       .password = accountPassword,
       .expected = expect(true, S::ready, "Host session is active.", false, 4, std::nullopt), .typesReturn = true,
       .switchStatus = -1},
      {.name = "lock screen never shown", .condition = ConsoleCondition::locked, .password = accountPassword,
       .expected = expect(false, S::credentialsRequired, "Lock screen is not ready for credential entry. Try again.", true,
                    4, std::nullopt),
       .windows = std::vector<WindowInfo>{}, .finalCondition = ConsoleCondition::locked},
      {.name = "lock screen only in the off-screen list is not typed into", .condition = ConsoleCondition::locked,
       .password = accountPassword,
       .expected = expect(false, S::credentialsRequired, "Lock screen is not ready for credential entry. Try again.", true,
                    4, std::nullopt),
       .windows = std::vector<WindowInfo>{{"loginwindow", platform::console::shieldingWindowLevel, false}},
       .finalCondition = ConsoleCondition::locked},
      {.name = "a password the keyboard cannot type", .condition = ConsoleCondition::locked,
       .password = "p\xC3\xA4ssw\xC3\xB6rd-Tr\xC3\xA9s",
       .expected = expect(false, S::credentialsRequired, UnlockManager::untypableCredentialsMessage, true, 4, std::nullopt),
       .consolePassword = "p\xC3\xA4ssw\xC3\xB6rd-Tr\xC3\xA9s", .directoryPassword = "p\xC3\xA4ssw\xC3\xB6rd-Tr\xC3\xA9s",
       .finalCondition = ConsoleCondition::locked},
      {.name = "verified but the lock screen refuses what was typed", .condition = ConsoleCondition::locked,
       .password = accountPassword,
       .expected = expect(false, S::credentialsRequired, "Password verified but unlock failed. Try again.", true, 4,
                    std::nullopt),
       .typesReturn = true, .consolePassword = "Other-Horse-2", .finalCondition = ConsoleCondition::locked},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto console = std::make_shared<InProcessConsole>();
    console->setAccount("ada", row.consolePassword);
    console->setCondition(row.condition);
    if (row.startAsleep) console->setCondition(ConsoleCondition::asleep);
    console->setSessionSwitch(row.switchStatus, row.switchUnlocks);
    if (row.windows) console->overrideWindowList(row.windows);
    if (row.consoleOwner) console->overrideConsoleDeviceOwner(row.consoleOwner);
    auto verifier = std::make_shared<InProcessPasswordVerifier>();
    verifier->setAccount("ada", row.directoryPassword);
    auto service = TavrinHostBootstrapUnlockService::create(testing::steppingEnvironment(console, verifier));
    LogCapture log;

    for (int i = 0; i < row.earlierWrongAttempts; ++i) {
      EXPECT_EQ(attempt(service, row.username, "Wrong-Horse-1").message, "Incorrect password");
    }
    auto result = attempt(service, row.username, row.password);
    if (row.expected.retryAfterSeconds && result.retryAfterSeconds) {
      // The wait counts down from 300 seconds while the earlier attempts ran.
      EXPECT_GE(*result.retryAfterSeconds, 290);
      EXPECT_LE(*result.retryAfterSeconds, 301);
      result.retryAfterSeconds = row.expected.retryAfterSeconds;
    }
    EXPECT_EQ(result, row.expected) << "message: " << result.message.value_or("(none)");

    const auto events = console->postedEvents();
    EXPECT_EQ(countKeyDowns(events, platform::console::keyCodes::returnKey), row.typesReturn ? 1u : 0u);
    EXPECT_EQ(countKeyDowns(events, platform::console::keyCodes::tab), row.typesTab ? 1u : 0u);
    EXPECT_EQ(console->condition(), row.finalCondition);
    // The finishing task lets go of the display.
    EXPECT_TRUE(testing::eventually([&] { return console->heldPowerAssertions(); }, 0));

    // The service hands the manager the need for a user name that it detected.
    EXPECT_FALSE(log.contains("username requirement mismatch"));
    for (const auto& line : log.lines()) {
      for (const std::string& secret : {row.password, row.consolePassword, std::string("Wrong-Horse-1")}) {
        const auto trimmed = TavrinHostBootstrapUnlockService::trimmingLineBreaks(secret);
        if (trimmed.size() >= 6) {
          EXPECT_EQ(line.find(trimmed), std::string::npos) << "a password in: " << line;
        }
      }
    }
  }
}

TEST(TavrinHostBootstrapUnlockServiceTests, PasswordsLoseOnlyTheirLineBreaks) {
  const std::pair<std::string, std::string> rows[] = {
      {"\r\nsecret\n", "secret"},
      {" secret\t", " secret\t"},
      {"\n\r", ""},
      {"se\ncret", "se\ncret"},
      {"\xE2\x80\xA8secret\xC2\x85", "secret"},
  };
  for (const auto& [input, expected] : rows) {
    SCOPED_TRACE(input);
    EXPECT_EQ(TavrinHostBootstrapUnlockService::trimmingLineBreaks(input), expected);
  }
}

TEST(TavrinHostBootstrapUnlockServiceTests, AttemptsWithoutAClientShareTheDaemonBucket) {
  EXPECT_EQ(TavrinHostBootstrapUnlockService::daemonClientID().uuidString(), "6E7A26F8-45EF-462B-8428-7DFB32AD20A7");
  auto console = std::make_shared<InProcessConsole>();
  console->setAccount("ada", accountPassword);
  console->setCondition(ConsoleCondition::locked);
  auto service = TavrinHostBootstrapUnlockService::create(
      testing::steppingEnvironment(console, std::make_shared<InProcessPasswordVerifier>()));
  for (int expected = 4; expected >= 0; --expected) {
    auto result = run([service]() -> boost::asio::awaitable<Result> {
      co_return co_await service->attemptUnlock(std::nullopt, "Wrong-Horse-1");
    });
    EXPECT_EQ(result.retriesRemaining, expected);
  }
  auto blocked = attempt(service, std::nullopt, "Wrong-Horse-1", TavrinHostBootstrapUnlockService::daemonClientID());
  EXPECT_EQ(blocked.message, "Too many attempts. Try again later.");
  EXPECT_EQ(attempt(service, std::nullopt, "Wrong-Horse-1").retriesRemaining, 4);  // another client
}

TEST(TavrinHostBootstrapUnlockServiceTests, MonitoringStartsOnceUntilStopped) {
  auto console = std::make_shared<InProcessConsole>();
  console->setCondition(ConsoleCondition::locked);
  auto service = TavrinHostBootstrapUnlockService::create(
      testing::steppingEnvironment(console, std::make_shared<InProcessPasswordVerifier>()));
  auto first = std::make_shared<std::atomic<int>>(0);
  auto second = std::make_shared<std::atomic<int>>(0);
  auto third = std::make_shared<std::atomic<int>>(0);
  auto count = [](std::shared_ptr<std::atomic<int>> n) {
    return [n](QuarnSessionAvailability) { ++*n; };
  };
  run([&]() -> boost::asio::awaitable<void> {
    co_await service->startMonitoring(count(first));
    co_await service->startMonitoring(count(second));
  });
  console->setCondition(ConsoleCondition::ready);
  EXPECT_TRUE(console->flushNotifications());
  EXPECT_TRUE(testing::eventually([&] { return first->load(); }, 2));
  EXPECT_EQ(second->load(), 0);

  // A probe stores the fresh state without a report.
  console->setCondition(ConsoleCondition::asleep);
  auto state = run([&]() -> boost::asio::awaitable<QuarnSessionAvailability> { co_return co_await service->currentState(); });
  EXPECT_EQ(state, QuarnSessionAvailability::unavailable);
  auto stored = run([&]() -> boost::asio::awaitable<QuarnSessionAvailability> {
    co_return co_await service->sessionMonitor()->currentState();
  });
  EXPECT_EQ(stored, QuarnSessionAvailability::unavailable);
  EXPECT_EQ(first->load(), 2);

  run([&]() -> boost::asio::awaitable<void> { co_await service->stopMonitoring(); });
  console->setCondition(ConsoleCondition::ready);
  run([&]() -> boost::asio::awaitable<void> { co_await service->startMonitoring(count(third)); });
  EXPECT_EQ(third->load(), 1);  // ready differs from the stored unavailable
  console->setCondition(ConsoleCondition::locked);
  EXPECT_TRUE(console->flushNotifications());
  EXPECT_TRUE(testing::eventually([&] { return third->load(); }, 2));
  EXPECT_EQ(first->load(), 2);
}

}  // namespace
}  // namespace tavrin::bootstrap_shared
