#include "platform/console/InProcessConsole.hpp"

#include "platform/console/detail/UsKeyboard.hpp"
#include "platform/foundation/Error.hpp"

namespace platform::console {
namespace {

// Typed text is bounded like a real text field.
constexpr std::size_t maximumFieldLength = 1024;

SessionDictionary session(const std::string& user, bool loginDone, bool onConsole, std::optional<bool> locked) {
  SessionDictionary dictionary{{sessionKeys::userName, user},
                               {sessionKeys::loginDone, loginDone},
                               {sessionKeys::onConsole, onConsole}};
  if (locked) dictionary[sessionKeys::screenIsLocked] = *locked;
  return dictionary;
}

}  // namespace

InProcessConsole::InProcessConsole() = default;
InProcessConsole::~InProcessConsole() = default;

void InProcessConsole::setAccount(const std::string& userName, const std::string& password) {
  std::lock_guard guard(mutex_);
  userName_ = userName;
  password_ = password;
}

void InProcessConsole::setCondition(ConsoleCondition condition) {
  std::vector<std::string> names;
  {
    std::lock_guard guard(mutex_);
    names = moveTo(condition);
  }
  fire(names);
}

ConsoleCondition InProcessConsole::condition() const {
  std::lock_guard guard(mutex_);
  return condition_;
}

std::vector<std::string> InProcessConsole::moveTo(ConsoleCondition next) {
  const auto previous = condition_;
  if (next == previous) return {};
  condition_ = next;
  resetFields();
  if (next != ConsoleCondition::asleep) awakeCondition_ = next;
  using enum ConsoleCondition;
  std::vector<std::string> names;
  if (previous == asleep || next == asleep) return names;
  if (next == locked) names.push_back(notificationNames::screenIsLocked);
  if (next == ready && previous == locked) names.push_back(notificationNames::screenIsUnlocked);
  if (next == ready && previous == loginWindow) names.push_back(notificationNames::sessionDidLogin);
  if (next == loginWindow) names.push_back(notificationNames::sessionDidLogout);
  return names;
}

void InProcessConsole::resetFields() {
  typedUserName_.clear();
  typedPassword_.clear();
  shiftDown_ = false;
  focus_ = condition_ == ConsoleCondition::loginWindow ? Field::userName : Field::password;
}

void InProcessConsole::fire(const std::vector<std::string>& names) {
  for (const auto& name : names) hub_.deliver(name);
}

void InProcessConsole::setDisplayBounds(Rect bounds) {
  std::lock_guard guard(mutex_);
  displayBounds_ = bounds;
}

void InProcessConsole::setWakeFailure(std::optional<std::string> description) {
  std::lock_guard guard(mutex_);
  wakeFailure_ = std::move(description);
}

void InProcessConsole::setNotificationRegistrationStatus(const std::string& name, std::uint32_t status) {
  std::lock_guard guard(mutex_);
  if (status == 0) registrationFailures_.erase(name);
  else registrationFailures_[name] = status;
}

void InProcessConsole::setSessionSwitch(std::optional<std::int32_t> status, bool unlocks) {
  std::lock_guard guard(mutex_);
  switchStatus_ = status;
  switchUnlocks_ = unlocks;
}

void InProcessConsole::overridePowerState(std::optional<std::int64_t> state) {
  std::lock_guard guard(mutex_);
  powerOverride_ = state;
}
void InProcessConsole::overrideConsoleUsers(std::optional<std::vector<SessionDictionary>> sessions) {
  std::lock_guard guard(mutex_);
  usersOverride_ = std::move(sessions);
}
void InProcessConsole::overrideCurrentSessionDictionary(std::optional<SessionDictionary> dictionary) {
  std::lock_guard guard(mutex_);
  sessionOverride_ = std::move(dictionary);
}
void InProcessConsole::overrideWindowList(std::optional<std::vector<WindowInfo>> windows) {
  std::lock_guard guard(mutex_);
  windowsOverride_ = std::move(windows);
}
void InProcessConsole::overrideConsoleDeviceOwner(std::optional<std::string> owner) {
  std::lock_guard guard(mutex_);
  ownerOverride_ = std::move(owner);
}
void InProcessConsole::clearOverrides() {
  std::lock_guard guard(mutex_);
  powerOverride_.reset();
  usersOverride_.reset();
  sessionOverride_.reset();
  windowsOverride_.reset();
  ownerOverride_.reset();
}

std::vector<InputEvent> InProcessConsole::postedEvents() const {
  std::lock_guard guard(mutex_);
  return posted_;
}
void InProcessConsole::clearPostedEvents() {
  std::lock_guard guard(mutex_);
  posted_.clear();
}
std::vector<std::string> InProcessConsole::sessionSwitchRequests() const {
  std::lock_guard guard(mutex_);
  return switchRequests_;
}
std::size_t InProcessConsole::wakeCount() const {
  std::lock_guard guard(mutex_);
  return wakes_;
}
std::size_t InProcessConsole::heldPowerAssertions() const {
  std::lock_guard guard(mutex_);
  return assertions_.size();
}
std::size_t InProcessConsole::notificationRegistrations() const { return hub_.registrationCount(); }
void InProcessConsole::postNotification(const std::string& name) { hub_.deliver(name); }
bool InProcessConsole::flushNotifications(std::chrono::milliseconds timeout) { return hub_.flush(timeout); }

std::optional<std::int64_t> InProcessConsole::rootPowerState() {
  std::lock_guard guard(mutex_);
  if (powerOverride_) return *powerOverride_;
  return condition_ == ConsoleCondition::asleep ? powerStateAsleep : powerStateOn;
}

std::optional<std::vector<SessionDictionary>> InProcessConsole::consoleUsers() {
  std::lock_guard guard(mutex_);
  if (usersOverride_) return *usersOverride_;
  switch (condition_ == ConsoleCondition::asleep ? awakeCondition_ : condition_) {
    case ConsoleCondition::loginWindow:
      return std::vector{session(std::string(loginWindowUserName), false, true, std::nullopt)};
    case ConsoleCondition::locked: return std::vector{session(userName_, true, true, true)};
    case ConsoleCondition::ready:
    case ConsoleCondition::asleep: return std::vector{session(userName_, true, true, false)};
  }
  return std::nullopt;
}

std::optional<SessionDictionary> InProcessConsole::currentSessionDictionary() {
  std::lock_guard guard(mutex_);
  if (sessionOverride_) return *sessionOverride_;
  return std::nullopt;  // a daemon runs outside every graphical session
}

std::optional<std::vector<WindowInfo>> InProcessConsole::windowList(bool onScreenOnly) {
  std::lock_guard guard(mutex_);
  std::vector<WindowInfo> windows;
  if (windowsOverride_) {
    if (!*windowsOverride_) return std::nullopt;
    windows = **windowsOverride_;
  } else {
    switch (condition_) {
      case ConsoleCondition::loginWindow:
      case ConsoleCondition::locked: windows.push_back({"loginwindow", shieldingWindowLevel, true}); break;
      case ConsoleCondition::ready: windows.push_back({"Finder", 0, true}); break;
      case ConsoleCondition::asleep: windows.push_back({"loginwindow", shieldingWindowLevel, false}); break;
    }
  }
  if (onScreenOnly) std::erase_if(windows, [](const WindowInfo& w) { return !w.onScreen; });
  return windows;
}

std::optional<std::string> InProcessConsole::consoleDeviceOwner() {
  std::lock_guard guard(mutex_);
  if (ownerOverride_) return *ownerOverride_;
  const auto shown = condition_ == ConsoleCondition::asleep ? awakeCondition_ : condition_;
  return shown == ConsoleCondition::loginWindow ? std::string("root") : userName_;
}

NotificationRegistration InProcessConsole::registerNotification(const std::string& name, NotificationHandler handler) {
  {
    std::lock_guard guard(mutex_);
    if (auto it = registrationFailures_.find(name); it != registrationFailures_.end()) return {it->second, 0};
  }
  return hub_.add(name, std::move(handler));
}

void InProcessConsole::cancelNotification(std::int32_t token) { hub_.cancel(token); }

Rect InProcessConsole::mainDisplayBounds() {
  std::lock_guard guard(mutex_);
  return displayBounds_;
}

void InProcessConsole::wakeDisplay() {
  std::vector<std::string> names;
  {
    std::lock_guard guard(mutex_);
    if (wakeFailure_) throw foundation::Error(*wakeFailure_, "platform.console.InProcessConsole", 1,
                                              "platform.console.InProcessConsole");
    ++wakes_;
    if (condition_ == ConsoleCondition::asleep) names = moveTo(awakeCondition_);
  }
  fire(names);
}

PowerAssertionResult InProcessConsole::createPowerAssertion(const std::string&, std::uint32_t, const std::string&) {
  std::lock_guard guard(mutex_);
  const auto id = nextAssertion_++;
  if (nextAssertion_ == 0) nextAssertion_ = 1;
  assertions_.insert(id);
  return {0, id};
}

std::int32_t InProcessConsole::releasePowerAssertion(std::uint32_t assertionID) {
  std::lock_guard guard(mutex_);
  return assertions_.erase(assertionID) ? 0 : powerAssertionNotFound;
}

void InProcessConsole::postHIDEvent(const InputEvent& event) {
  std::vector<std::string> names;
  {
    std::lock_guard guard(mutex_);
    posted_.push_back(event);
    switch (event.kind) {
      case InputEvent::Kind::keyDown: handleKeyDown(event.keyCode, names); break;
      case InputEvent::Kind::keyUp:
        if (event.keyCode == keyCodes::shift) shiftDown_ = false;
        break;
      case InputEvent::Kind::leftMouseDown:
      case InputEvent::Kind::leftMouseUp: break;
    }
  }
  fire(names);
}

void InProcessConsole::handleKeyDown(std::uint16_t code, std::vector<std::string>& fire) {
  if (code == keyCodes::shift) {
    shiftDown_ = true;
    return;
  }
  if (condition_ != ConsoleCondition::loginWindow && condition_ != ConsoleCondition::locked) return;
  if (code == keyCodes::tab) {
    if (condition_ == ConsoleCondition::loginWindow) focus_ = Field::password;
    return;
  }
  if (code == keyCodes::returnKey) {
    const bool userMatches = condition_ == ConsoleCondition::locked || typedUserName_ == userName_;
    const bool accepted = userMatches && !password_.empty() && typedPassword_ == password_;
    if (accepted) {
      fire = moveTo(ConsoleCondition::ready);
    } else {
      resetFields();
    }
    return;
  }
  auto characters = detail::charactersForKeyCode(code);
  if (!characters) return;
  auto& field = focus_ == Field::userName ? typedUserName_ : typedPassword_;
  if (field.size() < maximumFieldLength) field += shiftDown_ ? characters->shifted : characters->plain;
}

std::optional<std::int32_t> InProcessConsole::sessionSwitchToUser(const std::string& userName) {
  std::vector<std::string> names;
  std::optional<std::int32_t> status;
  {
    std::lock_guard guard(mutex_);
    switchRequests_.push_back(userName);
    status = switchStatus_;
    if (status && *status == 0 && userName == userName_) {
      if (switchUnlocks_ && condition_ != ConsoleCondition::asleep) {
        names = moveTo(ConsoleCondition::ready);
      } else if (condition_ == ConsoleCondition::loginWindow) {
        names = moveTo(ConsoleCondition::locked);
      }
    }
  }
  fire(names);
  return status;
}

}  // namespace platform::console
