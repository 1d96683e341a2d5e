#include "TavrinBootstrapShared/UnlockManager.hpp"

#include <gtest/gtest.h>
#include <netdb.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>
#include <thread>

#include "UnlockTestSupport.hpp"
#include "platform/concurrency/BlockingWork.hpp"
#include "platform/concurrency/Task.hpp"

namespace tavrin::bootstrap_shared {
namespace {

using platform::console::ConsoleCondition;
using platform::console::InProcessConsole;
using platform::console::InputEvent;
using platform::directory::InProcessPasswordVerifier;
using platform::foundation::UUID;
using quarn::QuarnSessionAvailability;
using testing::LogCapture;
using testing::run;
using Code = UnlockManager::Code;
using Outcome = UnlockManager::AttemptOutcome;
using Kind = InputEvent::Kind;
using Verification = UnlockManager::CredentialVerificationResult;

InputEvent down(std::uint16_t code) { return InputEvent::key(code, true); }
InputEvent up(std::uint16_t code) { return InputEvent::key(code, false); }
constexpr std::uint16_t shift = platform::console::keyCodes::shift;
constexpr std::uint16_t returnKey = platform::console::keyCodes::returnKey;

class UnlockManagerTests : public ::testing::Test {
 protected:
  void SetUp() override {
    console->setAccount("ada", "Correct-Horse-9");
    console->setCondition(ConsoleCondition::locked);
    verifier->setAccount("ada", "Correct-Horse-9");
  }
  std::shared_ptr<UnlockManager> makeManager(UnlockEnvironment environment) {
    auto monitor = SessionStateMonitor::create(environment.console);
    return UnlockManager::create(std::move(monitor), std::move(environment));
  }
  std::shared_ptr<UnlockManager> makeManager() { return makeManager(testing::steppingEnvironment(console, verifier)); }

  std::shared_ptr<InProcessConsole> console = std::make_shared<InProcessConsole>();
  std::shared_ptr<InProcessPasswordVerifier> verifier = std::make_shared<InProcessPasswordVerifier>();
};

TEST_F(UnlockManagerTests, OnlyRateLimitAndAuthorisationFailuresForbidARetry) {
  using R = UnlockManager::UnlockResult;
  const std::pair<R, bool> rows[] = {
      {R::success(), false},
      {R::failure(Code::rateLimited, "Too many attempts. Try again later."), false},
      {R::failure(Code::notAuthorized, "No user session to unlock"), false},
      {R::failure(Code::timeout, "Credential verification timed out. Try again."), true},
      {R::failure(Code::invalidCredentials, "Incorrect password"), true},
      {R::failure(Code::internalError, "Unlock was cancelled."), true},
      {R::failure(Code::notReady, "Host session is already unlocked."), true},
  };
  for (const auto& [result, canRetry] : rows) {
    SCOPED_TRACE(result.failureValue() ? result.failureValue()->message : "success");
    EXPECT_EQ(result.canRetry(), canRetry);
  }
  EXPECT_EQ(R::failure(Code::timeout, "a"), R::failure(Code::timeout, "a"));
  EXPECT_NE(R::failure(Code::timeout, "a"), R::failure(Code::timeout, "a "));
  EXPECT_NE(R::failure(Code::timeout, "a"), R::failure(Code::internalError, "a"));
  EXPECT_NE(R::failure(Code::timeout, "a"), R::success());
}

TEST_F(UnlockManagerTests, CharactersMapToUsKeyCodesWithExplicitShift) {
  struct Row {
    std::string character;
    std::optional<UnlockManager::KeyStroke> stroke;
  };
  const Row rows[] = {
      {"A", {{0, true}}},  {"a", {{0, false}}},  {"5", {{23, false}}}, {"%", {{23, true}}},
      {"0", {{29, false}}}, {"z", {{6, false}}}, {"Q", {{12, true}}},  {" ", {{49, false}}},
      {"~", {{50, true}}},  {"`", {{50, false}}}, {"\\", {{42, false}}}, {"\"", {{39, true}}},
      {"\xC3\xA9", std::nullopt},  // e with acute accent
      {"e\xCC\x81", std::nullopt},  // e and a combining accent: one character, not an e
      {"\xE2\x84\xAA", std::nullopt},  // Kelvin sign, which lower-cases to k
      {"\t", std::nullopt},          {"", std::nullopt},  {"ab", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.character);
    EXPECT_EQ(UnlockManager::keyCode(row.character), row.stroke);
  }
  EXPECT_EQ(UnlockManager::characters("Ae\xCC\x81\r\nx\xFF"),
            (std::vector<std::string>{"A", "e\xCC\x81", "\r\n", "x", "\xFF"}));
  EXPECT_TRUE(UnlockManager::canType("Correct-Horse-9 !@#"));
  EXPECT_FALSE(UnlockManager::canType("caf\xC3\xA9"));
}

TEST_F(UnlockManagerTests, TypingPostsEachStrokeWithShiftAroundIt) {
  auto manager = makeManager();
  const bool typed = run([manager]() -> boost::asio::awaitable<bool> {
    co_return co_await manager->typeStringViaCGEvent("Ab1!\xC3\xA9");
  });
  EXPECT_TRUE(typed);
  EXPECT_EQ(console->postedEvents(), (std::vector<InputEvent>{down(shift), down(0), up(0), up(shift), down(11), up(11),
                                                               down(18), up(18), down(shift), down(18), up(18),
                                                               up(shift)}));
}

TEST_F(UnlockManagerTests, CredentialEntryClicksTheDisplayCentreAndTypesOnlyWhatIsAskedFor) {
  console->setDisplayBounds({0, 0, 2560, 1440});
  auto manager = makeManager();
  const bool submitted = run([manager]() -> boost::asio::awaitable<bool> {
    co_return co_await manager->tryHIDUnlock(std::nullopt, "a1", true);
  });
  EXPECT_TRUE(submitted);
  EXPECT_EQ(console->postedEvents(),
            (std::vector<InputEvent>{InputEvent::leftMouse({1280, 720}, true), InputEvent::leftMouse({1280, 720}, false),
                                     down(0), up(0), down(18), up(18), down(returnKey), up(returnKey)}));
}

TEST_F(UnlockManagerTests, CredentialEntryIsSkippedWithoutPostingAnything) {
  struct Row {
    const char* name;
    ConsoleCondition condition;
    std::optional<std::string> username;
    std::string password;
    std::optional<std::vector<platform::console::WindowInfo>> windows;
  };
  const Row rows[] = {
      {"the session is ready", ConsoleCondition::ready, std::nullopt, "Correct-Horse-9", std::nullopt},
      {"the password cannot be typed", ConsoleCondition::locked, std::nullopt, "Correct-H\xC3\xB6rse", std::nullopt},
      {"the user name cannot be typed", ConsoleCondition::loginWindow, "J\xC3\xBCrgen", "Correct-Horse-9", std::nullopt},
      {"the lock screen is only off screen", ConsoleCondition::locked, std::nullopt, "Correct-Horse-9",
       std::vector<platform::console::WindowInfo>{{"loginwindow", platform::console::shieldingWindowLevel, false}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    console->clearOverrides();
    console->setCondition(row.condition);
    if (row.windows) console->overrideWindowList(row.windows);
    console->clearPostedEvents();
    auto manager = makeManager();
    const bool submitted = run([manager, &row]() -> boost::asio::awaitable<bool> {
      co_return co_await manager->tryHIDUnlock(row.username, row.password, row.username.has_value());
    });
    EXPECT_FALSE(submitted);
    EXPECT_TRUE(console->postedEvents().empty());
  }
}

TEST_F(UnlockManagerTests, ConcurrentAttemptsNeverInterleaveTheirKeystrokes) {
  // Both passwords pass the directory, neither opens the console: both attempts type in full.
  auto manager = makeManager(testing::steppingEnvironment(console, std::make_shared<testing::AcceptingVerifier>()));
  auto attemptWith = [manager](std::string password) {
    return platform::concurrency::Task<Outcome>::spawn([manager, password]() -> boost::asio::awaitable<Outcome> {
      co_return co_await manager->attemptUnlock(std::nullopt, password, false, UUID::random());
    });
  };
  auto first = attemptWith("aaaaaaaa");
  auto second = attemptWith("bbbbbbbb");
  for (const auto& outcome : {first.get(), second.get()}) {
    EXPECT_EQ(outcome.result, UnlockManager::UnlockResult::failure(
                                  Code::invalidCredentials, "Password verified but unlock failed. Try again."));
  }

  auto entry = [](std::uint16_t letter) {
    const auto center = platform::console::Rect{0, 0, 1920, 1080}.center();
    std::vector<InputEvent> events{InputEvent::leftMouse(center, true), InputEvent::leftMouse(center, false)};
    for (int i = 0; i < 8; ++i) {
      events.push_back(down(letter));
      events.push_back(up(letter));
    }
    events.push_back(down(returnKey));
    events.push_back(up(returnKey));
    return events;
  };
  auto aThenB = entry(0);
  auto b = entry(11);
  aThenB.insert(aThenB.end(), b.begin(), b.end());
  auto bThenA = entry(11);
  auto a = entry(0);
  bThenA.insert(bThenA.end(), a.begin(), a.end());
  const auto events = console->postedEvents();
  EXPECT_TRUE(events == aThenB || events == bThenA) << ::testing::PrintToString(events.size());
}

/// The in-process console, whose power-state probe (the first step of every
/// detection) waits while the gate is closed, then calls the probe hook with
/// the probe's number (from 1).
class GatedConsole final : public platform::console::Console {
 public:
  explicit GatedConsole(std::shared_ptr<InProcessConsole> inner, bool open = false,
                        std::function<void(int)> onProbe = {})
      : inner_(std::move(inner)), onProbe_(std::move(onProbe)), open_(open) {}
  void open() {
    std::lock_guard guard(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  [[nodiscard]] int probes() const {
    std::lock_guard guard(mutex_);
    return probes_;
  }

  std::optional<std::int64_t> rootPowerState() override {
    std::unique_lock guard(mutex_);
    const int probe = ++probes_;
    changed_.wait(guard, [this] { return open_; });
    guard.unlock();
    if (onProbe_) onProbe_(probe);
    return inner_->rootPowerState();
  }
  std::optional<std::vector<platform::console::SessionDictionary>> consoleUsers() override { return inner_->consoleUsers(); }
  std::optional<platform::console::SessionDictionary> currentSessionDictionary() override {
    return inner_->currentSessionDictionary();
  }
  std::optional<std::vector<platform::console::WindowInfo>> windowList(bool onScreenOnly) override {
    return inner_->windowList(onScreenOnly);
  }
  std::optional<std::string> consoleDeviceOwner() override { return inner_->consoleDeviceOwner(); }
  platform::console::NotificationRegistration registerNotification(const std::string& name,
                                                                   platform::console::NotificationHandler handler) override {
    return inner_->registerNotification(name, std::move(handler));
  }
  void cancelNotification(std::int32_t token) override { inner_->cancelNotification(token); }
  platform::console::Rect mainDisplayBounds() override { return inner_->mainDisplayBounds(); }
  void wakeDisplay() override { inner_->wakeDisplay(); }
  platform::console::PowerAssertionResult createPowerAssertion(const std::string& type, std::uint32_t level,
                                                               const std::string& name) override {
    return inner_->createPowerAssertion(type, level, name);
  }
  std::int32_t releasePowerAssertion(std::uint32_t assertionID) override {
    return inner_->releasePowerAssertion(assertionID);
  }
  void postHIDEvent(const InputEvent& event) override { inner_->postHIDEvent(event); }
  std::optional<std::int32_t> sessionSwitchToUser(const std::string& userName) override {
    return inner_->sessionSwitchToUser(userName);
  }

 private:
  std::shared_ptr<InProcessConsole> inner_;
  std::function<void(int)> onProbe_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  int probes_ = 0;
};

TEST_F(UnlockManagerTests, SimultaneousAttemptsOfOneClientStayWithinTheLimitOfFive) {
  // The first attempt's detection is held, so the others pass the first rate
  // check before any attempt is counted; only the second check, made when
  // each attempt is counted, keeps the limit.
  auto gated = std::make_shared<GatedConsole>(console);
  auto manager = makeManager(testing::steppingEnvironment(gated, verifier));
  const auto client = UUID::random();
  constexpr int attempts = 8;
  std::vector<platform::concurrency::Task<Outcome>> tasks;
  for (int i = 0; i < attempts; ++i) {
    tasks.push_back(platform::concurrency::Task<Outcome>::spawn([manager, client]() -> boost::asio::awaitable<Outcome> {
      co_return co_await manager->attemptUnlock(std::nullopt, "Wrong-Horse-1", false, client);
    }));
  }
  EXPECT_TRUE(testsupport::eventually([&] { return gated->probes(); }, ::testing::Ge(1)));
  // Give the other attempts a moment to reach their detection; on a slow
  // machine fewer of them overlap, and the counts below hold all the same.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  gated->open();

  int counted = 0;
  int limited = 0;
  std::vector<int> retries;
  for (auto& task : tasks) {
    const auto outcome = task.get();
    if (outcome.result == UnlockManager::UnlockResult::failure(Code::invalidCredentials, "Incorrect password")) {
      ++counted;
      ASSERT_TRUE(outcome.retriesRemaining.has_value());
      retries.push_back(*outcome.retriesRemaining);
    } else {
      EXPECT_EQ(outcome.result, UnlockManager::UnlockResult::failure(Code::rateLimited, "Too many attempts. Try again later."));
      EXPECT_TRUE(outcome.retryAfterSeconds.has_value());
      ++limited;
    }
  }
  EXPECT_EQ(counted, 5);
  EXPECT_EQ(limited, attempts - 5);
  std::sort(retries.begin(), retries.end());
  EXPECT_EQ(retries, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST_F(UnlockManagerTests, ACancelledAttemptStopsTypingAndSubmitsNothing) {
  auto holder = std::make_shared<std::pair<std::mutex, platform::concurrency::Task<Outcome>>>();
  auto typedLetters = std::make_shared<std::atomic<int>>(0);
  auto environment = testing::steppingEnvironment(console, std::make_shared<testing::AcceptingVerifier>());
  environment.postHIDEvent = [target = console, holder, typedLetters](const InputEvent& event) {
    target->postHIDEvent(event);
    if (event.kind == Kind::keyDown && event.keyCode != shift && ++*typedLetters == 5) {
      std::lock_guard guard(holder->first);
      holder->second.cancel();
    }
  };
  auto manager = makeManager(std::move(environment));
  {
    std::lock_guard guard(holder->first);
    holder->second = platform::concurrency::Task<Outcome>::spawn([manager]() -> boost::asio::awaitable<Outcome> {
      co_return co_await manager->attemptUnlock(std::nullopt, std::string(40, 'x'), false, UUID::random());
    });
  }
  const auto outcome = holder->second.get();
  EXPECT_EQ(outcome.result, UnlockManager::UnlockResult::failure(Code::internalError, "Unlock was cancelled."));
  const auto events = console->postedEvents();
  EXPECT_EQ(std::count(events.begin(), events.end(), down(returnKey)), 0);
  // The cancellation reaches the typing task at its next turn on its event
  // loop, which completions run inline can put a few keys later; it never
  // lets the whole password be typed.
  EXPECT_LT(typedLetters->load(), 40);
  EXPECT_EQ(console->condition(), ConsoleCondition::locked);
  EXPECT_TRUE(testing::eventually([&] { return console->heldPowerAssertions(); }, 0));
}

TEST_F(UnlockManagerTests, VerificationAnswersOrTimesOut) {
  struct Row {
    const char* name;
    std::string username;
    std::string password;
    bool hangs = false;
    Verification expected;
    const char* errorLine;
  };
  const Row rows[] = {
      {"the right password", "ada", "Correct-Horse-9", false, Verification::valid(), nullptr},
      {"no such user", "nobody", "Correct-Horse-9", false, Verification::invalid(), nullptr},
      {"a wrong password", "ada", "Wrong-Horse-1", false, Verification::invalid(),
       "OpenDirectory credential verification failed: "},
      {"a directory that never answers", "ada", "Correct-Horse-9", true, Verification::timedOut(),
       "OpenDirectory credential verification timed out after 8.0 seconds"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto blocking = std::make_shared<testing::BlockingVerifier>();
    std::shared_ptr<platform::directory::PasswordVerifier> used = verifier;
    if (row.hangs) used = blocking;
    auto clock = std::make_shared<testing::SteppingClock>();
    auto manager = makeManager(testing::steppingEnvironment(console, used, clock));
    LogCapture log;
    auto verification = platform::concurrency::Task<Verification>::spawn(
        [manager, username = row.username, password = row.password]() -> boost::asio::awaitable<Verification> {
          co_return co_await manager->verifyCredentialsViaAuthorization(username, password,
                                                                        UnlockManager::verificationTimeout);
        });
    if (row.hangs) {
      // The check holds its thread; only the deadline ends the wait.
      ASSERT_TRUE(testing::eventually([&] { return clock->pendingAlarms(); }, 1));
      clock->advance(std::chrono::milliseconds(7'999));
      EXPECT_FALSE(verification.isFinished());
      clock->advance(std::chrono::milliseconds(1));
    }
    const auto result = verification.get();
    blocking->release();
    EXPECT_EQ(result, row.expected);
    std::size_t errors = 0;
    for (const auto& line : log.lines()) {
      EXPECT_EQ(line.find(row.password), std::string::npos) << line;
      if (line.find("OpenDirectory") != std::string::npos) ++errors;
    }
    EXPECT_EQ(errors, row.errorLine ? 1u : 0u);
    if (row.errorLine) {
      EXPECT_TRUE(log.contains(row.errorLine)) << ::testing::PrintToString(log.lines());
    }
  }
}

// Slow password checks (the directory's failure delay) once held every
// thread of the blocking-work pool, and name look-ups and file work stalled
// behind them.
TEST_F(UnlockManagerTests, SlowPasswordChecksLeaveTheBlockingPoolThreadsForOtherWork) {
  // Checks of earlier tests have given their count back.
  ASSERT_TRUE(testing::eventually([] { return UnlockManager::verificationsInProgress(); }, 0));
  auto blocking = std::make_shared<testing::BlockingVerifier>();
  auto clock = std::make_shared<testing::SteppingClock>();
  auto manager = makeManager(testing::steppingEnvironment(console, blocking, clock));
  constexpr int checks = UnlockManager::maximumConcurrentVerifications;
  std::vector<platform::concurrency::Task<Verification>> verifications;
  // Released before the tasks go, whatever ends the test.
  struct ReleasedAtTheEnd {
    std::shared_ptr<testing::BlockingVerifier> verifier;
    ~ReleasedAtTheEnd() { verifier->release(); }
  } releasedAtTheEnd{blocking};
  for (int i = 0; i < checks; ++i) {
    verifications.push_back(
        platform::concurrency::Task<Verification>::spawn([manager]() -> boost::asio::awaitable<Verification> {
          co_return co_await manager->verifyCredentialsViaAuthorization("ada", "Correct-Horse-9",
                                                                        UnlockManager::verificationTimeout);
        }));
  }
  const auto limit = static_cast<int>(UnlockManager::maximumRunningPasswordChecks);
  ASSERT_LT(limit, static_cast<int>(platform::concurrency::blockingWorkThreadCount));
  // Each check in progress waits for its answer under a deadline of its own.
  ASSERT_TRUE(testing::eventually([&] { return UnlockManager::verificationsInProgress(); }, checks));
  ASSERT_TRUE(testing::eventually([&] { return clock->pendingAlarms(); }, static_cast<std::size_t>(checks)));
  ASSERT_TRUE(testing::eventually([&] { return blocking->inside(); }, ::testing::Ge(limit)));
  // A check beyond the sixteen in progress is still refused.
  const auto refused = testing::run([manager]() -> boost::asio::awaitable<Verification> {
    co_return co_await manager->verifyCredentialsViaAuthorization("ada", "Correct-Horse-9",
                                                                  UnlockManager::verificationTimeout);
  });
  EXPECT_EQ(refused.kind, Verification::Kind::failedToRun);

  // With all sixteen held, a name look-up still gets a thread and answers.
  auto lookUp = platform::concurrency::Task<int>::spawn([]() -> boost::asio::awaitable<int> {
    co_return co_await platform::concurrency::runBlockingWork([] {
      addrinfo hints{};
      hints.ai_family = AF_INET;
      hints.ai_socktype = SOCK_STREAM;
      addrinfo* found = nullptr;
      const int status = ::getaddrinfo("localhost", "22", &hints, &found);
      if (found) ::freeaddrinfo(found);
      return status;
    });
  });
  EXPECT_TRUE(testing::eventually([&] { return lookUp.isFinished(); }, std::chrono::seconds(5)));
  EXPECT_EQ(blocking->inside(), limit);

  blocking->release();
  EXPECT_EQ(lookUp.get(), 0);
  for (auto& verification : verifications) EXPECT_EQ(verification.get(), Verification::valid());
}

TEST_F(UnlockManagerTests, WakingHoldsOneAssertionAndAFailedWakeOnlyLogs) {
  auto manager = makeManager();
  LogCapture log;
  console->setWakeFailure("the display would not wake");
  run([manager]() -> boost::asio::awaitable<void> {
    co_await manager->wakeDisplay();
    co_await manager->wakeDisplay();
  });
  EXPECT_EQ(console->heldPowerAssertions(), 1u);
  EXPECT_EQ(log.count("Created power assertion for unlock"), 1u);
  EXPECT_EQ(log.count("Failed to wake display with caffeinate: "), 2u);
  run([manager]() -> boost::asio::awaitable<void> {
    co_await manager->releaseDisplayAssertion();
    co_await manager->releaseDisplayAssertion();
  });
  EXPECT_EQ(console->heldPowerAssertions(), 0u);
  EXPECT_EQ(log.count("Released power assertion"), 1u);
}

TEST_F(UnlockManagerTests, PollingLogsEachChangeAndEndsAtItsDeadline) {
  // The login window takes over at the third detection: the start's and two polls'.
  auto probing = std::make_shared<GatedConsole>(console, true, [target = console](int probe) {
    if (probe == 3) target->setCondition(ConsoleCondition::loginWindow);
  });
  auto manager = makeManager(testing::steppingEnvironment(probing, verifier));
  LogCapture log;
  const auto state = run([manager]() -> boost::asio::awaitable<QuarnSessionAvailability> {
    co_return co_await manager->pollForUnlockCompletion(UnlockManager::completionPollingTimeoutSeconds,
                                                        UnlockManager::completionPollingIntervalSeconds);
  });
  EXPECT_EQ(state, QuarnSessionAvailability::credentialsAndUserIdentifierRequired);
  EXPECT_EQ(log.count("Starting unlock polling (timeout: 25.0s, interval: 0.35s)"), 1u);
  EXPECT_EQ(log.count("State changed during unlock polling: credentialsRequired -> credentialsAndUserIdentifierRequired"),
            1u);
  // 72 pauses of 350 ms are the first to reach 25 seconds.
  EXPECT_EQ(log.count("Unlock polling timed out after 25.0s (72 polls), final state: "
                      "credentialsAndUserIdentifierRequired"),
            1u)
      << ::testing::PrintToString(log.lines());
}

}  // namespace
}  // namespace tavrin::bootstrap_shared
namespace tavrin::bootstrap_shared {
void PrintTo(const UnlockManager::UnlockResult& result, std::ostream* os) {
  if (result.isSuccess()) {
    *os << "success";
  } else {
    *os << "failure(" << quarn::rawValue(result.failureValue()->code) << ", \"" << result.failureValue()->message
        << "\")";
  }
}
}  // namespace tavrin::bootstrap_shared
