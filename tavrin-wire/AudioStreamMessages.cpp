#include "tavrin-wire/AudioStreamMessages.hpp"

#include "platform/foundation/Json.hpp"
#include "tavrin-wire/detail/JsonFieldCoding.hpp"

namespace tavrin::wire {

using platform::foundation::Json;

Json AudioStreamStartedMessage::toJson() const {
  Json json = Json::object();
  TAVRIN_WIRE_FIELD_ENCODE_REQ((*this), streamID)
  TAVRIN_WIRE_FIELD_ENCODE_REQ((*this), codec)
  TAVRIN_WIRE_FIELD_ENCODE_REQ((*this), sampleRate)
  TAVRIN_WIRE_FIELD_ENCODE_REQ((*this), channelCount)
  return json;
}

AudioStreamStartedMessage AudioStreamStartedMessage::fromJson(const Json& json) {
  detail::requireObject(json, "AudioStreamStartedMessage");
  AudioStreamStartedMessage m;
  TAVRIN_WIRE_FIELD_DECODE_REQ(m, streamID, std::uint16_t, )
  TAVRIN_WIRE_FIELD_DECODE_REQ(m, codec, media::TavrinAudioCodec, )
  TAVRIN_WIRE_FIELD_DECODE_REQ(m, sampleRate, std::int64_t, )
  TAVRIN_WIRE_FIELD_DECODE_REQ(m, channelCount, std::int64_t, )
  return m;
}

Json AudioStreamStoppedMessage::toJson() const {
  Json json = Json::object();
  TAVRIN_WIRE_FIELD_ENCODE_REQ((*this), streamID)
  TAVRIN_WIRE_FIELD_ENCODE_REQ((*this), reason)
  return json;
}

AudioStreamStoppedMessage AudioStreamStoppedMessage::fromJson(const Json& json) {
  detail::requireObject(json, "AudioStreamStoppedMessage");
  AudioStreamStoppedMessage m;
  TAVRIN_WIRE_FIELD_DECODE_REQ(m, streamID, std::uint16_t, )
  TAVRIN_WIRE_FIELD_DECODE_REQ(m, reason, AudioStreamStopReason, )
  return m;
}

}  // namespace tavrin::wire
