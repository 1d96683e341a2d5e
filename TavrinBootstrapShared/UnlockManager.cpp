#include "TavrinBootstrapShared/UnlockManager.hpp"

#include <cmath>
#include <cstdio>

#include "TavrinBootstrapShared/TavrinLoginSessionState.hpp"
#include "TavrinBootstrapShared/detail/SessionLog.hpp"
#include "platform/concurrency/Actor.hpp"
#include "platform/concurrency/Cancellation.hpp"
#include "platform/foundation/Text.hpp"

namespace tavrin::bootstrap_shared {
namespace {

using quarn::QuarnSessionAvailability;
using detail::decimalText;
using detail::logHost;
using detail::logHostError;
using Code = UnlockManager::Code;
using UnlockResult = UnlockManager::UnlockResult;
using VerificationKind = UnlockManager::CredentialVerificationResult::Kind;

#define ATTEMPT_SITE PLATFORM_CALL_SITE_NAMED("attemptUnlock()")

std::string availabilityName(QuarnSessionAvailability state) { return std::string(quarn::rawValue(state)); }

std::chrono::milliseconds wholeMilliseconds(double seconds) {
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::trunc(seconds * 1000)));
}

/// An upper bound on the checks of a polling loop, in case the wall clock is set back meanwhile.
std::int64_t pollLimit(double timeout, double interval) {
  if (!(interval > 0) || !(timeout > 0)) return 1;
  return static_cast<std::int64_t>(std::ceil(timeout / interval)) + 2;
}

}  // namespace

std::shared_ptr<UnlockManager> UnlockManager::create(std::shared_ptr<SessionStateMonitor> sessionMonitor,
                                                     UnlockEnvironment environment) {
  return std::shared_ptr<UnlockManager>(new UnlockManager(std::move(sessionMonitor), std::move(environment)));
}

UnlockManager::UnlockManager(std::shared_ptr<SessionStateMonitor> sessionMonitor, UnlockEnvironment environment)
    : sessionMonitor_(std::move(sessionMonitor)),
      environment_(std::move(environment)),
      strand_(platform::concurrency::makeStrand()) {}

boost::asio::awaitable<UnlockManager::AttemptOutcome> UnlockManager::attemptUnlock(
    std::optional<std::string> username, std::string password, bool requiresUserIdentifier,
    platform::foundation::UUID clientID) {
  auto self = shared_from_this();
  auto body = [self, username = std::move(username), password = std::move(password), requiresUserIdentifier,
               clientID]() mutable -> boost::asio::awaitable<AttemptOutcome> {
    co_return co_await self->attempt(std::move(username), std::move(password), requiresUserIdentifier, clientID);
  };
  return platform::concurrency::runOn(strand_, std::move(body));
}

boost::asio::awaitable<UnlockManager::AttemptOutcome> UnlockManager::attempt(std::optional<std::string> username,
                                                                             std::string password,
                                                                             bool requiresUserIdentifier,
                                                                             platform::foundation::UUID clientID) {
  // 1. The rate limit.
  const auto check = attemptsByClient_.checkRateLimit(clientID, environment_.now());
  if (check.limited) {
    co_return AttemptOutcome{UnlockResult::failure(Code::rateLimited, "Too many attempts. Try again later."), 0,
                             check.retryAfterSeconds};
  }
  const int retriesBefore = check.retriesRemaining;

  // 2-4. A fresh detection.
  const auto state = co_await sessionMonitor_->detectAndStoreState();
  if (state == QuarnSessionAvailability::ready) {
    logHost(ATTEMPT_SITE, [] { return "Skipping unlock attempt because host session is already active"; });
    co_return AttemptOutcome{UnlockResult::failure(Code::notReady, "Host session is already unlocked."),
                             retriesBefore, std::nullopt};
  }
  const bool needsUser = state == QuarnSessionAvailability::credentialsAndUserIdentifierRequired;
  if (requiresUserIdentifier != needsUser) {
    logHost(ATTEMPT_SITE, [&] {
      return std::string("Unlock request username requirement mismatch (request: ") +
             detail::booleanText(requiresUserIdentifier) + ", detected: " + detail::booleanText(needsUser) +
             "); using detected state";
    });
  }

  // 5. Count the attempt; a simultaneous attempt of the client may have taken the last slot.
  const auto now = environment_.now();
  const auto recheck = attemptsByClient_.checkRateLimit(clientID, now);
  if (recheck.limited) {
    co_return AttemptOutcome{UnlockResult::failure(Code::rateLimited, "Too many attempts. Try again later."), 0,
                             recheck.retryAfterSeconds};
  }
  attemptsByClient_.recordAttempt(clientID, now);
  const int retries = attemptsByClient_.retriesRemaining(clientID, now);
  auto fail = [retries](Code code, const char* message) {
    return AttemptOutcome{UnlockResult::failure(code, message), retries, std::nullopt};
  };

  // 6. The user.
  std::string user;
  if (needsUser) {
    user = username ? platform::foundation::trimmingWhitespaceAndNewlines(*username) : std::string();
    if (user.empty()) co_return fail(Code::invalidCredentials, "Username is required for login");
  } else {
    auto consoleUser = TavrinLoginSessionState::currentConsoleUser(*console(), true);
    if (!consoleUser) {
      logHostError(ATTEMPT_SITE, [] { return "No console user found"; });
      co_return fail(Code::notAuthorized, "No user session to unlock");
    }
    user = std::move(*consoleUser);
  }
  logHost(ATTEMPT_SITE, [] { return "Attempting unlock for resolved local user"; });

  // 8. The password.
  const auto verification = co_await verify(user, password, verificationTimeout);
  switch (verification.kind) {
    case VerificationKind::invalid:
      logHost(ATTEMPT_SITE, [] { return "Password verification failed for resolved local user"; });
      co_return fail(Code::invalidCredentials, "Incorrect password");
    case VerificationKind::timedOut:
      logHostError(ATTEMPT_SITE, [] { return "Password verification timed out for resolved local user"; });
      co_return fail(Code::timeout, "Credential verification timed out. Try again.");
    case VerificationKind::failedToRun:
      logHostError(ATTEMPT_SITE, [&] { return "Password verification failed to run: " + verification.description; });
      co_return fail(Code::internalError, "Unable to verify credentials on the host.");
    case VerificationKind::valid:
      logHost(ATTEMPT_SITE, [] { return "Password verified successfully for resolved local user"; });
      break;
  }

  // 9-12. Wake the display and wait for the lock UI.
  co_await environment_.prepare();
  wakeDisplayNonBlocking();
  const bool woke = co_await pauseCompleted(wakePause);
  if (!woke) {
    finishCredentialEntry();
    co_return fail(Code::internalError, "Unlock was cancelled.");
  }
  const bool loginWindowReady = co_await waitForLoginWindow(firstLoginWindowWaitSeconds, false);
  if (!loginWindowReady) {
    logHost(ATTEMPT_SITE, [] { return "Login window not detected after wake; continuing with non-HID unlock checks"; });
  }

  // 13. The session switch.
  bool sessionActive = false;
  logHost(PLATFORM_CALL_SITE_NAMED("trySkyLightUnlock()"), [] { return "Trying SkyLight session switch..."; });
  const auto switchStatus = skyLightSessionSwitch(*console(), user);
  if (!switchStatus) {
    logHost(PLATFORM_CALL_SITE_NAMED("trySkyLightUnlock()"), [] { return "SLSSessionSwitchToUser not available"; });
  } else {
    const auto status = *switchStatus;
    logHost(PLATFORM_CALL_SITE_NAMED("trySkyLightUnlock()"),
            [status] { return "SLSSessionSwitchToUser result: " + std::to_string(status); });
    if (status == 0) {
      const bool settled = co_await pauseCompleted(sessionSwitchPause);
      if (!settled) {
        finishCredentialEntry();
        co_return fail(Code::internalError, "Unlock was cancelled.");
      }
      const auto refreshed = co_await sessionMonitor_->refreshState(true);
      sessionActive = refreshed == QuarnSessionAvailability::ready;
    }
  }

  if (!sessionActive) {
    // 14. Type only into a lock UI that is on screen now.
    const auto current = co_await sessionMonitor_->detectAndStoreState();
    if (current == QuarnSessionAvailability::ready) {
      logHost(ATTEMPT_SITE, [] { return "Skipping HID unlock because host session became active"; });
    } else {
      bool lockUIShown = loginWindowReady && TavrinLoginSessionState::windowListShowsLoginWindow(*console(), true);
      if (!lockUIShown) lockUIShown = co_await waitForLoginWindow(secondLoginWindowWaitSeconds, true);
      if (!lockUIShown) {
        logHostError(ATTEMPT_SITE, [] { return "Skipping HID unlock because lock UI is not visible"; });
        finishCredentialEntry();
        co_return fail(Code::timeout, "Lock screen is not ready for credential entry. Try again.");
      }

      // 15. Typing.
      if (!canType(password) || (needsUser && !canType(user))) {
        logHostError(ATTEMPT_SITE,
                     [] { return "Skipping HID unlock because the credentials hold characters that cannot be typed"; });
        finishCredentialEntry();
        co_return fail(Code::notSupported, untypableCredentialsMessage);
      }
      logHost(ATTEMPT_SITE, [] { return "Typing credentials via HID..."; });
      std::optional<std::string> typedUser;
      if (needsUser) typedUser = user;
      const bool typed = co_await typeCredentials(std::move(typedUser), password, needsUser);
      if (!typed) {
        const bool cancelled = co_await platform::concurrency::isCancelled();
        finishCredentialEntry();
        if (cancelled) co_return fail(Code::internalError, "Unlock was cancelled.");
        logHost(ATTEMPT_SITE, [] { return "Unlock methods did not activate session"; });
        co_return fail(Code::timeout, "Unable to reach lock screen for credential entry. Try again.");
      }
    }
  }

  // 16. Completion.
  const auto finalState = co_await poll(completionPollingTimeoutSeconds, completionPollingIntervalSeconds);
  finishCredentialEntry();
  if (finalState == QuarnSessionAvailability::ready) {
    logHost(ATTEMPT_SITE, [] { return "Unlock successful!"; });
    co_return AttemptOutcome{UnlockResult::success(), retries, std::nullopt};
  }
  logHost(ATTEMPT_SITE,
          [finalState] { return "Password correct but session still locked (state: " + availabilityName(finalState) + ")"; });
  co_return fail(Code::invalidCredentials, "Password verified but unlock failed. Try again.");
}

void UnlockManager::finishCredentialEntry() {
  auto self = shared_from_this();
  platform::concurrency::spawnDetached(strand_, [self]() -> boost::asio::awaitable<void> {
    co_await self->environment_.cleanup();
    self->releaseAssertion();
  });
}

boost::asio::awaitable<void> UnlockManager::wakeDisplay() {
  auto self = shared_from_this();
  return platform::concurrency::runOn(strand_, [self]() -> boost::asio::awaitable<void> {
    self->wakeDisplayNonBlocking();
    co_return;
  });
}

void UnlockManager::wakeDisplayNonBlocking() {
  auto target = console();
  try {
    target->wakeDisplay();
  } catch (const std::exception& error) {
    logHostError(PLATFORM_CALL_SITE_NAMED("wakeDisplayNonBlocking()"), error,
                 "Failed to wake display with caffeinate: ");
  }
  if (powerAssertionID_ != 0) return;
  const auto assertion = target->createPowerAssertion(powerAssertionType, powerAssertionLevel, powerAssertionName);
  if (assertion.status == 0) {
    powerAssertionID_ = assertion.assertionID;
    logHost(PLATFORM_CALL_SITE_NAMED("wakeDisplayNonBlocking()"), [] { return "Created power assertion for unlock"; });
  }
}

boost::asio::awaitable<void> UnlockManager::releaseDisplayAssertion() {
  auto self = shared_from_this();
  return platform::concurrency::runOn(strand_, [self]() -> boost::asio::awaitable<void> {
    self->releaseAssertion();
    co_return;
  });
}

void UnlockManager::releaseAssertion() {
  if (powerAssertionID_ == 0) return;
  (void)console()->releasePowerAssertion(powerAssertionID_);
  powerAssertionID_ = 0;
  logHost(PLATFORM_CALL_SITE_NAMED("releaseDisplayAssertion()"), [] { return "Released power assertion"; });
}

bool UnlockManager::isLoginWindowVisible() {
  auto target = console();
  if (TavrinLoginSessionState::windowListShowsLoginWindow(*target, true)) return true;
  if (TavrinLoginSessionState::isLoginWindowVisible(*target, true)) {
    logHost(PLATFORM_CALL_SITE_NAMED("isLoginWindowVisible()"),
            [] { return "Login window detected in off-screen window list"; });
    return true;
  }
  return false;
}

boost::asio::awaitable<bool> UnlockManager::waitForLoginWindowReady(double timeout, bool onScreenOnly) {
  auto self = shared_from_this();
  return platform::concurrency::runOn(strand_, [self, timeout, onScreenOnly]() -> boost::asio::awaitable<bool> {
    co_return co_await self->waitForLoginWindow(timeout, onScreenOnly);
  });
}

boost::asio::awaitable<bool> UnlockManager::waitForLoginWindow(double timeout, bool onScreenOnly) {
  const auto site = PLATFORM_CALL_SITE_NAMED("waitForLoginWindowReady()");
  const auto deadline = environment_.now().addingTimeInterval(timeout);
  const auto limit = pollLimit(timeout, std::chrono::duration<double>(loginWindowCheckInterval).count());
  std::int64_t polls = 0;
  logHost(site, [timeout] { return "Waiting for loginwindow to render (timeout: " + decimalText(timeout) + "s)"; });
  while (environment_.now() < deadline && polls < limit) {
    ++polls;
    const bool visible =
        onScreenOnly ? TavrinLoginSessionState::windowListShowsLoginWindow(*console(), true) : isLoginWindowVisible();
    if (visible) {
      logHost(site, [polls] { return "Login window ready after " + std::to_string(polls) + " polls"; });
      co_return true;
    }
    const bool paused = co_await pauseCompleted(loginWindowCheckInterval);
    if (!paused) co_return false;
  }
  logHostError(site, [&] {
    return "Login window not detected after " + decimalText(timeout) + "s (" + std::to_string(polls) + " polls)";
  });
  co_return false;
}

boost::asio::awaitable<QuarnSessionAvailability> UnlockManager::pollForUnlockCompletion(double timeout,
                                                                                       double pollInterval) {
  auto self = shared_from_this();
  return platform::concurrency::runOn(
      strand_, [self, timeout, pollInterval]() -> boost::asio::awaitable<QuarnSessionAvailability> {
        co_return co_await self->poll(timeout, pollInterval);
      });
}

boost::asio::awaitable<QuarnSessionAvailability> UnlockManager::poll(double timeout, double pollInterval) {
  const auto site = PLATFORM_CALL_SITE_NAMED("pollForUnlockCompletion()");
  const auto start = environment_.now();
  auto last = co_await sessionMonitor_->detectAndStoreState();
  const auto limit = pollLimit(timeout, pollInterval);
  std::int64_t polls = 0;
  logHost(site, [&] {
    return "Starting unlock polling (timeout: " + decimalText(timeout) + "s, interval: " + decimalText(pollInterval) +
           "s)";
  });
  while (environment_.now().timeIntervalSince(start) < timeout && polls < limit) {
    const bool paused = co_await pauseCompleted(wholeMilliseconds(pollInterval));
    if (!paused) co_return last;
    ++polls;
    const auto state = co_await sessionMonitor_->detectAndStoreState();
    if (state == QuarnSessionAvailability::ready) {
      const double elapsed = environment_.now().timeIntervalSince(start);
      logHost(site, [elapsed, polls] {
        char seconds[64];
        std::snprintf(seconds, sizeof seconds, "%.2f", elapsed);
        return std::string("Unlock detected after ") + seconds + "s (" + std::to_string(polls) + " polls)";
      });
      co_return QuarnSessionAvailability::ready;
    }
    if (state != last) {
      logHost(site, [&] { return "State changed during unlock polling: " + availabilityName(last) + " -> " + availabilityName(state); });
      last = state;
    }
  }
  logHost(site, [&] {
    return "Unlock polling timed out after " + decimalText(timeout) + "s (" + std::to_string(polls) +
           " polls), final state: " + availabilityName(last);
  });
  co_return last;
}

boost::asio::awaitable<bool> UnlockManager::pauseCompleted(platform::concurrency::ContinuousClock::duration duration) {
  try {
    co_await environment_.pause(duration);
  } catch (const platform::foundation::CancellationError&) {
    co_return false;
  }
  co_return true;
}

}  // namespace tavrin::bootstrap_shared
