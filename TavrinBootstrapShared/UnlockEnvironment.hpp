// Everything the unlock path does to the machine, as one record of
// replaceable parts: the console it reads and acts on (display bounds,
// synthetic input, display wake, the session switch), the hooks around
// credential entry, the password check, and the clocks it waits on. The
// daemon uses the defaults; a host application or a test replaces any part.
//
//   UnlockEnvironment environment;                      // the daemon's
//   environment.console = inProcessConsole;             // a test's console
//   environment.passwordVerifier = inProcessVerifier;
//   environment.clock = fastClock;                      // pauses and timers
//   environment.currentDate = [fastClock] { return fastClock->date(); };
//
// A part left empty takes its default at each use: the process-wide console
// and password verifier, the continuous clock, the system date, the
// console's main display bounds and its HID event tap, and hooks that do
// nothing. Every part must be callable from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "platform/concurrency/Clocks.hpp"
#include "platform/console/Console.hpp"
#include "platform/directory/PasswordVerifier.hpp"
#include "platform/foundation/Date.hpp"

namespace tavrin::bootstrap_shared {

struct UnlockEnvironment {
  using DisplayBoundsProvider = std::function<boost::asio::awaitable<platform::console::Rect>()>;
  using CredentialEntryHook = std::function<boost::asio::awaitable<void>()>;
  using HIDEventPoster = std::function<void(const platform::console::InputEvent&)>;
  using DateProvider = std::function<platform::foundation::Date()>;

  /// The main display's bounds (default: the console's).
  DisplayBoundsProvider displayBoundsProvider;
  /// Runs before the display is woken for credential entry (default: nothing).
  CredentialEntryHook prepareForCredentialEntry;
  /// Runs when credential entry is over, before the power assertion goes (default: nothing).
  CredentialEntryHook cleanupAfterCredentialEntry;
  /// Posts one synthetic input event (default: the console's HID event tap).
  HIDEventPoster postHIDEvent;

  /// The console read and acted on (default: the process-wide console).
  std::shared_ptr<platform::console::Console> console;
  /// The local password check (default: the process-wide verifier).
  std::shared_ptr<platform::directory::PasswordVerifier> passwordVerifier;
  /// The continuous clock that pauses and timers sleep on (default: the real one).
  std::shared_ptr<platform::concurrency::SleepClock> clock;
  /// Wall-clock dates for the rate limit and the polling deadlines (default: the system's).
  DateProvider currentDate;

  // Each field as used, its default filled in.
  [[nodiscard]] std::shared_ptr<platform::console::Console> resolvedConsole() const;
  [[nodiscard]] std::shared_ptr<platform::directory::PasswordVerifier> resolvedPasswordVerifier() const;
  [[nodiscard]] std::shared_ptr<platform::concurrency::SleepClock> resolvedClock() const;
  [[nodiscard]] platform::foundation::Date now() const;
  boost::asio::awaitable<platform::console::Rect> displayBounds() const;
  boost::asio::awaitable<void> prepare() const;
  boost::asio::awaitable<void> cleanup() const;
  void post(const platform::console::InputEvent& event) const;
  /// Sleeps on the clock; throws CancellationError when the task is cancelled.
  boost::asio::awaitable<void> pause(platform::concurrency::ContinuousClock::duration duration) const;
};

/// Asks the console to switch to the user's session: its status (0 when the
/// switch was accepted), or no value when the console offers no switch.
[[nodiscard]] std::optional<std::int32_t> skyLightSessionSwitch(platform::console::Console& console,
                                                                const std::string& toUser);

}  // namespace tavrin::bootstrap_shared
