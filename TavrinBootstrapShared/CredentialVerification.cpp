// The password check of an unlock attempt: a blocking call in the password
// checks' lane of the blocking-work pool, raced against a timeout.
#include <atomic>
#include <optional>

#include "TavrinBootstrapShared/UnlockManager.hpp"
#include "TavrinBootstrapShared/detail/SessionLog.hpp"
#include "platform/concurrency/Actor.hpp"
#include "platform/concurrency/BlockingWork.hpp"
#include "platform/concurrency/DeadlineRace.hpp"
#include "platform/concurrency/Task.hpp"

namespace tavrin::bootstrap_shared {
namespace {

using Result = UnlockManager::CredentialVerificationResult;
using platform::directory::PasswordCheckOutcome;

/// Checks submitted and not yet returned, timed-out ones included.
std::atomic<int> runningVerifications{0};

/// Checks that fail slowly (the directory's failure delay) would otherwise
/// hold every thread of the pool; at most this many run at once, and the
/// rest of the checks in progress wait in the lane without a thread.
platform::concurrency::BlockingWorkLane& passwordCheckLane() {
  static auto* lane = new platform::concurrency::BlockingWorkLane(UnlockManager::maximumRunningPasswordChecks);
  return *lane;
}

/// The deadline's error inside the race; it becomes the timedOut result.
struct VerificationTimedOut {};

std::string durationText(platform::concurrency::ContinuousClock::duration timeout) {
  return detail::decimalText(std::chrono::duration<double>(timeout).count()) + " seconds";
}

}  // namespace

int UnlockManager::verificationsInProgress() { return runningVerifications.load(); }

Result UnlockManager::verifyCredentialsWithOpenDirectory(platform::directory::PasswordVerifier& verifier,
                                                         const std::string& username, const std::string& password) {
  const auto check = verifier.verifyPassword(username, password);
  switch (check.outcome) {
    case PasswordCheckOutcome::valid: return Result::valid();
    case PasswordCheckOutcome::userNotFound: return Result::invalid();
    case PasswordCheckOutcome::refused: break;
  }
  const auto site = PLATFORM_CALL_SITE_NAMED("verifyCredentialsWithOpenDirectory()");
  if (check.error) {
    detail::logHostError(site, *check.error, "OpenDirectory credential verification failed: ");
  } else {
    detail::logHostError(site, [] { return "OpenDirectory credential verification failed: "; });
  }
  return Result::invalid();
}

boost::asio::awaitable<Result> UnlockManager::verifyCredentialsViaAuthorization(
    std::string username, std::string password, platform::concurrency::ContinuousClock::duration timeout) {
  auto self = shared_from_this();
  auto body = [self, username = std::move(username), password = std::move(password),
               timeout]() mutable -> boost::asio::awaitable<Result> {
    co_return co_await self->verify(std::move(username), std::move(password), timeout);
  };
  return platform::concurrency::runOn(strand_, std::move(body));
}

boost::asio::awaitable<Result> UnlockManager::verify(std::string username, std::string password,
                                                     platform::concurrency::ContinuousClock::duration timeout) {
  // A check that hangs keeps its pool thread until it returns; bound how many may.
  if (runningVerifications.fetch_add(1) >= maximumConcurrentVerifications) {
    runningVerifications.fetch_sub(1);
    co_return Result::failedToRun("too many credential verifications in progress");
  }
  auto verifier = environment_.resolvedPasswordVerifier();
  auto check = [verifier, username, password = std::move(password)] {
    struct Finished {
      ~Finished() { runningVerifications.fetch_sub(1); }
    } finished;
    return verifyCredentialsWithOpenDirectory(*verifier, username, password);
  };

  // The check is submitted whatever happens to the race, so its count is
  // always given back; the race runs in a task of its own, so a cancelled
  // attempt still waits for the check's answer or the timeout.
  auto checking =
      platform::concurrency::Task<Result>::spawn([check = std::move(check)] { return passwordCheckLane().run(check); });
  auto clock = environment_.resolvedClock();
  auto race = [clock, timeout, checking]() -> boost::asio::awaitable<Result> {
    platform::concurrency::DeadlineRaceOptions options;
    options.clock = clock;
    options.timeoutError = [] { return std::make_exception_ptr(VerificationTimedOut()); };
    auto answer = [checking] { return checking.value(); };
    try {
      co_return co_await platform::concurrency::raceDeadline(clock->now() + timeout, std::move(answer),
                                                             std::move(options));
    } catch (const VerificationTimedOut&) {
      co_return Result::timedOut();
    }
  };
  auto result = co_await platform::concurrency::Task<Result>::spawn(std::move(race)).value();
  if (result.kind == Result::Kind::timedOut) {
    detail::logHostError(PLATFORM_CALL_SITE_NAMED("verifyCredentialsViaAuthorization()"), [timeout] {
      return "OpenDirectory credential verification timed out after " + durationText(timeout);
    });
  }
  co_return result;
}

}  // namespace tavrin::bootstrap_shared
