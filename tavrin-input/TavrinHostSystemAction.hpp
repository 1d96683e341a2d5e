// A request for a system function of the host (switch Spaces, Mission
// Control, App Exposé), with the key stroke that stands for it as a fallback.
// It is the payload of the hostSystemAction input event.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/foundation/JsonFwd.hpp"
#include "tavrin-input/TavrinKeyEvent.hpp"

namespace tavrin::input {

enum class TavrinHostSystemAction : std::uint8_t { spaceLeft = 1, spaceRight = 2, missionControl = 3, appExpose = 4 };

[[nodiscard]] constexpr std::uint8_t rawValue(TavrinHostSystemAction a) { return static_cast<std::uint8_t>(a); }
/// The action for 1 to 4; no value for 0 and 5 to 255.
[[nodiscard]] std::optional<TavrinHostSystemAction> hostSystemActionFromRawValue(std::uint8_t raw);

struct TavrinHostSystemActionRequest {
  TavrinHostSystemAction action = TavrinHostSystemAction::spaceLeft;
  std::optional<TavrinKeyEvent> fallbackKeyEvent;

  /// "action" as its number; "fallbackKeyEvent" left out when absent.
  [[nodiscard]] platform::foundation::Json toJson() const;
  /// "action" is required and must be 1 to 4.
  [[nodiscard]] static TavrinHostSystemActionRequest fromJson(const platform::foundation::Json& json);
  friend bool operator==(const TavrinHostSystemActionRequest&, const TavrinHostSystemActionRequest&) = default;
  [[nodiscard]] std::size_t hashValue() const;
};

}  // namespace tavrin::input

template <>
struct std::hash<tavrin::input::TavrinHostSystemActionRequest> {
  std::size_t operator()(const tavrin::input::TavrinHostSystemActionRequest& v) const noexcept { return v.hashValue(); }
};
