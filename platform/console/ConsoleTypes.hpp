// Plain values that the console layer hands out and takes: the untyped
// session dictionaries of the console users, window-list entries, display
// rectangles, synthetic input events and the console's notification names.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform::console {

/// One untyped value of a session dictionary.
using PropertyValue = std::variant<bool, std::int64_t, double, std::string>;

/// A session dictionary: string keys to untyped values. Readers take a key
/// only when its value has the type they want; a wrong type reads as absent.
using SessionDictionary = std::map<std::string, PropertyValue>;

[[nodiscard]] std::optional<bool> boolValue(const SessionDictionary& dictionary, const std::string& key);
[[nodiscard]] std::optional<std::string> stringValue(const SessionDictionary& dictionary, const std::string& key);
[[nodiscard]] std::optional<std::int64_t> integerValue(const SessionDictionary& dictionary, const std::string& key);

/// Keys of the session dictionaries that the console fills in.
namespace sessionKeys {
inline constexpr const char* userName = "kCGSSessionUserNameKey";
inline constexpr const char* loginDone = "kCGSessionLoginDoneKey";
inline constexpr const char* onConsole = "kCGSSessionOnConsoleKey";
inline constexpr const char* screenIsLocked = "CGSSessionScreenIsLocked";
}  // namespace sessionKeys

/// The user name under which the login window appears in the session list.
inline constexpr std::string_view loginWindowUserName = "loginwindow";

/// One window of the window server's list.
struct WindowInfo {
  std::optional<std::string> ownerName;
  std::optional<std::int64_t> layer;
  bool onScreen = true;
  friend bool operator==(const WindowInfo&, const WindowInfo&) = default;
};

/// Window levels that the console's shields use.
inline constexpr std::int64_t shieldingWindowLevel = 2147483628;
inline constexpr std::int64_t screenSaverWindowLevel = 1000;

struct Point {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  [[nodiscard]] Point center() const { return {x + width / 2, y + height / 2}; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

/// One synthetic input event: a key stroke by virtual key code (the US ANSI
/// codes of the Mac keyboard), or a left-button press or release at a point.
struct InputEvent {
  enum class Kind { keyDown, keyUp, leftMouseDown, leftMouseUp };
  Kind kind = Kind::keyDown;
  std::uint16_t keyCode = 0;
  Point location;

  [[nodiscard]] static InputEvent key(std::uint16_t code, bool down) {
    return {down ? Kind::keyDown : Kind::keyUp, code, {}};
  }
  [[nodiscard]] static InputEvent leftMouse(Point at, bool down) {
    return {down ? Kind::leftMouseDown : Kind::leftMouseUp, 0, at};
  }
  [[nodiscard]] bool isKeyboard() const { return kind == Kind::keyDown || kind == Kind::keyUp; }
  friend bool operator==(const InputEvent&, const InputEvent&) = default;
};

/// Virtual key codes with a fixed meaning.
namespace keyCodes {
inline constexpr std::uint16_t returnKey = 36;
inline constexpr std::uint16_t tab = 48;
inline constexpr std::uint16_t shift = 56;
}  // namespace keyCodes

/// Names of the console's session notifications.
namespace notificationNames {
inline constexpr const char* screenIsLocked = "com.apple.screenIsLocked";
inline constexpr const char* screenIsUnlocked = "com.apple.screenIsUnlocked";
inline constexpr const char* sessionDidLogin = "com.apple.sessionDidLogin";
inline constexpr const char* sessionDidLogout = "com.apple.sessionDidLogout";
inline constexpr const char* screensaverDidStop = "com.apple.screensaver.didstop";
inline constexpr const char* screensaverDidStart = "com.apple.screensaver.didstart";
}  // namespace notificationNames

/// What registering for a notification gave: status 0 and a token, or a
/// non-zero status and no usable token.
struct NotificationRegistration {
  std::uint32_t status = 0;
  std::int32_t token = 0;
};

/// What creating a power assertion gave: status 0 and a non-zero identifier, or a failure status.
struct PowerAssertionResult {
  std::int32_t status = 0;
  std::uint32_t assertionID = 0;
};

/// The status of releasing an assertion that is not held.
inline constexpr std::int32_t powerAssertionNotFound = -536870160;  // 0xE00002F0

/// The root power domain's state while the machine sleeps, and while it runs.
inline constexpr std::int64_t powerStateAsleep = 0;
inline constexpr std::int64_t powerStateOn = 4;

}  // namespace platform::console
