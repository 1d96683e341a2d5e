// One key press, release or repeat as the client captured it. Also the key
// stroke that a client action injects on the host and the fallback of a host
// system action request. The record stores its values unchanged; text length
// and time limits are the input validator's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/JsonFwd.hpp"
#include "tavrin-input/TavrinModifierFlags.hpp"

namespace tavrin::input {

struct TavrinKeyEvent {
  /// The key code of an event that carries no virtual key and stands for its text alone.
  static constexpr std::uint16_t unicodeScalarFallbackKeyCode = 0xFFFF;

  std::uint16_t keyCode = 0;
  std::optional<std::string> characters;
  std::optional<std::string> charactersIgnoringModifiers;
  TavrinModifierFlags modifiers;
  bool isRepeat = false;
  double timestamp = 0;

  [[nodiscard]] bool usesUnicodeScalarFallback() const { return keyCode == unicodeScalarFallbackKeyCode; }

  /// Keys "keyCode", "characters", "charactersIgnoringModifiers", "modifiers",
  /// "isRepeat", "timestamp"; absent texts are left out. Throws
  /// JsonEncodingError for a timestamp that is not finite.
  [[nodiscard]] platform::foundation::Json toJson() const;
  /// Strict: keyCode (0 to 65535), modifiers, isRepeat and timestamp are required.
  [[nodiscard]] static TavrinKeyEvent fromJson(const platform::foundation::Json& json);

  friend bool operator==(const TavrinKeyEvent&, const TavrinKeyEvent&) = default;
  [[nodiscard]] std::size_t hashValue() const;
};

}  // namespace tavrin::input

template <>
struct std::hash<tavrin::input::TavrinKeyEvent> {
  std::size_t operator()(const tavrin::input::TavrinKeyEvent& v) const noexcept { return v.hashValue(); }
};
