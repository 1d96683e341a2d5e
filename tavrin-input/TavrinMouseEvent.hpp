// A button press, release, move or drag: the payload shared by the ten mouse
// cases of the input event. The button is not tied to the case.
#pragma once

#include <cstdint>
#include <optional>

#include "tavrin-core/TavrinGeometry.hpp"
#include "platform/foundation/JsonFwd.hpp"
#include "tavrin-input/TavrinModifierFlags.hpp"
#include "tavrin-input/TavrinMouseButton.hpp"
#include "tavrin-input/TavrinPointerSampleBatch.hpp"

namespace tavrin::input {

struct TavrinMouseEvent {
  TavrinMouseButton button = TavrinMouseButton::left;
  Point location;
  std::int64_t clickCount = 0;
  TavrinModifierFlags modifiers;
  double pressure = 0;
  std::optional<TavrinStylusEvent> stylus;
  double timestamp = 0;

  /// "stylus" is left out when absent; throws JsonEncodingError on non-finite numbers.
  [[nodiscard]] platform::foundation::Json toJson() const;
  [[nodiscard]] static TavrinMouseEvent fromJson(const platform::foundation::Json& json);
  friend bool operator==(const TavrinMouseEvent&, const TavrinMouseEvent&) = default;
  [[nodiscard]] std::size_t hashValue() const;
};

}  // namespace tavrin::input

template <>
struct std::hash<tavrin::input::TavrinMouseEvent> {
  std::size_t operator()(const tavrin::input::TavrinMouseEvent& v) const noexcept { return v.hashValue(); }
};
