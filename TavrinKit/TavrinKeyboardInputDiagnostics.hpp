// Small diagnostic tools for keyboard input: a classifier that describes a
// key event by what happened (down, repeat, up, modifier change) and the kind
// of key, never the key itself; and a per-key rate limiter that lets a
// diagnostic through at most once per interval.
//
//   static TavrinKeyboardInputDiagnosticRateLimiter limiter;
//   if (auto d = TavrinKeyboardInputDiagnostics::diagnosticEvent(event); d && limiter.shouldLog(d->rateLimitKey()))
//     log(d->kind + " " + d->keyCodeCategory);
//
// The classifier is pure; the limiter may be called from any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "tavrin-input/TavrinInputEvent.hpp"

namespace tavrin::kit {

struct TavrinKeyboardInputDiagnosticEvent {
  /// "key_down", "key_down_repeat", "key_up" or "flags_changed".
  std::string kind;
  /// One of the categories of TavrinKeyboardInputDiagnostics::keyCodeCategory, or "modifier_state".
  std::string keyCodeCategory;

  /// The kind, ":" and the category.
  [[nodiscard]] std::string rateLimitKey() const { return kind + ":" + keyCodeCategory; }
  friend bool operator==(const TavrinKeyboardInputDiagnosticEvent&, const TavrinKeyboardInputDiagnosticEvent&) = default;
};

namespace TavrinKeyboardInputDiagnostics {

/// The description of a key down, key up or modifier change; none for other events.
[[nodiscard]] std::optional<TavrinKeyboardInputDiagnosticEvent> diagnosticEvent(const input::TavrinInputEvent& event);
/// The kind of key a virtual key code stands for: "navigation_or_editing",
/// "modifier", "arrow", "function", "keypad", "unicode_fallback",
/// "layout_key" or "other".
[[nodiscard]] std::string_view keyCodeCategory(std::uint16_t keyCode);

}  // namespace TavrinKeyboardInputDiagnostics

class TavrinKeyboardInputDiagnosticRateLimiter {
 public:
  /// At least `interval` seconds between two permitted logs of one key.
  explicit TavrinKeyboardInputDiagnosticRateLimiter(double interval = 2);

  /// Whether a diagnostic under `key` may be written at `now` (seconds since
  /// 1 January 2001 by default); only a permitted call moves the key's time.
  [[nodiscard]] bool shouldLog(const std::string& key, double now = currentTime());

  [[nodiscard]] static double currentTime();

 private:
  std::mutex lock_;
  const double interval_;
  std::unordered_map<std::string, double> lastLogByKey_;
};

}  // namespace tavrin::kit
