// The decision tree that turns the console's readings into one availability.
#include <algorithm>
#include <string>
#include <vector>

#include "TavrinBootstrapShared/SessionStateMonitor.hpp"
#include "TavrinBootstrapShared/TavrinLoginSessionState.hpp"
#include "TavrinBootstrapShared/detail/SessionLog.hpp"

namespace tavrin::bootstrap_shared {
namespace {

using quarn::QuarnSessionAvailability;
using Session = TavrinLoginSessionState::ConsoleUserSession;
using detail::logHost;

#define DETECTION_SITE PLATFORM_CALL_SITE_NAMED("detectCurrentState()")

std::string flagText(const std::optional<bool>& flag) {
  if (!flag) return "nil";
  return *flag ? "true" : "false";
}

std::string sessionsText(const std::vector<Session>& sessions) {
  std::string text = "Console sessions: [";
  for (std::size_t index = 0; index < sessions.size(); ++index) {
    const auto& session = sessions[index];
    if (index > 0) text += ", ";
    text += "(#" + std::to_string(index) + " user=" + session.userName.value_or("nil") +
            " loginDone=" + flagText(session.loginDone) + " onConsole=" + flagText(session.onConsole) +
            " locked=" + flagText(session.locked) + ")";
  }
  text += "]";
  return text;
}

std::string keysText(const platform::console::SessionDictionary& dictionary) {
  std::vector<std::string> keys;
  for (const auto& entry : dictionary) keys.push_back(entry.first);
  std::sort(keys.begin(), keys.end());
  std::string text = "[";
  for (std::size_t index = 0; index < keys.size(); ++index) {
    if (index > 0) text += ", ";
    text += "\"" + keys[index] + "\"";
  }
  text += "]";
  return text;
}

/// Step 3: the console sessions; no value means "go on to the session dictionary".
std::optional<QuarnSessionAvailability> decideFromSessions(platform::console::Console& console,
                                                           const std::vector<Session>& sessions,
                                                           bool loginWindowVisible) {
  logHost(DETECTION_SITE, [&] { return sessionsText(sessions); });
  std::vector<const Session*> loginWindowSessions;
  std::vector<const Session*> userSessions;
  for (const auto& session : sessions) {
    if (TavrinLoginSessionState::isLoginWindowUserName(session.userName)) {
      loginWindowSessions.push_back(&session);
    } else if (session.userName && !session.userName->empty()) {
      userSessions.push_back(&session);
    }
  }
  const bool anyLocked = std::any_of(sessions.begin(), sessions.end(), [](const Session& s) { return s.locked == true; });
  const bool loginIncomplete =
      std::any_of(sessions.begin(), sessions.end(), [](const Session& s) { return s.loginDone == false; });
  const bool loginWindowPresent = loginWindowVisible || !loginWindowSessions.empty();

  const bool userOffConsole =
      std::any_of(userSessions.begin(), userSessions.end(), [](const Session* s) { return s->onConsole == false; });
  if (userOffConsole) {
    if (loginWindowPresent || anyLocked) return QuarnSessionAvailability::credentialsRequired;
    if (SessionStateMonitor::isLockDetected(console)) {
      logHost(DETECTION_SITE,
              [] { return "User session not on console and lock detected - treating as screenLocked"; });
      return QuarnSessionAvailability::credentialsRequired;
    }
    logHost(DETECTION_SITE, [] {
      return "User session not on console but no lock detected - treating as active (headless console session)";
    });
    return QuarnSessionAvailability::ready;
  }
  if (loginWindowPresent) {
    return userSessions.empty() ? QuarnSessionAvailability::credentialsAndUserIdentifierRequired
                                : QuarnSessionAvailability::credentialsRequired;
  }
  if (!userSessions.empty()) {
    return anyLocked ? QuarnSessionAvailability::credentialsRequired : QuarnSessionAvailability::ready;
  }
  if (loginIncomplete) return QuarnSessionAvailability::credentialsAndUserIdentifierRequired;
  if (anyLocked) return QuarnSessionAvailability::credentialsRequired;
  return std::nullopt;
}

/// Step 4: the current session's dictionary; no value means "go on to the console owner".
std::optional<QuarnSessionAvailability> decideFromSessionDictionary(platform::console::Console& console,
                                                                    bool loginWindowVisible) {
  auto dictionary = console.currentSessionDictionary();
  if (!dictionary) return std::nullopt;
  logHost(DETECTION_SITE, [&] { return "CGSession keys: " + keysText(*dictionary); });

  const bool loginCompleted = platform::console::boolValue(*dictionary, "kCGSessionLoginDoneKey").value_or(false);
  const bool onConsole = platform::console::boolValue(*dictionary, "kCGSSessionOnConsoleKey").value_or(false);
  const auto user = platform::console::stringValue(*dictionary, "kCGSSessionUserNameKey");
  const bool locked =
      TavrinLoginSessionState::lockedFlag(*dictionary).value_or(false) || SessionStateMonitor::isLockDetected(console);

  logHost(DETECTION_SITE, [&] {
    return std::string("Session: loginCompleted=") + detail::booleanText(loginCompleted) +
           ", onConsole=" + detail::booleanText(onConsole) + ", user=" + user.value_or("nil") +
           ", locked=" + detail::booleanText(locked);
  });

  if (user && !user->empty()) {
    if (locked) return QuarnSessionAvailability::credentialsRequired;
    if (!onConsole) {
      logHost(DETECTION_SITE, [] {
        return "User session not on console but not locked - treating as active (headless console session)";
      });
      return QuarnSessionAvailability::ready;
    }
    if (!loginCompleted) {
      logHost(DETECTION_SITE,
              [&] { return "loginCompleted=false but user '" + *user + "' exists - treating as headless session"; });
    }
    return QuarnSessionAvailability::ready;
  }
  if (loginWindowVisible) {
    return loginCompleted ? QuarnSessionAvailability::credentialsRequired
                          : QuarnSessionAvailability::credentialsAndUserIdentifierRequired;
  }
  if (loginCompleted) return locked ? QuarnSessionAvailability::credentialsRequired : QuarnSessionAvailability::ready;
  return QuarnSessionAvailability::credentialsAndUserIdentifierRequired;
}

/// Step 5: who owns the console device.
QuarnSessionAvailability decideFromConsoleOwner(platform::console::Console& console) {
  const auto name = TavrinLoginSessionState::currentConsoleUser(console, false);
  if (!name || name->empty()) return QuarnSessionAvailability::credentialsAndUserIdentifierRequired;
  if (TavrinLoginSessionState::isLoginWindowUserName(name)) {
    return QuarnSessionAvailability::credentialsAndUserIdentifierRequired;
  }
  if (SessionStateMonitor::isLockDetected(console)) {
    logHost(DETECTION_SITE, [&] {
      return "No CGSession dict but console user '" + *name + "' exists and lock detected - assuming screenLocked";
    });
    return QuarnSessionAvailability::credentialsRequired;
  }
  logHost(DETECTION_SITE, [&] {
    return "No CGSession dict but console user '" + *name +
           "' exists without lock - assuming active (headless console session)";
  });
  return QuarnSessionAvailability::ready;
}

}  // namespace

bool SessionStateMonitor::isLockDetected(platform::console::Console& console) {
  if (TavrinLoginSessionState::windowListShowsLoginWindow(console, true)) return true;
  if (auto sessions = TavrinLoginSessionState::consoleUserSessions(console)) {
    for (const auto& session : *sessions) {
      if (session.locked == true) return true;
    }
    for (const auto& session : *sessions) {
      if (TavrinLoginSessionState::isLoginWindowUserName(session.userName)) return true;
    }
  }
  if (auto dictionary = console.currentSessionDictionary()) {
    return TavrinLoginSessionState::lockedFlag(*dictionary).value_or(false);
  }
  return false;
}

QuarnSessionAvailability SessionStateMonitor::detectCurrentState(platform::console::Console& console) {
  if (console.rootPowerState() == platform::console::powerStateAsleep) return QuarnSessionAvailability::unavailable;

  const bool loginWindowVisible = TavrinLoginSessionState::windowListShowsLoginWindow(console, true);
  if (loginWindowVisible) logHost(DETECTION_SITE, [] { return "Login window visible (lock/login screen detected)"; });

  if (auto sessions = TavrinLoginSessionState::consoleUserSessions(console)) {
    if (auto state = decideFromSessions(console, *sessions, loginWindowVisible)) return *state;
  }
  if (auto state = decideFromSessionDictionary(console, loginWindowVisible)) return *state;
  return decideFromConsoleOwner(console);
}

}  // namespace tavrin::bootstrap_shared
