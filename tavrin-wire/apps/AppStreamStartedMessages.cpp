#include "tavrin-wire/apps/AppStreamStartedMessages.hpp"

namespace tavrin::wire {

TAVRIN_WIRE_DEFINE_TABLE_CODING(AppStreamStartedMessage::AppStreamWindow, TAVRIN_WIRE_APP_STREAM_WINDOW_FIELDS)
TAVRIN_WIRE_DEFINE_TABLE_CODING(AppStreamStartedMessage, TAVRIN_WIRE_APP_STREAM_STARTED_FIELDS)
TAVRIN_WIRE_DEFINE_TABLE_CODING(AppAtlasMediaUpdateMessage, TAVRIN_WIRE_APP_ATLAS_MEDIA_UPDATE_FIELDS)

}  // namespace tavrin::wire
