#include "TavrinBootstrapShared/TavrinHostBootstrapUnlockService.hpp"

#include "platform/concurrency/Actor.hpp"
#include "platform/foundation/Text.hpp"

namespace tavrin::bootstrap_shared {
namespace {

using quarn::QuarnSessionAvailability;
using AttemptResult = TavrinHostBootstrapUnlockAttemptResult;

}  // namespace

const platform::foundation::UUID& TavrinHostBootstrapUnlockService::daemonClientID() {
  static const auto id = *platform::foundation::UUID::parse("6E7A26F8-45EF-462B-8428-7DFB32AD20A7");
  return id;
}

std::string TavrinHostBootstrapUnlockService::trimmingLineBreaks(std::string_view password) {
  return platform::foundation::trimmingLineBreaks(password);
}

std::shared_ptr<TavrinHostBootstrapUnlockService> TavrinHostBootstrapUnlockService::create() {
  return create(UnlockEnvironment());
}

std::shared_ptr<TavrinHostBootstrapUnlockService> TavrinHostBootstrapUnlockService::create(
    UnlockEnvironment environment) {
  return std::shared_ptr<TavrinHostBootstrapUnlockService>(new TavrinHostBootstrapUnlockService(std::move(environment)));
}

TavrinHostBootstrapUnlockService::TavrinHostBootstrapUnlockService(UnlockEnvironment environment)
    : sessionMonitor_(SessionStateMonitor::create(environment.console)),
      unlockManager_(UnlockManager::create(sessionMonitor_, std::move(environment))),
      strand_(platform::concurrency::makeStrand()) {}

boost::asio::awaitable<void> TavrinHostBootstrapUnlockService::startMonitoring(
    SessionStateMonitor::StateChangeHandler onStateChange) {
  auto self = shared_from_this();
  auto body = [self, handler = std::move(onStateChange)]() mutable -> boost::asio::awaitable<void> {
    if (self->hasStartedMonitoring_) co_return;
    self->hasStartedMonitoring_ = true;
    co_await self->sessionMonitor_->start(std::move(handler));
  };
  return platform::concurrency::runOn(strand_, std::move(body));
}

boost::asio::awaitable<void> TavrinHostBootstrapUnlockService::stopMonitoring() {
  auto self = shared_from_this();
  return platform::concurrency::runOn(strand_, [self]() -> boost::asio::awaitable<void> {
    if (!self->hasStartedMonitoring_) co_return;
    self->hasStartedMonitoring_ = false;
    co_await self->sessionMonitor_->stop();
  });
}

boost::asio::awaitable<QuarnSessionAvailability> TavrinHostBootstrapUnlockService::currentState() {
  return sessionMonitor_->detectAndStoreState();
}

boost::asio::awaitable<AttemptResult> TavrinHostBootstrapUnlockService::attemptUnlock(std::optional<std::string> username,
                                                                               std::string password) {
  return attemptUnlock(std::move(username), std::move(password), daemonClientID());
}

boost::asio::awaitable<AttemptResult> TavrinHostBootstrapUnlockService::attemptUnlock(std::optional<std::string> username,
                                                                               std::string password,
                                                                               platform::foundation::UUID clientID) {
  const auto monitor = sessionMonitor_;
  const auto manager = unlockManager_;
  const std::string trimmed = trimmingLineBreaks(password);
  const auto state = co_await monitor->detectAndStoreState();
  if (trimmed.empty()) {
    co_return AttemptResult{false, state, "Unlock password is empty.", true, std::nullopt, std::nullopt};
  }
  if (state == QuarnSessionAvailability::ready) {
    co_return AttemptResult{true, QuarnSessionAvailability::ready, "Host session is already active.", false, std::nullopt,
                     std::nullopt};
  }
  const bool requiresUserIdentifier = state == QuarnSessionAvailability::credentialsAndUserIdentifierRequired;
  const auto outcome = co_await manager->attemptUnlock(std::move(username), trimmed, requiresUserIdentifier, clientID);
  const auto newState = co_await monitor->detectAndStoreState();

  if (const auto& failure = outcome.result.failureValue()) {
    co_return AttemptResult{false, newState, failure->message, outcome.result.canRetry(), outcome.retriesRemaining,
                     outcome.retryAfterSeconds};
  }
  if (newState == QuarnSessionAvailability::ready) {
    co_return AttemptResult{true, QuarnSessionAvailability::ready, "Host session is active.", false,
                     outcome.retriesRemaining, outcome.retryAfterSeconds};
  }
  co_return AttemptResult{false, newState, "Unlock completed but session is " + std::string(quarn::rawValue(newState)) + ".",
                   true, outcome.retriesRemaining, outcome.retryAfterSeconds};
}

}  // namespace tavrin::bootstrap_shared
