// A console held in memory, whose condition a test or a demo sets: asleep,
// at the login window, locked, or ready. It answers every probe as a real
// console in that condition would, records the events posted to it, and
// behaves like a login window towards typed credentials: the account's
// password (after its user name and Tab at the login window) followed by
// Return makes the session ready and fires the notifications a real login
// or unlock fires. Any probe can also be overridden with raw values.
//
//   auto console = std::make_shared<InProcessConsole>();
//   console->setAccount("ada", "secret");
//   console->setCondition(ConsoleCondition::locked);
//   platform::console::installConsole(console);
#pragma once

#include <mutex>
#include <set>

#include "platform/console/Console.hpp"
#include "platform/console/detail/NotificationHub.hpp"

namespace platform::console {

enum class ConsoleCondition { asleep, loginWindow, locked, ready };

class InProcessConsole final : public Console {
 public:
  InProcessConsole();
  ~InProcessConsole() override;

  // The scene.
  /// The one local account the console knows; its user owns locked and ready sessions.
  void setAccount(const std::string& userName, const std::string& password);
  /// Moves to a condition and fires the notifications of that change.
  void setCondition(ConsoleCondition condition);
  [[nodiscard]] ConsoleCondition condition() const;
  void setDisplayBounds(Rect bounds);
  /// The next wakes fail with this text (no value: they succeed).
  void setWakeFailure(std::optional<std::string> description);
  /// Registrations of this name fail with the status (0 clears it).
  void setNotificationRegistrationStatus(const std::string& name, std::uint32_t status);
  /// The session switch: its status, or no value for a system without one.
  /// An accepted switch at the login window shows the account's lock screen;
  /// with `unlocks` it opens the session at once.
  void setSessionSwitch(std::optional<std::int32_t> status, bool unlocks = false);

  // Raw overrides of the probes; clearOverrides() returns to the condition's values.
  void overridePowerState(std::optional<std::int64_t> state);
  void overrideConsoleUsers(std::optional<std::vector<SessionDictionary>> sessions);
  void overrideCurrentSessionDictionary(std::optional<SessionDictionary> dictionary);
  void overrideWindowList(std::optional<std::vector<WindowInfo>> windows);
  void overrideConsoleDeviceOwner(std::optional<std::string> owner);
  void clearOverrides();

  // What happened.
  [[nodiscard]] std::vector<InputEvent> postedEvents() const;
  void clearPostedEvents();
  [[nodiscard]] std::vector<std::string> sessionSwitchRequests() const;
  [[nodiscard]] std::size_t wakeCount() const;
  [[nodiscard]] std::size_t heldPowerAssertions() const;
  [[nodiscard]] std::size_t notificationRegistrations() const;
  /// Fires a notification by name, as the system would.
  void postNotification(const std::string& name);
  /// Waits until every notification fired so far has been delivered (never call it from a handler).
  bool flushNotifications(std::chrono::milliseconds timeout = std::chrono::seconds(5));

  // Console.
  std::optional<std::int64_t> rootPowerState() override;
  std::optional<std::vector<SessionDictionary>> consoleUsers() override;
  std::optional<SessionDictionary> currentSessionDictionary() override;
  std::optional<std::vector<WindowInfo>> windowList(bool onScreenOnly) override;
  std::optional<std::string> consoleDeviceOwner() override;
  NotificationRegistration registerNotification(const std::string& name, NotificationHandler handler) override;
  void cancelNotification(std::int32_t token) override;
  Rect mainDisplayBounds() override;
  void wakeDisplay() override;
  PowerAssertionResult createPowerAssertion(const std::string& type, std::uint32_t level,
                                            const std::string& name) override;
  std::int32_t releasePowerAssertion(std::uint32_t assertionID) override;
  void postHIDEvent(const InputEvent& event) override;
  std::optional<std::int32_t> sessionSwitchToUser(const std::string& userName) override;

 private:
  enum class Field { userName, password };
  /// Applies a change under the lock and returns the notifications to fire.
  std::vector<std::string> moveTo(ConsoleCondition next);
  void resetFields();
  void handleKeyDown(std::uint16_t code, std::vector<std::string>& fire);
  void fire(const std::vector<std::string>& names);

  mutable std::mutex mutex_;
  std::string userName_ = "user";
  std::string password_;
  ConsoleCondition condition_ = ConsoleCondition::loginWindow;
  ConsoleCondition awakeCondition_ = ConsoleCondition::loginWindow;
  Rect displayBounds_{0, 0, 1920, 1080};
  std::optional<std::string> wakeFailure_;
  std::map<std::string, std::uint32_t> registrationFailures_;
  std::optional<std::int32_t> switchStatus_;
  bool switchUnlocks_ = false;

  std::optional<std::optional<std::int64_t>> powerOverride_;
  std::optional<std::optional<std::vector<SessionDictionary>>> usersOverride_;
  std::optional<std::optional<SessionDictionary>> sessionOverride_;
  std::optional<std::optional<std::vector<WindowInfo>>> windowsOverride_;
  std::optional<std::optional<std::string>> ownerOverride_;

  std::vector<InputEvent> posted_;
  std::vector<std::string> switchRequests_;
  std::size_t wakes_ = 0;
  std::set<std::uint32_t> assertions_;
  std::uint32_t nextAssertion_ = 1;

  bool shiftDown_ = false;
  Field focus_ = Field::userName;
  std::string typedUserName_;
  std::string typedPassword_;

  detail::NotificationHub hub_;
};

}  // namespace platform::console
