#include "TavrinBootstrapShared/TavrinLoginSessionState.hpp"

#include <array>

#include "platform/foundation/Text.hpp"

namespace tavrin::bootstrap_shared {
namespace {

using platform::console::SessionDictionary;

constexpr std::array userNameKeys{"kCGSSessionUserNameKey", "kCGSessionUserNameKey"};
constexpr std::array loginDoneKeys{"kCGSessionLoginDoneKey", "kCGSSessionLoginCompletedKey", "kCGSSessionLoginDoneKey"};
constexpr std::array onConsoleKeys{"kCGSSessionOnConsoleKey", "kCGSessionOnConsoleKey"};
constexpr std::array lockedKeys{"CGSSessionScreenIsLocked", "kCGSSessionScreenIsLocked", "kCGSessionScreenIsLocked"};

template <std::size_t N>
std::optional<bool> firstBool(const SessionDictionary& dictionary, const std::array<const char*, N>& keys) {
  for (const char* key : keys) {
    if (auto value = platform::console::boolValue(dictionary, key)) return value;
  }
  return std::nullopt;
}

template <std::size_t N>
std::optional<std::string> firstString(const SessionDictionary& dictionary, const std::array<const char*, N>& keys) {
  for (const char* key : keys) {
    if (auto value = platform::console::stringValue(dictionary, key)) return value;
  }
  return std::nullopt;
}

}  // namespace

bool TavrinLoginSessionState::isLoginWindowUserName(const std::optional<std::string>& userName) {
  if (!userName) return false;
  const auto name = platform::foundation::lowercased(platform::foundation::trimmingWhitespaceAndNewlines(*userName));
  return name == "loginwindow" || name == "loginwindow.app" || name == "login window";
}

TavrinLoginSessionState::ConsoleUserSession TavrinLoginSessionState::consoleUserSession(
    const SessionDictionary& dictionary) {
  return {firstString(dictionary, userNameKeys), firstBool(dictionary, loginDoneKeys),
          firstBool(dictionary, onConsoleKeys), firstBool(dictionary, lockedKeys)};
}

std::optional<bool> TavrinLoginSessionState::lockedFlag(const SessionDictionary& dictionary) {
  return firstBool(dictionary, lockedKeys);
}

std::optional<std::vector<TavrinLoginSessionState::ConsoleUserSession>> TavrinLoginSessionState::consoleUserSessions(
    platform::console::Console& console) {
  auto dictionaries = console.consoleUsers();
  if (!dictionaries || dictionaries->empty()) return std::nullopt;
  std::vector<ConsoleUserSession> sessions;
  sessions.reserve(dictionaries->size());
  for (const auto& dictionary : *dictionaries) sessions.push_back(consoleUserSession(dictionary));
  return sessions;
}

std::optional<std::string> TavrinLoginSessionState::currentConsoleUser(platform::console::Console& console,
                                                                       bool ignoringRoot) {
  if (auto owner = console.consoleDeviceOwner()) {
    auto name = platform::foundation::trimmingWhitespaceAndNewlines(*owner);
    if (!name.empty() && !(ignoringRoot && name == "root")) return name;
  }
  // Falling back to the process's own user would name root, the daemon's
  // user, as the one to unlock: a caller that ignores root gets no user.
  if (ignoringRoot) return std::nullopt;
  return platform::console::processUserName();
}

bool TavrinLoginSessionState::windowListShowsLoginWindow(platform::console::Console& console, bool onScreenOnly) {
  auto windows = console.windowList(onScreenOnly);
  if (!windows) return false;
  for (const auto& window : *windows) {
    if (!window.ownerName) continue;
    const auto& owner = *window.ownerName;
    const std::int64_t layer = window.layer.value_or(0);
    if ((owner == "loginwindow" || owner == "LoginWindow") && layer >= platform::console::shieldingWindowLevel) {
      return true;
    }
    if (owner == "ScreenSaverEngine" && layer >= platform::console::screenSaverWindowLevel) return true;
  }
  return false;
}

bool TavrinLoginSessionState::isLoginWindowVisible(platform::console::Console& console, bool includeOffscreenWindows) {
  if (windowListShowsLoginWindow(console, true)) return true;
  return includeOffscreenWindows && windowListShowsLoginWindow(console, false);
}

}  // namespace tavrin::bootstrap_shared
