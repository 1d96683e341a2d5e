// The mouse button an event concerns, and the phase a scroll or gesture
// stands in. Both travel in JSON as their integer raw values.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/foundation/JsonFwd.hpp"

namespace tavrin::input {

enum class TavrinMouseButton : std::int64_t { left = 0, right = 1, middle = 2, button3 = 3, button4 = 4 };

[[nodiscard]] constexpr std::int64_t rawValue(TavrinMouseButton b) { return static_cast<std::int64_t>(b); }
/// The button for 0 to 4; no value for any other number.
[[nodiscard]] std::optional<TavrinMouseButton> mouseButtonFromRawValue(std::int64_t raw);
/// Never fails: 0 to 3 give that button, every other number (negative ones
/// included, compared as unsigned) gives button4.
[[nodiscard]] TavrinMouseButton mouseButtonFromButtonNumber(std::int64_t buttonNumber);
[[nodiscard]] platform::foundation::Json mouseButtonToJson(TavrinMouseButton b);
/// Fails unless the number is one of the raw values.
[[nodiscard]] TavrinMouseButton mouseButtonFromJson(const platform::foundation::Json& json);

enum class TavrinScrollPhase : std::int64_t { none = 0, began = 1, changed = 2, ended = 3, cancelled = 4, mayBegin = 5 };

[[nodiscard]] constexpr std::int64_t rawValue(TavrinScrollPhase p) { return static_cast<std::int64_t>(p); }
/// The phase for 0 to 5; no value for any other number.
[[nodiscard]] std::optional<TavrinScrollPhase> scrollPhaseFromRawValue(std::int64_t raw);
[[nodiscard]] platform::foundation::Json scrollPhaseToJson(TavrinScrollPhase p);
/// Fails unless the number is one of the raw values.
[[nodiscard]] TavrinScrollPhase scrollPhaseFromJson(const platform::foundation::Json& json);

}  // namespace tavrin::input
