#include "tavrin-wire/host-services/SharedClipboardMessages.hpp"

#include <algorithm>

#include "platform/foundation/Json.hpp"

namespace tavrin::wire {

namespace pf = platform::foundation;

Json SharedClipboardStatusMessage::toJson() const {
  Json j = Json::object();
  j["enabled"] = enabled;
  return j;
}

SharedClipboardStatusMessage SharedClipboardStatusMessage::fromJson(const Json& json) {
  return {pf::requireBool(json, "enabled")};
}

Json SharedClipboardRepresentation::toJson() const {
  Json j = Json::object();
  j["kind"] = pf::rawValueJson(kind);
  pf::putOptional(j, "contentType", contentType);
  pf::putOptional(j, "filename", filename);
  j["byteCount"] = byteCount;
  return j;
}

SharedClipboardRepresentation SharedClipboardRepresentation::fromJson(const Json& json) {
  SharedClipboardRepresentation r;
  r.kind = pf::requireEnum<SharedClipboardRepresentationKind>(json, "kind");
  r.contentType = pf::optionalString(json, "contentType");
  r.filename = pf::optionalString(json, "filename");
  r.byteCount = pf::requireInteger<std::int64_t>(json, "byteCount");
  return r;
}

std::strong_ordering operator<=>(const TavrinSharedClipboardOrderingToken& a,
                                 const TavrinSharedClipboardOrderingToken& b) noexcept {
  if (auto order = a.logicalVersion <=> b.logicalVersion; order != 0) return order;
  // The upper-case text form sorts as the 16 bytes do.
  const auto& x = a.changeID.bytes();
  const auto& y = b.changeID.bytes();
  return std::lexicographical_compare_three_way(x.begin(), x.end(), y.begin(), y.end());
}

Json SharedClipboardUpdateMessage::toJson() const {
  Json j = Json::object();
  j["changeID"] = pf::jsonUUID(changeID);
  j["logicalVersion"] = logicalVersion;
  j["sentAtMs"] = sentAtMs;
  j["representation"] = representation.toJson();
  if (encryptedPayload) j["encryptedPayload"] = pf::jsonBytes(*encryptedPayload);
  j["chunkIndex"] = chunkIndex;
  j["chunkCount"] = chunkCount;
  return j;
}

SharedClipboardUpdateMessage SharedClipboardUpdateMessage::fromJson(const Json& json) {
  SharedClipboardUpdateMessage m;
  m.changeID = pf::requireUUID(json, "changeID");
  m.logicalVersion = pf::requireInteger<std::uint64_t>(json, "logicalVersion");
  m.sentAtMs = pf::requireInteger<std::int64_t>(json, "sentAtMs");
  m.representation = pf::requireRecord(json, "representation", SharedClipboardRepresentation::fromJson);
  m.encryptedPayload = pf::optionalBytes(json, "encryptedPayload");
  m.chunkIndex = pf::requireInteger<std::int64_t>(json, "chunkIndex");
  m.chunkCount = pf::requireInteger<std::int64_t>(json, "chunkCount");
  return m;
}

}  // namespace tavrin::wire
