#include "TavrinKit/TavrinKeyboardInputDiagnostics.hpp"

#include "platform/foundation/Date.hpp"

namespace tavrin::kit {

using input::TavrinInputEvent;
using input::TavrinKeyEvent;

std::optional<TavrinKeyboardInputDiagnosticEvent> TavrinKeyboardInputDiagnostics::diagnosticEvent(
    const TavrinInputEvent& event) {
  const auto* key = event.payloadIf<TavrinKeyEvent>();
  switch (event.eventCase()) {
    case TavrinInputEvent::Case::keyDown:
      if (!key) return std::nullopt;
      return TavrinKeyboardInputDiagnosticEvent{key->isRepeat ? "key_down_repeat" : "key_down",
                                                std::string(keyCodeCategory(key->keyCode))};
    case TavrinInputEvent::Case::keyUp:
      if (!key) return std::nullopt;
      return TavrinKeyboardInputDiagnosticEvent{"key_up", std::string(keyCodeCategory(key->keyCode))};
    case TavrinInputEvent::Case::flagsChanged:
      return TavrinKeyboardInputDiagnosticEvent{"flags_changed", "modifier_state"};
    default:
      return std::nullopt;
  }
}

std::string_view TavrinKeyboardInputDiagnostics::keyCodeCategory(std::uint16_t keyCode) {
  switch (keyCode) {
    case 36:  // Return
    case 48:  // Tab
    case 49:  // Space
    case 51:  // Delete
    case 53:  // Escape
    case 71:  // keypad Clear
    case 76:  // keypad Enter
      return "navigation_or_editing";
    default:
      break;
  }
  if (keyCode >= 55 && keyCode <= 63) return "modifier";
  if (keyCode >= 123 && keyCode <= 126) return "arrow";
  if (keyCode >= 96 && keyCode <= 111) return "function";
  if (keyCode >= 82 && keyCode <= 92) return "keypad";
  if (keyCode == TavrinKeyEvent::unicodeScalarFallbackKeyCode) return "unicode_fallback";
  if (keyCode < 51) return "layout_key";
  return "other";
}

TavrinKeyboardInputDiagnosticRateLimiter::TavrinKeyboardInputDiagnosticRateLimiter(double interval)
    : interval_(interval) {}

double TavrinKeyboardInputDiagnosticRateLimiter::currentTime() {
  return platform::foundation::Date::now().timeIntervalSinceReferenceDate();
}

bool TavrinKeyboardInputDiagnosticRateLimiter::shouldLog(const std::string& key, double now) {
  std::lock_guard guard(lock_);
  const auto it = lastLogByKey_.find(key);
  if (it != lastLogByKey_.end() && interval_ > now - it->second) return false;
  lastLogByKey_.insert_or_assign(key, now);
  return true;
}

}  // namespace tavrin::kit
