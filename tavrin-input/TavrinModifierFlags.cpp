#include "tavrin-input/TavrinModifierFlags.hpp"

#include "platform/foundation/Json.hpp"
#include "tavrin-input/TavrinMouseButton.hpp"
#include "tavrin-input/detail/Coding.hpp"

namespace tavrin::input {

using platform::foundation::Json;
using platform::foundation::JsonDecodingError;

Json TavrinModifierFlags::toJson() const { return rawValue_; }

TavrinModifierFlags TavrinModifierFlags::fromJson(const Json& json) {
  return TavrinModifierFlags(detail::asInteger<std::uint64_t>(json, "modifiers"));
}

std::optional<TavrinMouseButton> mouseButtonFromRawValue(std::int64_t raw) {
  if (raw < 0 || raw > 4) return std::nullopt;
  return static_cast<TavrinMouseButton>(raw);
}

TavrinMouseButton mouseButtonFromButtonNumber(std::int64_t buttonNumber) {
  auto n = static_cast<std::uint64_t>(buttonNumber);
  return n < 4 ? static_cast<TavrinMouseButton>(n) : TavrinMouseButton::button4;
}

Json mouseButtonToJson(TavrinMouseButton b) { return rawValue(b); }

TavrinMouseButton mouseButtonFromJson(const Json& json) {
  auto raw = detail::asInteger<std::int64_t>(json, "button");
  if (auto b = mouseButtonFromRawValue(raw)) return *b;
  throw JsonDecodingError("Cannot initialize TavrinMouseButton from invalid Int value " + std::to_string(raw));
}

std::optional<TavrinScrollPhase> scrollPhaseFromRawValue(std::int64_t raw) {
  if (raw < 0 || raw > 5) return std::nullopt;
  return static_cast<TavrinScrollPhase>(raw);
}

Json scrollPhaseToJson(TavrinScrollPhase p) { return rawValue(p); }

TavrinScrollPhase scrollPhaseFromJson(const Json& json) {
  auto raw = detail::asInteger<std::int64_t>(json, "phase");
  if (auto p = scrollPhaseFromRawValue(raw)) return *p;
  throw JsonDecodingError("Cannot initialize TavrinScrollPhase from invalid Int value " + std::to_string(raw));
}

}  // namespace tavrin::input
