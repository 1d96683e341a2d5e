#include "Quarn/transport/QuarnOverlayProbeMessages.hpp"

#include "platform/foundation/Json.hpp"

namespace quarn {
namespace {

namespace pf = platform::foundation;

pf::Json parseObject(pf::ByteView payload) {
  auto json = pf::parseJson(payload);
  if (!json.is_object()) throw pf::JsonDecodingError("Expected an object.");
  return json;
}

// The platform's encoder escapes "/" by default; peers read either form.
constexpr pf::JsonWriteOptions probeWriteOptions{.sortedKeys = false, .escapeSlashes = true};

}  // namespace

pf::Bytes QuarnOverlayProbeRequest::encoded() const {
  pf::Json json = pf::Json::object();
  json["protocolVersion"] = protocolVersion;
  return pf::encodeJsonBytes(json, probeWriteOptions);
}

QuarnOverlayProbeRequest QuarnOverlayProbeRequest::decode(pf::ByteView payload) {
  auto json = parseObject(payload);
  return QuarnOverlayProbeRequest{pf::requireInteger<std::int64_t>(json, "protocolVersion")};
}

pf::Bytes QuarnOverlayProbeResponse::encoded() const {
  pf::Json json = pf::Json::object();
  json["name"] = name;
  json["deviceType"] = toJson(deviceType);
  json["advertisement"] = advertisement.toJson();
  return pf::encodeJsonBytes(json, probeWriteOptions);
}

QuarnOverlayProbeResponse QuarnOverlayProbeResponse::decode(pf::ByteView payload) {
  auto json = parseObject(payload);
  QuarnOverlayProbeResponse response;
  response.name = pf::requireString(json, "name");
  response.deviceType = deviceTypeFromJson(pf::requireMember(json, "deviceType"));
  response.advertisement = QuarnPeerAdvertisement::fromJson(pf::requireMember(json, "advertisement"));
  return response;
}

}  // namespace quarn
