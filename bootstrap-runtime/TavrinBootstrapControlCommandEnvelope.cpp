#include "bootstrap-runtime/TavrinBootstrapControlCommandEnvelope.hpp"

#include "platform/foundation/Json.hpp"

namespace tavrin::bootstrap_runtime {

namespace pf = platform::foundation;

quarn::QuarnBootstrapControlPeer TavrinBootstrapControlCommandEnvelope::authenticatedPeer() const {
  return {peerKeyID, peerPublicKey, peerEndpoint};
}

pf::Json TavrinBootstrapControlCommandEnvelope::toJson() const {
  pf::Json j = pf::Json::object();
  j["id"] = pf::jsonUUID(id);
  j["identifier"] = identifier;
  if (body) j["body"] = pf::jsonBytes(*body);
  j["peerKeyID"] = peerKeyID;
  j["peerPublicKey"] = pf::jsonBytes(peerPublicKey);
  j["peerEndpoint"] = peerEndpoint;
  j["receivedAt"] = receivedAt.timeIntervalSince1970() * 1000.0;
  return j;
}

TavrinBootstrapControlCommandEnvelope TavrinBootstrapControlCommandEnvelope::fromJson(const pf::Json& json) {
  TavrinBootstrapControlCommandEnvelope e;
  e.id = pf::requireUUID(json, "id");
  e.identifier = pf::requireString(json, "identifier");
  e.body = pf::optionalBytes(json, "body");
  e.peerKeyID = pf::requireString(json, "peerKeyID");
  e.peerPublicKey = pf::requireBytes(json, "peerPublicKey");
  e.peerEndpoint = pf::requireString(json, "peerEndpoint");
  e.receivedAt = pf::requireDateMillis1970(json, "receivedAt");
  return e;
}

}  // namespace tavrin::bootstrap_runtime
