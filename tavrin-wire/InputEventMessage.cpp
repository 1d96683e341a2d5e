#include "tavrin-wire/InputEventMessage.hpp"

#include "platform/foundation/Json.hpp"
#include "tavrin-wire/InputEventBinaryCodec.hpp"

namespace tavrin::wire {

using platform::foundation::Json;

platform::foundation::Bytes InputEventMessage::serializePayload() const { return InputEventBinaryCodec::serialize(*this); }

InputEventMessage InputEventMessage::deserializePayload(platform::foundation::ByteView payload) {
  return InputEventBinaryCodec::deserialize(payload);
}

Json InputEventMessage::toJson() const {
  Json j = Json::object();
  j["streamID"] = streamID;
  j["event"] = event.toJson();
  return j;
}

InputEventMessage InputEventMessage::fromJson(const Json& json) {
  auto id = platform::foundation::requireInteger<std::uint16_t>(json, "streamID");
  return InputEventMessage{id, input::TavrinInputEvent::fromJson(platform::foundation::requireMember(json, "event"))};
}

}  // namespace tavrin::wire
