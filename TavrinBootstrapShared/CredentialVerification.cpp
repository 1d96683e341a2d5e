// The password check of an unlock attempt, raced against a timeout.
#include <atomic>
#include <thread>

#include "TavrinBootstrapShared/UnlockManager.hpp"
#include "TavrinBootstrapShared/detail/SessionLog.hpp"
#include "platform/concurrency/Actor.hpp"
#include "platform/concurrency/Task.hpp"

namespace tavrin::bootstrap_shared {
namespace {

using Result = UnlockManager::CredentialVerificationResult;
using platform::directory::PasswordCheckOutcome;

/// Checks whose thread is still running, timed-out ones included.
std::atomic<int> runningVerifications{0};

std::string durationText(platform::concurrency::ContinuousClock::duration timeout) {
  return detail::decimalText(std::chrono::duration<double>(timeout).count()) + " seconds";
}

}  // namespace

bool UnlockManager::CredentialVerificationRace::resolve(const Result& result) {
  {
    std::lock_guard guard(mutex_);
    if (didResolve_) return false;
    didResolve_ = true;
  }
  continuation_.resume(result);
  return true;
}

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
  // A check that hangs keeps its own thread until it returns; bound how many may.
  if (runningVerifications.fetch_add(1) >= maximumConcurrentVerifications) {
    runningVerifications.fetch_sub(1);
    co_return Result::failedToRun("too many credential verifications in progress");
  }
  platform::concurrency::OneShot<Result> continuation;
  auto race = std::make_shared<CredentialVerificationRace>(continuation);
  auto verifier = environment_.resolvedPasswordVerifier();
  try {
    std::thread([verifier, race, username, password = std::move(password)] {
      auto result = verifyCredentialsWithOpenDirectory(*verifier, username, password);
      race->resolve(result);
      runningVerifications.fetch_sub(1);
    }).detach();
  } catch (const std::system_error& error) {
    runningVerifications.fetch_sub(1);
    co_return Result::failedToRun(error.what());
  }

  auto clock = environment_.resolvedClock();
  auto timer = platform::concurrency::Task<void>::spawn([clock, race, timeout]() -> boost::asio::awaitable<void> {
    try {
      co_await clock->sleepUntil(clock->now() + timeout);
    } catch (const platform::foundation::CancellationError&) {
      co_return;
    }
    race->resolve(Result::timedOut());
  });

  auto result = co_await continuation.wait();
  timer.cancel();
  if (result.kind == Result::Kind::timedOut) {
    detail::logHostError(PLATFORM_CALL_SITE_NAMED("verifyCredentialsViaAuthorization()"), [timeout] {
      return "OpenDirectory credential verification timed out after " + durationText(timeout);
    });
  }
  co_return result;
}

}  // namespace tavrin::bootstrap_shared
