#include "TavrinBootstrapShared/SessionStateMonitor.hpp"

#include "TavrinBootstrapShared/detail/SessionLog.hpp"
#include "platform/concurrency/Actor.hpp"

namespace tavrin::bootstrap_shared {
namespace {

using quarn::QuarnSessionAvailability;
using detail::logHost;
using detail::logHostError;
namespace names = platform::console::notificationNames;

std::string caseName(QuarnSessionAvailability state) { return std::string(quarn::rawValue(state)); }

}  // namespace

const std::vector<std::string>& SessionStateMonitor::notificationNames() {
  static const std::vector<std::string> list{names::screenIsLocked,   names::screenIsUnlocked,
                                             names::sessionDidLogin,  names::sessionDidLogout,
                                             names::screensaverDidStop, names::screensaverDidStart};
  return list;
}

std::shared_ptr<SessionStateMonitor> SessionStateMonitor::create() { return create(nullptr); }

std::shared_ptr<SessionStateMonitor> SessionStateMonitor::create(std::shared_ptr<platform::console::Console> console) {
  return std::shared_ptr<SessionStateMonitor>(new SessionStateMonitor(std::move(console)));
}

SessionStateMonitor::SessionStateMonitor(std::shared_ptr<platform::console::Console> console)
    : console_(std::move(console)), strand_(platform::concurrency::makeStrand()) {}

SessionStateMonitor::~SessionStateMonitor() {
  // The handlers hold the monitor weakly and would do nothing; release them.
  for (const auto& registration : notifyTokens_) registration.console->cancelNotification(registration.token);
}

std::shared_ptr<platform::console::Console> SessionStateMonitor::console() const {
  return console_ ? console_ : platform::console::sharedConsole();
}

boost::asio::awaitable<QuarnSessionAvailability> SessionStateMonitor::currentState() {
  auto self = shared_from_this();
  return platform::concurrency::runOn(strand_, [self]() -> boost::asio::awaitable<QuarnSessionAvailability> {
    co_return self->currentState_;
  });
}

boost::asio::awaitable<bool> SessionStateMonitor::isMonitoring() {
  auto self = shared_from_this();
  return platform::concurrency::runOn(strand_, [self]() -> boost::asio::awaitable<bool> {
    co_return self->isMonitoring_;
  });
}

boost::asio::awaitable<void> SessionStateMonitor::start(StateChangeHandler onStateChange) {
  auto self = shared_from_this();
  auto body = [self, handler = std::move(onStateChange)]() mutable -> boost::asio::awaitable<void> {
    if (self->isMonitoring_) co_return;
    self->isMonitoring_ = true;
    self->onStateChange_ = std::move(handler);
    const auto detected = detectCurrentState(*self->console());
    if (detected != self->currentState_) {
      self->currentState_ = detected;
      if (self->onStateChange_) self->onStateChange_(detected);
    }
    self->registerNotifications();
    const auto state = self->currentState_;
    logHost(PLATFORM_CALL_SITE_NAMED("start()"),
            [state] { return "SessionStateMonitor started, initial state: " + caseName(state); });
    co_return;
  };
  return platform::concurrency::runOn(strand_, std::move(body));
}

boost::asio::awaitable<void> SessionStateMonitor::stop() {
  auto self = shared_from_this();
  return platform::concurrency::runOn(strand_, [self]() -> boost::asio::awaitable<void> {
    if (!self->isMonitoring_) co_return;
    self->isMonitoring_ = false;
    self->onStateChange_ = nullptr;
    auto registrations = std::move(self->notifyTokens_);
    self->notifyTokens_.clear();
    for (const auto& registration : registrations) registration.console->cancelNotification(registration.token);
    logHost(PLATFORM_CALL_SITE_NAMED("stop()"), [] { return "SessionStateMonitor stopped"; });
    co_return;
  });
}

boost::asio::awaitable<QuarnSessionAvailability> SessionStateMonitor::refreshState(bool notify) {
  auto self = shared_from_this();
  return platform::concurrency::runOn(strand_, [self, notify]() -> boost::asio::awaitable<QuarnSessionAvailability> {
    const auto detected = detectCurrentState(*self->console());
    if (detected == self->currentState_) co_return detected;
    self->currentState_ = detected;
    if (notify && self->onStateChange_) self->onStateChange_(detected);
    co_return self->currentState_;
  });
}

boost::asio::awaitable<QuarnSessionAvailability> SessionStateMonitor::detectAndStoreState() {
  auto self = shared_from_this();
  return platform::concurrency::runOn(strand_, [self]() -> boost::asio::awaitable<QuarnSessionAvailability> {
    co_return self->detectAndStore();
  });
}

QuarnSessionAvailability SessionStateMonitor::detectAndStore() {
  const auto detected = detectCurrentState(*console());
  currentState_ = detected;
  return detected;
}

void SessionStateMonitor::registerNotifications() {
  std::weak_ptr<SessionStateMonitor> weak = weak_from_this();
  auto strand = strand_;
  platform::console::NotificationHandler handler = [weak, strand](std::int32_t) {
    auto monitor = weak.lock();
    if (!monitor) return;
    platform::concurrency::spawnDetached(strand, [weak]() -> boost::asio::awaitable<void> {
      // A delivery that was already under way when monitoring stopped does nothing.
      if (auto self = weak.lock(); self && self->isMonitoring_) self->handleStateChange();
      co_return;
    });
  };
  for (const auto& name : notificationNames()) registerNotification(name, handler);
}

void SessionStateMonitor::registerNotification(const std::string& name,
                                               platform::console::NotificationHandler handler) {
  auto target = console();
  const auto registration = target->registerNotification(name, std::move(handler));
  if (registration.status != 0) {
    const auto status = registration.status;
    logHostError(PLATFORM_CALL_SITE_NAMED("registerNotification()"), [&] {
      return "Failed to register notification: " + name + ", status: " + std::to_string(status);
    });
    return;
  }
  notifyTokens_.push_back({std::move(target), registration.token});
}

void SessionStateMonitor::handleStateChange() {
  const auto detected = detectCurrentState(*console());
  if (detected == currentState_) return;
  const auto previous = currentState_;
  currentState_ = detected;
  logHost(PLATFORM_CALL_SITE_NAMED("handleStateChange()"), [&] {
    return "Session state changed: " + caseName(previous) + " -> " + caseName(detected);
  });
  if (onStateChange_) onStateChange_(detected);
}

}  // namespace tavrin::bootstrap_shared
