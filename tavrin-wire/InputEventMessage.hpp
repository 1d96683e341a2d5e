// One input event addressed to a stream: the body of the control message
// inputEvent, carried as the compact binary payload of InputEventBinaryCodec
// (not JSON), and the payload of a priority input envelope of kind input.
// Its JSON form {"streamID": n, "event": {...}} serves logs and tools.
//
//   Bytes payload = InputEventMessage{7, TavrinInputEvent::windowFocus()}.serializePayload();  // 01 07 00 15
//   auto message = InputEventMessage::deserializePayload(payload);  // throws TavrinError::protocolError
#pragma once

#include <cstdint>

#include "platform/foundation/Bytes.hpp"
#include "platform/foundation/JsonFwd.hpp"
#include "tavrin-input/TavrinInputEvent.hpp"

namespace tavrin::wire {

struct InputEventMessage {
  std::uint16_t streamID = 0;
  input::TavrinInputEvent event = input::TavrinInputEvent::windowFocus();

  /// InputEventBinaryCodec::serialize of this message.
  [[nodiscard]] platform::foundation::Bytes serializePayload() const;
  /// InputEventBinaryCodec::deserialize.
  [[nodiscard]] static InputEventMessage deserializePayload(platform::foundation::ByteView payload);

  /// Keys "streamID" and "event"; throws JsonEncodingError for a non-finite number.
  [[nodiscard]] platform::foundation::Json toJson() const;
  /// Both keys required; the validator is not consulted.
  [[nodiscard]] static InputEventMessage fromJson(const platform::foundation::Json& json);

  /// Same stream, same case and equal payloads.
  friend bool operator==(const InputEventMessage& a, const InputEventMessage& b) {
    return a.streamID == b.streamID && a.event.eventCase() == b.event.eventCase() && a.event.payload() == b.event.payload();
  }
};

}  // namespace tavrin::wire
