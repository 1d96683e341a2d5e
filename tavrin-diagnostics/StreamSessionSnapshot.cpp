#include "tavrin-diagnostics/StreamSessionSnapshot.hpp"

#include "platform/foundation/Json.hpp"

namespace tavrin::diagnostics {

namespace fd = platform::foundation;

fd::Json StreamSessionSnapshot::toJson() const {
  fd::Json json = fd::Json::object();
  json["id"] = fd::jsonUUID(id);
  json["kind"] = media::toJson(kind);
  json["streamID"] = streamID;
  json["mediaStreamID"] = mediaStreamID;
  if (appSessionID) json["appSessionID"] = fd::jsonUUID(*appSessionID);
  fd::Json presentations = fd::Json::array();
  for (const auto& presentation : presentationIDs) presentations.push_back(fd::jsonUUID(presentation));
  json["presentationIDs"] = std::move(presentations);
  return json;
}

StreamSessionSnapshot StreamSessionSnapshot::fromJson(const fd::Json& json) {
  StreamSessionSnapshot snapshot;
  snapshot.id = fd::requireUUID(json, "id");
  snapshot.kind = media::streamKindFromJson(fd::requireMember(json, "kind"));
  snapshot.streamID = fd::requireInteger<std::uint16_t>(json, "streamID");
  snapshot.mediaStreamID = fd::requireInteger<std::uint16_t>(json, "mediaStreamID");
  snapshot.appSessionID = fd::optionalUUID(json, "appSessionID");
  const auto& presentations = fd::requireMember(json, "presentationIDs");
  if (!presentations.is_array()) throw fd::JsonDecodingError("Expected an array for \"presentationIDs\".");
  for (const auto& element : presentations) snapshot.presentationIDs.push_back(fd::asUUID(element, "presentationIDs"));
  return snapshot;
}

fd::Json StreamPresentationSnapshot::toJson() const {
  fd::Json json = fd::Json::object();
  json["id"] = fd::jsonUUID(id);
  json["kind"] = tavrin::toJson(kind);
  if (ownerID) json["ownerID"] = fd::jsonUUID(*ownerID);
  if (sessionID) json["sessionID"] = fd::jsonUUID(*sessionID);
  fd::putOptional(json, "streamID", streamID);
  fd::putOptional(json, "mediaStreamID", mediaStreamID);
  return json;
}

StreamPresentationSnapshot StreamPresentationSnapshot::fromJson(const fd::Json& json) {
  StreamPresentationSnapshot snapshot;
  snapshot.id = fd::requireUUID(json, "id");
  snapshot.kind = tavrin::requireEnum<media::StreamPresentationKind>(json, "kind");
  snapshot.ownerID = fd::optionalUUID(json, "ownerID");
  snapshot.sessionID = fd::optionalUUID(json, "sessionID");
  snapshot.streamID = fd::optionalInteger<std::uint16_t>(json, "streamID");
  snapshot.mediaStreamID = fd::optionalInteger<std::uint16_t>(json, "mediaStreamID");
  return snapshot;
}

}  // namespace tavrin::diagnostics
