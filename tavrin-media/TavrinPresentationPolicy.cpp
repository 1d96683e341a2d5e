#include "tavrin-media/TavrinPresentationPolicy.hpp"

#include "platform/foundation/Json.hpp"

namespace tavrin::media {

namespace pf = platform::foundation;

Json StreamPresentationRequest::toJson() const {
  Json j = Json::object();
  j["id"] = pf::jsonUUID(id);
  j["kind"] = tavrin::toJson(kind);
  if (ownerID) j["ownerID"] = pf::jsonUUID(*ownerID);
  if (requestedSize) j["requestedSize"] = tavrin::toJson(*requestedSize);
  return j;
}

StreamPresentationRequest StreamPresentationRequest::fromJson(const Json& json) {
  StreamPresentationRequest r;
  r.id = pf::requireUUID(json, "id");
  r.kind = requireEnum<StreamPresentationKind>(json, "kind");
  r.ownerID = pf::optionalUUID(json, "ownerID");
  if (auto* size = pf::optionalMember(json, "requestedSize")) r.requestedSize = sizeFromJson(*size, "requestedSize");
  return r;
}

Json TavrinPresentationPolicy::toJson() const {
  Json j = Json::object();
  j["kind"] = tavrin::toJson(kind);
  if (request) j["request"] = request->toJson();
  j["prefersPrimaryFocus"] = prefersPrimaryFocus;
  return j;
}

TavrinPresentationPolicy TavrinPresentationPolicy::fromJson(const Json& json) {
  TavrinPresentationPolicy p;
  p.kind = requireEnum<StreamPresentationKind>(json, "kind");
  if (auto* request = pf::optionalMember(json, "request")) p.request = StreamPresentationRequest::fromJson(*request);
  p.prefersPrimaryFocus = pf::requireBool(json, "prefersPrimaryFocus");
  return p;
}

}  // namespace tavrin::media
