#include "tavrin-media/TavrinEncodedMediaUnit.hpp"

#include "platform/foundation/Json.hpp"

#include <algorithm>

namespace tavrin::media {

namespace pf = platform::foundation;

Json TavrinEncodedMediaUnit::toJson() const {
  Json j = Json::object();
  j["streamID"] = streamID;
  j["topologyID"] = topologyID.toJson();
  j["mediaUnitID"] = mediaUnitID.toJson();
  j["unitFrameNumber"] = unitFrameNumber;
  j["presentationTime"] = presentationTime.toJson();
  j["dependency"] = tavrin::toJson(dependency);
  j["payload"] = pf::jsonBytes(payload);
  return j;
}

TavrinEncodedMediaUnit TavrinEncodedMediaUnit::fromJson(const Json& json) {
  TavrinEncodedMediaUnit u;
  u.streamID = pf::requireInteger<std::uint16_t>(json, "streamID");
  u.topologyID = TavrinMediaTopologyID::fromJson(pf::requireMember(json, "topologyID"));
  u.mediaUnitID = TavrinMediaUnitID::fromJson(pf::requireMember(json, "mediaUnitID"));
  u.unitFrameNumber = pf::requireInteger<std::uint32_t>(json, "unitFrameNumber");
  u.presentationTime = TavrinPresentationTime::fromJson(pf::requireMember(json, "presentationTime"));
  u.dependency = requireEnum<TavrinMediaDependency>(json, "dependency");
  u.payload = pf::requireBytes(json, "payload");
  return u;
}

TavrinEncodedMediaBatch::TavrinEncodedMediaBatch(std::uint16_t streamID, TavrinMediaTopologyID topologyID,
                                                 std::vector<TavrinEncodedMediaUnit> units)
    : streamID(streamID), topologyID(topologyID) {
  for (auto& unit : units)
    if (unit.streamID == streamID && unit.topologyID == topologyID) this->units.push_back(std::move(unit));
}

Json TavrinEncodedMediaBatch::toJson() const {
  Json j = Json::object();
  j["streamID"] = streamID;
  j["topologyID"] = topologyID.toJson();
  Json list = Json::array();
  for (const auto& u : units) list.push_back(u.toJson());
  j["units"] = std::move(list);
  return j;
}

TavrinEncodedMediaBatch TavrinEncodedMediaBatch::fromJson(const Json& json) {
  TavrinEncodedMediaBatch b;
  b.streamID = pf::requireInteger<std::uint16_t>(json, "streamID");
  b.topologyID = TavrinMediaTopologyID::fromJson(pf::requireMember(json, "topologyID"));
  const Json& list = pf::requireMember(json, "units");
  if (!list.is_array()) throw pf::JsonDecodingError("Expected an array for \"units\".");
  for (const auto& u : list) b.units.push_back(TavrinEncodedMediaUnit::fromJson(u));
  return b;
}

TavrinPacketizerInput::TavrinPacketizerInput(TavrinEncodedMediaUnit unit, std::int64_t maximumPayloadBytes)
    : unit(std::move(unit)), maximumPayloadBytes(std::max<std::int64_t>(maximumPayloadBytes, 1)) {}

Json TavrinPacketizerInput::toJson() const {
  Json j = Json::object();
  j["unit"] = unit.toJson();
  j["maximumPayloadBytes"] = maximumPayloadBytes;
  return j;
}

TavrinPacketizerInput TavrinPacketizerInput::fromJson(const Json& json) {
  TavrinPacketizerInput p;
  p.unit = TavrinEncodedMediaUnit::fromJson(pf::requireMember(json, "unit"));
  p.maximumPayloadBytes = pf::requireInteger<std::int64_t>(json, "maximumPayloadBytes");
  return p;
}

Json TavrinRecoveryScope::toJson() const {
  Json j = Json::object();
  j["streamID"] = streamID;
  if (topologyID) j["topologyID"] = topologyID->toJson();
  if (mediaUnitID) j["mediaUnitID"] = mediaUnitID->toJson();
  return j;
}

TavrinRecoveryScope TavrinRecoveryScope::fromJson(const Json& json) {
  TavrinRecoveryScope s;
  s.streamID = pf::requireInteger<std::uint16_t>(json, "streamID");
  if (auto* t = pf::optionalMember(json, "topologyID")) s.topologyID = TavrinMediaTopologyID::fromJson(*t);
  if (auto* u = pf::optionalMember(json, "mediaUnitID")) s.mediaUnitID = TavrinMediaUnitID::fromJson(*u);
  return s;
}

Json TavrinRecoveryRequest::toJson() const {
  Json j = Json::object();
  j["scope"] = scope.toJson();
  j["cause"] = tavrin::toJson(cause);
  return j;
}

TavrinRecoveryRequest TavrinRecoveryRequest::fromJson(const Json& json) {
  return {TavrinRecoveryScope::fromJson(pf::requireMember(json, "scope")), requireEnum<TavrinRecoveryCause>(json, "cause")};
}

}  // namespace tavrin::media
