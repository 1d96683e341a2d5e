#include "tavrin-wire/KeyframeRecoveryMessages.hpp"

#include <algorithm>

#include "platform/foundation/Json.hpp"
#include "tavrin-wire/detail/JsonFieldCoding.hpp"

namespace tavrin::wire {

using platform::foundation::Json;

Json MosaicUnitKeyframeRequest::toJson() const {
  Json json = Json::object();
  TAVRIN_WIRE_FIELD_ENCODE_REQ((*this), tilePlanEpoch)
  TAVRIN_WIRE_FIELD_ENCODE_REQ((*this), mediaUnitIndex)
  TAVRIN_WIRE_FIELD_ENCODE_REQ((*this), codecUnitFingerprint)
  TAVRIN_WIRE_FIELD_ENCODE_OPT((*this), tileVersion)
  TAVRIN_WIRE_FIELD_ENCODE_OPT((*this), dependencyVersion)
  TAVRIN_WIRE_FIELD_ENCODE_OPT((*this), trigger)
  return json;
}

MosaicUnitKeyframeRequest MosaicUnitKeyframeRequest::fromJson(const Json& json) {
  detail::requireObject(json, "mosaicUnit");
  MosaicUnitKeyframeRequest m;
  TAVRIN_WIRE_FIELD_DECODE_REQ(m, tilePlanEpoch, std::uint32_t, )
  TAVRIN_WIRE_FIELD_DECODE_REQ(m, mediaUnitIndex, std::uint16_t, )
  TAVRIN_WIRE_FIELD_DECODE_REQ(m, codecUnitFingerprint, std::uint32_t, )
  TAVRIN_WIRE_FIELD_DECODE_OPT(m, tileVersion, std::uint32_t, )
  TAVRIN_WIRE_FIELD_DECODE_OPT(m, dependencyVersion, std::uint32_t, )
  TAVRIN_WIRE_FIELD_DECODE_OPT(m, trigger, std::string, )
  return m;
}

Json KeyframeRequestMessage::toJson() const {
  Json json = Json::object();
  TAVRIN_WIRE_FIELD_ENCODE_REQ((*this), streamID)
  TAVRIN_WIRE_FIELD_ENCODE_DFX((*this), recoveryCause, TavrinMediaFeedbackRecoveryCause::none)
  TAVRIN_WIRE_FIELD_ENCODE_OPT((*this), mosaicUnit)
  return json;
}

KeyframeRequestMessage KeyframeRequestMessage::fromJson(const Json& json) {
  detail::requireObject(json, "KeyframeRequestMessage");
  KeyframeRequestMessage m;
  TAVRIN_WIRE_FIELD_DECODE_REQ(m, streamID, std::uint16_t, )
  TAVRIN_WIRE_FIELD_DECODE_DEF(m, recoveryCause, TavrinMediaFeedbackRecoveryCause, TavrinMediaFeedbackRecoveryCause::none)
  TAVRIN_WIRE_FIELD_DECODE_OPT(m, mosaicUnit, MosaicUnitKeyframeRequest, )
  return m;
}

KeyframeRecoveryAckMessage::KeyframeRecoveryAckMessage(std::uint16_t streamID, std::int64_t deadlineMilliseconds,
                                                       bool accepted, KeyframeRecoveryAckState state)
    : streamID_(streamID), deadlineMilliseconds_(std::max<std::int64_t>(0, deadlineMilliseconds)), accepted_(accepted), state_(state) {}

Json KeyframeRecoveryAckMessage::toJson() const {
  Json json = Json::object();
  json["streamID"] = streamID_;
  json["deadlineMilliseconds"] = deadlineMilliseconds_;
  json["accepted"] = accepted_;
  json["state"] = tavrin::toJson(state_);
  return json;
}

KeyframeRecoveryAckMessage KeyframeRecoveryAckMessage::fromJson(const Json& json) {
  detail::requireObject(json, "KeyframeRecoveryAckMessage");
  auto streamID = detail::decodeField<std::uint16_t>(platform::foundation::requireMember(json, "streamID"), "streamID");
  auto deadline = detail::decodeField<std::int64_t>(platform::foundation::requireMember(json, "deadlineMilliseconds"),
                                                    "deadlineMilliseconds");
  bool accepted = platform::foundation::optionalBool(json, "accepted").value_or(true);
  auto state = tavrin::optionalEnum<KeyframeRecoveryAckState>(json, "state")
                   .value_or(accepted ? KeyframeRecoveryAckState::accepted : KeyframeRecoveryAckState::cooldown);
  return KeyframeRecoveryAckMessage(streamID, deadline, accepted, state);
}

}  // namespace tavrin::wire
