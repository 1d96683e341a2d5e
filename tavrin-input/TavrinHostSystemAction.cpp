#include "tavrin-input/TavrinHostSystemAction.hpp"

#include "platform/foundation/Json.hpp"
#include "tavrin-input/detail/Coding.hpp"

namespace tavrin::input {

using platform::foundation::Json;
using platform::foundation::JsonDecodingError;

std::optional<TavrinHostSystemAction> hostSystemActionFromRawValue(std::uint8_t raw) {
  if (raw < 1 || raw > 4) return std::nullopt;
  return static_cast<TavrinHostSystemAction>(raw);
}

Json TavrinHostSystemActionRequest::toJson() const {
  Json j = Json::object();
  j["action"] = rawValue(action);
  if (fallbackKeyEvent) j["fallbackKeyEvent"] = fallbackKeyEvent->toJson();
  return j;
}

TavrinHostSystemActionRequest TavrinHostSystemActionRequest::fromJson(const Json& json) {
  TavrinHostSystemActionRequest r;
  auto raw = detail::requireInteger<std::uint8_t>(json, "action");
  auto action = hostSystemActionFromRawValue(raw);
  if (!action)
    throw JsonDecodingError("Cannot initialize TavrinHostSystemAction from invalid UInt8 value " + std::to_string(raw));
  r.action = *action;
  r.fallbackKeyEvent = detail::optionalRecord(json, "fallbackKeyEvent", TavrinKeyEvent::fromJson);
  return r;
}

std::size_t TavrinHostSystemActionRequest::hashValue() const {
  return detail::hashFields(rawValue(action), fallbackKeyEvent);
}

}  // namespace tavrin::input
