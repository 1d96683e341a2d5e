#include "tavrin-input/TavrinKeyEvent.hpp"

#include "platform/foundation/Json.hpp"
#include "tavrin-input/detail/Coding.hpp"

namespace tavrin::input {

using platform::foundation::Json;
namespace pf = platform::foundation;

Json TavrinKeyEvent::toJson() const {
  Json j = Json::object();
  j["keyCode"] = keyCode;
  pf::putOptional(j, "characters", characters);
  pf::putOptional(j, "charactersIgnoringModifiers", charactersIgnoringModifiers);
  j["modifiers"] = modifiers.toJson();
  j["isRepeat"] = isRepeat;
  j["timestamp"] = tavrin::finiteNumber(timestamp, "timestamp");
  return j;
}

TavrinKeyEvent TavrinKeyEvent::fromJson(const Json& json) {
  TavrinKeyEvent e;
  e.keyCode = detail::requireInteger<std::uint16_t>(json, "keyCode");
  e.characters = pf::optionalString(json, "characters");
  e.charactersIgnoringModifiers = pf::optionalString(json, "charactersIgnoringModifiers");
  e.modifiers = TavrinModifierFlags::fromJson(pf::requireMember(json, "modifiers"));
  e.isRepeat = pf::requireBool(json, "isRepeat");
  e.timestamp = pf::requireDouble(json, "timestamp");
  return e;
}

std::size_t TavrinKeyEvent::hashValue() const {
  return detail::hashFields(keyCode, characters, charactersIgnoringModifiers, modifiers, isRepeat, timestamp);
}

}  // namespace tavrin::input
