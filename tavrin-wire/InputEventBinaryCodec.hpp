// The binary input event payload: a format byte (1), the stream as uint16, a
// type byte naming the event's case, then the case's body, little-endian with
// no length field, padding or checksum. The reader checks every bound before
// it reads and validates the event; every failure is a
// TavrinError::protocolError with a fixed message, which the protocol quotes.
//
//   Bytes payload = InputEventBinaryCodec::serialize(message);
//   InputEventMessage back = InputEventBinaryCodec::deserialize(payload);
#pragma once

#include <cstdint>
#include <optional>

#include "platform/foundation/Bytes.hpp"
#include "tavrin-input/TavrinInputEvent.hpp"
#include "tavrin-wire/InputEventMessage.hpp"

namespace tavrin::wire {

/// The type byte of each input event case. Not the declaration positions:
/// pointerSampleBatch and swipe came last.
enum class InputEventPayloadType : std::uint8_t {
  keyDown = 1,
  keyUp = 2,
  flagsChanged = 3,
  hostSystemAction = 4,
  mouseDown = 5,
  mouseUp = 6,
  mouseMoved = 7,
  mouseDragged = 8,
  rightMouseDown = 9,
  rightMouseUp = 10,
  rightMouseDragged = 11,
  otherMouseDown = 12,
  otherMouseUp = 13,
  otherMouseDragged = 14,
  scrollWheel = 15,
  magnify = 16,
  rotate = 17,
  windowResize = 18,
  relativeResize = 19,
  pixelResize = 20,
  windowFocus = 21,
  pointerSampleBatch = 22,
  swipe = 23,
};

/// The type byte of an event's case.
[[nodiscard]] InputEventPayloadType inputEventPayloadType(input::TavrinInputEvent::Case eventCase);
/// The case of a type byte, or no value outside 1 to 23.
[[nodiscard]] std::optional<input::TavrinInputEvent::Case> inputEventCase(std::uint8_t payloadType);

namespace InputEventBinaryCodec {

/// The only payload format.
inline constexpr std::uint8_t formatVersion = 1;
/// The most UTF-8 bytes of one string field.
inline constexpr std::size_t maximumStringBytes = 4096;

/// The payload bytes. Throws TavrinError::protocolError for a string of more than 4096
/// bytes or not valid UTF-8, a pixel dimension outside the int32 range, or 65,536 samples
/// or more. Numbers are written as they are: finiteness and limits are the reader's.
[[nodiscard]] platform::foundation::Bytes serialize(const InputEventMessage& message);

/// The message of a payload (offsets count from the view's first byte). Throws
/// TavrinError::protocolError on the first malformed field, trailing bytes, or an event
/// that the input validator refuses.
[[nodiscard]] InputEventMessage deserialize(platform::foundation::ByteView payload);

/// What a reader that only sorts and times events needs of a payload.
struct Summary {
  std::uint16_t streamID = 0;
  input::TavrinInputEvent::Case eventCase = input::TavrinInputEvent::Case::windowFocus;
  /// The event's timestamp() as deserialize's event would give it.
  double timestamp = 0;
};

/// The summary of a payload that deserialize accepts; no value where it would
/// throw. A pointer event is read and checked without building the event.
[[nodiscard]] std::optional<Summary> summary(platform::foundation::ByteView payload);

}  // namespace InputEventBinaryCodec

}  // namespace tavrin::wire
