#include "TavrinBootstrapShared/UnlockEnvironment.hpp"

namespace tavrin::bootstrap_shared {

std::shared_ptr<platform::console::Console> UnlockEnvironment::resolvedConsole() const {
  return console ? console : platform::console::sharedConsole();
}

std::shared_ptr<platform::directory::PasswordVerifier> UnlockEnvironment::resolvedPasswordVerifier() const {
  return passwordVerifier ? passwordVerifier : platform::directory::sharedPasswordVerifier();
}

std::shared_ptr<platform::concurrency::SleepClock> UnlockEnvironment::resolvedClock() const {
  return clock ? clock : platform::concurrency::continuousSleepClock();
}

platform::foundation::Date UnlockEnvironment::now() const {
  return currentDate ? currentDate() : platform::foundation::Date::now();
}

boost::asio::awaitable<platform::console::Rect> UnlockEnvironment::displayBounds() const {
  if (displayBoundsProvider) co_return co_await displayBoundsProvider();
  co_return resolvedConsole()->mainDisplayBounds();
}

boost::asio::awaitable<void> UnlockEnvironment::prepare() const {
  if (prepareForCredentialEntry) co_await prepareForCredentialEntry();
}

boost::asio::awaitable<void> UnlockEnvironment::cleanup() const {
  if (cleanupAfterCredentialEntry) co_await cleanupAfterCredentialEntry();
}

void UnlockEnvironment::post(const platform::console::InputEvent& event) const {
  if (postHIDEvent) {
    postHIDEvent(event);
    return;
  }
  resolvedConsole()->postHIDEvent(event);
}

boost::asio::awaitable<void> UnlockEnvironment::pause(platform::concurrency::ContinuousClock::duration duration) const {
  auto sleeper = resolvedClock();
  co_await sleeper->sleepUntil(sleeper->now() + duration);
}

std::optional<std::int32_t> skyLightSessionSwitch(platform::console::Console& console, const std::string& toUser) {
  return console.sessionSwitchToUser(toUser);
}

}  // namespace tavrin::bootstrap_shared
