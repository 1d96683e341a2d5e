#include "tavrin-wire/CursorMessages.hpp"

#include <string>

#include "platform/foundation/Json.hpp"
#include "platform/foundation/RawValues.hpp"
#include "tavrin-wire/detail/WireCoding.hpp"

namespace tavrin::wire {

namespace pf = platform::foundation;

Json CursorUpdateMessage::toJson() const {
  Json j = Json::object();
  j["streamID"] = streamID;
  j["cursorType"] = rawValue(cursorType);
  j["isVisible"] = isVisible;
  return j;
}

CursorUpdateMessage CursorUpdateMessage::fromJson(const Json& json) {
  CursorUpdateMessage m;
  m.streamID = pf::requireInteger<std::uint16_t>(json, "streamID");
  const auto raw = pf::requireInteger<std::int64_t>(json, "cursorType");
  auto type = cursorTypeFromRawValue(raw);
  if (!type) throw pf::JsonDecodingError(pf::invalidRawValueDescription("TavrinCursorType", std::to_string(raw)));
  m.cursorType = *type;
  m.isVisible = pf::requireBool(json, "isVisible");
  return m;
}

Json CursorPositionUpdateMessage::toJson() const {
  Json j = Json::object();
  j["streamID"] = streamID;
  j["normalizedX"] = detail::finiteFloat(normalizedX, "normalizedX");
  j["normalizedY"] = detail::finiteFloat(normalizedY, "normalizedY");
  j["isVisible"] = isVisible;
  return j;
}

CursorPositionUpdateMessage CursorPositionUpdateMessage::fromJson(const Json& json) {
  CursorPositionUpdateMessage m;
  m.streamID = pf::requireInteger<std::uint16_t>(json, "streamID");
  m.normalizedX = pf::requireFloat(json, "normalizedX");
  m.normalizedY = pf::requireFloat(json, "normalizedY");
  m.isVisible = pf::requireBool(json, "isVisible");
  return m;
}

}  // namespace tavrin::wire
