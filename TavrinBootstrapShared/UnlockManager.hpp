// Carries out one credential submission against the console: rate-limits
// each client, re-detects the session, picks the local user, verifies the
// password (raced against a timeout), wakes the display and holds it awake,
// asks for a session switch, types the credentials into the lock or login
// screen when the switch alone does not do it, and polls until the session
// is active. Every failure is an outcome with a code and a sentence; nothing
// is thrown.
//
//   auto manager = UnlockManager::create(monitor, environment);
//   auto outcome = co_await manager->attemptUnlock(std::nullopt, password, false, clientID);
//   if (outcome.result.isSuccess()) ...
//
// An actor: its operations run on its own strand and suspend at every pause,
// so several attempts may be in progress at once. Their keystrokes never
// interleave: typing is serialised, one attempt's whole entry at a time.
// Credentials are typed only while the lock UI is on screen, and only when
// every character can be typed. No log line carries a password.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "Quarn/bootstrap/QuarnCredentialSubmissionError.hpp"
#include "Quarn/bootstrap/QuarnSessionAvailability.hpp"
#include "TavrinBootstrapShared/SessionStateMonitor.hpp"
#include "TavrinBootstrapShared/UnlockEnvironment.hpp"
#include "TavrinBootstrapShared/UnlockRateLimiter.hpp"
#include "platform/concurrency/BlockingWork.hpp"
#include "platform/concurrency/OneShot.hpp"
#include "platform/concurrency/Runtime.hpp"
#include "platform/foundation/Uuid.hpp"

namespace tavrin::bootstrap_shared {

class UnlockManager : public std::enable_shared_from_this<UnlockManager> {
 public:
  using Code = quarn::QuarnCredentialSubmissionErrorCode;

  /// Success, or a failure with its code and the sentence for the user.
  class UnlockResult {
   public:
    [[nodiscard]] static UnlockResult success() { return UnlockResult(); }
    [[nodiscard]] static UnlockResult failure(Code code, std::string message) {
      return UnlockResult(quarn::QuarnCredentialSubmissionError{code, std::move(message)});
    }
    [[nodiscard]] bool isSuccess() const { return !failure_; }
    /// The failure, when there is one.
    [[nodiscard]] const std::optional<quarn::QuarnCredentialSubmissionError>& failureValue() const { return failure_; }
    /// False for success and for rateLimited and notAuthorized failures.
    [[nodiscard]] bool canRetry() const {
      return failure_ && failure_->code != Code::rateLimited && failure_->code != Code::notAuthorized;
    }
    friend bool operator==(const UnlockResult&, const UnlockResult&) = default;

   private:
    UnlockResult() = default;
    explicit UnlockResult(quarn::QuarnCredentialSubmissionError failure) : failure_(std::move(failure)) {}
    std::optional<quarn::QuarnCredentialSubmissionError> failure_;
  };

  /// What an attempt returns: the result, the client's remaining attempts and, when blocked, the wait.
  struct AttemptOutcome {
    UnlockResult result = UnlockResult::success();
    std::optional<int> retriesRemaining;
    std::optional<int> retryAfterSeconds;
    friend bool operator==(const AttemptOutcome&, const AttemptOutcome&) = default;
  };

  /// The answer of the password check.
  struct CredentialVerificationResult {
    enum class Kind { failedToRun, valid, invalid, timedOut };
    Kind kind = Kind::invalid;
    /// Why the check did not run (failedToRun only).
    std::string description;

    [[nodiscard]] static CredentialVerificationResult failedToRun(std::string why) {
      return {Kind::failedToRun, std::move(why)};
    }
    [[nodiscard]] static CredentialVerificationResult valid() { return {Kind::valid, {}}; }
    [[nodiscard]] static CredentialVerificationResult invalid() { return {Kind::invalid, {}}; }
    [[nodiscard]] static CredentialVerificationResult timedOut() { return {Kind::timedOut, {}}; }
    friend bool operator==(const CredentialVerificationResult&, const CredentialVerificationResult&) = default;
  };

  /// A key stroke: a US ANSI virtual key code and whether Shift is held.
  struct KeyStroke {
    std::uint16_t code = 0;
    bool shift = false;
    friend bool operator==(const KeyStroke&, const KeyStroke&) = default;
  };

  // Fixed values.
  static constexpr std::chrono::milliseconds verificationTimeout{8000};
  static constexpr std::chrono::milliseconds wakePause{400};
  static constexpr double firstLoginWindowWaitSeconds = 6.0;
  static constexpr double secondLoginWindowWaitSeconds = 1.5;
  static constexpr std::chrono::milliseconds loginWindowCheckInterval{200};
  static constexpr std::chrono::milliseconds sessionSwitchPause{300};
  static constexpr double completionPollingTimeoutSeconds = 25;
  static constexpr double completionPollingIntervalSeconds = 0.35;
  static constexpr std::chrono::milliseconds characterPause{30};
  static constexpr std::chrono::milliseconds clickPause{120};
  static constexpr std::chrono::milliseconds tabPause{80};
  static constexpr const char* powerAssertionType = "PreventUserIdleDisplaySleep";
  static constexpr std::uint32_t powerAssertionLevel = 255;
  static constexpr const char* powerAssertionName = "TavrinUnlock";
  /// Password checks that may be in progress at once in the process; a check beyond them does not run.
  static constexpr int maximumConcurrentVerifications = 16;
  /// Of those, the checks that run on the blocking-work pool at once; the others wait for
  /// their turn, so that the pool keeps threads for other blocking work (name look-ups, files).
  static constexpr std::size_t maximumRunningPasswordChecks = platform::concurrency::blockingWorkThreadCount / 2;

  /// The message of an attempt refused because the credentials cannot be typed.
  static constexpr const char* untypableCredentialsMessage =
      "The credentials contain characters that cannot be typed on the lock screen.";

  [[nodiscard]] static std::shared_ptr<UnlockManager> create(std::shared_ptr<SessionStateMonitor> sessionMonitor,
                                                             UnlockEnvironment environment = {});
  UnlockManager(const UnlockManager&) = delete;
  UnlockManager& operator=(const UnlockManager&) = delete;

  [[nodiscard]] const std::shared_ptr<SessionStateMonitor>& sessionMonitor() const { return sessionMonitor_; }
  [[nodiscard]] const UnlockEnvironment& environment() const { return environment_; }

  /// One attempt. The password comes trimmed of line breaks; the manager
  /// follows its own detection over `requiresUserIdentifier`.
  boost::asio::awaitable<AttemptOutcome> attemptUnlock(std::optional<std::string> username, std::string password,
                                                       bool requiresUserIdentifier,
                                                       platform::foundation::UUID clientID);
  /// Releases the display power assertion when one is held.
  boost::asio::awaitable<void> releaseDisplayAssertion();
  /// Starts waking the display and takes the power assertion once.
  boost::asio::awaitable<void> wakeDisplay();

  // The steps of an attempt, each run on the manager's strand.

  /// Clicks the middle of the main display.
  boost::asio::awaitable<void> clickDisplayCenter();
  /// Types the text, 30 ms after each character; false when cancelled before the end.
  boost::asio::awaitable<bool> typeStringViaCGEvent(std::string text);
  /// Polls for the lock UI until the timeout (seconds); with `onScreenOnly`
  /// the off-screen window list does not count.
  boost::asio::awaitable<bool> waitForLoginWindowReady(double timeout, bool onScreenOnly = false);
  /// Types the credentials (user name and Tab when asked for and given) and
  /// presses Return; false when skipped or cut short, and then no Return.
  boost::asio::awaitable<bool> tryHIDUnlock(std::optional<std::string> username, std::string password,
                                            bool requiresUserIdentifier);
  /// Detects every interval until ready or the timeout (seconds); the last state seen.
  boost::asio::awaitable<quarn::QuarnSessionAvailability> pollForUnlockCompletion(double timeout,
                                                                                  double pollInterval);
  /// The password check raced against `timeout` on the environment's clock.
  boost::asio::awaitable<CredentialVerificationResult> verifyCredentialsViaAuthorization(
      std::string username, std::string password, platform::concurrency::ContinuousClock::duration timeout);

  /// Password checks of the process submitted and not yet returned, timed-out ones included.
  [[nodiscard]] static int verificationsInProgress();

  /// The blocking password check; never gives failedToRun or timedOut.
  [[nodiscard]] static CredentialVerificationResult verifyCredentialsWithOpenDirectory(
      platform::directory::PasswordVerifier& verifier, const std::string& username, const std::string& password);

  /// The stroke of one user-perceived character; none for characters outside the tables.
  [[nodiscard]] static std::optional<KeyStroke> keyCode(std::string_view character);
  /// The user-perceived characters of UTF-8 text (a base with its combining
  /// marks and joiners, CR LF as one); a byte that is not UTF-8 stands alone.
  [[nodiscard]] static std::vector<std::string> characters(std::string_view text);
  /// Whether every character of the text has a stroke.
  [[nodiscard]] static bool canType(std::string_view text);

 private:
  UnlockManager(std::shared_ptr<SessionStateMonitor> sessionMonitor, UnlockEnvironment environment);

  // On strand_.
  boost::asio::awaitable<AttemptOutcome> attempt(std::optional<std::string> username, std::string password,
                                                 bool requiresUserIdentifier, platform::foundation::UUID clientID);
  boost::asio::awaitable<CredentialVerificationResult> verify(std::string username, std::string password,
                                                              platform::concurrency::ContinuousClock::duration timeout);
  void wakeDisplayNonBlocking();
  void releaseAssertion();
  void finishCredentialEntry();
  bool isLoginWindowVisible();
  boost::asio::awaitable<bool> waitForLoginWindow(double timeout, bool onScreenOnly);
  boost::asio::awaitable<quarn::QuarnSessionAvailability> poll(double timeout, double pollInterval);
  boost::asio::awaitable<void> click();
  boost::asio::awaitable<bool> typeString(const std::string& text);
  boost::asio::awaitable<bool> typeCredentials(std::optional<std::string> username, std::string password,
                                               bool requiresUserIdentifier);
  void postKey(std::uint16_t code, bool down);
  [[nodiscard]] std::shared_ptr<platform::console::Console> console() const { return environment_.resolvedConsole(); }
  /// Sleeps on the environment's clock; false when the task is cancelled.
  boost::asio::awaitable<bool> pauseCompleted(platform::concurrency::ContinuousClock::duration duration);
  /// Waits for the typing turn; false when cancelled first.
  boost::asio::awaitable<bool> acquireTyping();
  void releaseTyping();

  std::shared_ptr<SessionStateMonitor> sessionMonitor_;
  UnlockEnvironment environment_;
  // The actor's strand, held as an executor: operations refer to it while they run.
  platform::concurrency::Executor strand_;

  UnlockRateLimiter attemptsByClient_;
  std::uint32_t powerAssertionID_ = 0;
  bool typing_ = false;
  std::deque<platform::concurrency::OneShot<void>> typingWaiters_;
};

}  // namespace tavrin::bootstrap_shared
