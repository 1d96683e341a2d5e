#include "tavrin-wire/desktop/StartDesktopStreamMessage.hpp"

namespace tavrin::wire {

StartDesktopStreamMessage StartDesktopStreamMessage::copying(const StartDesktopStreamMessage& source,
                                                             std::optional<platform::foundation::UUID> startupRequestID,
                                                             std::optional<std::int64_t> targetFrameRate) {
  StartDesktopStreamMessage copy = source;
  copy.startupRequestID = startupRequestID ? *startupRequestID : platform::foundation::UUID::random();
  if (targetFrameRate) copy.targetFrameRate = *targetFrameRate;
  return copy;
}

TAVRIN_WIRE_DEFINE_TABLE_CODING(StartDesktopStreamMessage, TAVRIN_WIRE_START_DESKTOP_STREAM_FIELDS)

}  // namespace tavrin::wire
