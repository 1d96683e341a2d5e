// Probes of the console's condition before anyone has logged in: the console
// users' sessions, who owns the console device, and whether the login window
// (or the screen saver) is on screen. Each probe reads the console afresh;
// nothing is cached. SessionStateMonitor::detectCurrentState() turns their
// readings into one session availability.
//
//   auto sessions = TavrinLoginSessionState::consoleUserSessions(console);
//   auto user = TavrinLoginSessionState::currentConsoleUser(console, true);
//
// Every probe blocks while it asks the console, never throws, and may run on
// any thread; a missing or wrongly typed value reads as absent.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/console/Console.hpp"

namespace tavrin::bootstrap_shared {

struct TavrinLoginSessionState {
  /// One console session as the console lists it. A field is absent when
  /// none of its keys holds a value of its type; absent differs from false.
  struct ConsoleUserSession {
    std::optional<std::string> userName;
    std::optional<bool> loginDone;
    std::optional<bool> onConsole;
    std::optional<bool> locked;
    friend bool operator==(const ConsoleUserSession&, const ConsoleUserSession&) = default;
  };

  /// True when the name, trimmed and lower-cased, is "loginwindow",
  /// "loginwindow.app" or "login window"; never for an absent name.
  [[nodiscard]] static bool isLoginWindowUserName(const std::optional<std::string>& userName);

  /// The console's sessions in its order; no value when it lists none.
  [[nodiscard]] static std::optional<std::vector<ConsoleUserSession>> consoleUserSessions(
      platform::console::Console& console);

  /// The user who owns the console device, trimmed. Without `ignoringRoot`, a
  /// probe that gives nothing falls back to the process's own user. With
  /// `ignoringRoot`, "root" is no answer, and there is no fallback either:
  /// the result is then no value rather than the process's own (root) user.
  [[nodiscard]] static std::optional<std::string> currentConsoleUser(platform::console::Console& console,
                                                                     bool ignoringRoot = false);

  /// Whether the login window or the screen saver is shown: the on-screen
  /// windows first and, with `includeOffscreenWindows`, then all windows.
  [[nodiscard]] static bool isLoginWindowVisible(platform::console::Console& console,
                                                 bool includeOffscreenWindows = false);

  /// Builds one record from one session dictionary, each field from the
  /// first of its keys that holds a value of its type.
  [[nodiscard]] static ConsoleUserSession consoleUserSession(const platform::console::SessionDictionary& dictionary);

  /// The window-list probe: a window owned by "loginwindow" or "LoginWindow"
  /// at or above the shielding level, or by "ScreenSaverEngine" at or above
  /// the screen-saver level.
  [[nodiscard]] static bool windowListShowsLoginWindow(platform::console::Console& console, bool onScreenOnly);

  /// Of the three lock keys, in order, the first that holds a Boolean.
  [[nodiscard]] static std::optional<bool> lockedFlag(const platform::console::SessionDictionary& dictionary);
};

}  // namespace tavrin::bootstrap_shared
