#include "tavrin-wire/TavrinFeatureEnvelope.hpp"

#include "platform/foundation/Hashing.hpp"
#include "platform/foundation/Json.hpp"

namespace tavrin::wire {

namespace pf = platform::foundation;

Json TavrinFeatureEnvelope::toJson() const {
  Json j = Json::object();
  j["feature"] = feature.toJson();
  j["schemaVersion"] = schemaVersion;
  j["messageID"] = pf::jsonUUID(messageID);
  j["payload"] = pf::jsonBytes(payload);
  return j;
}

TavrinFeatureEnvelope TavrinFeatureEnvelope::fromJson(const Json& json) {
  TavrinFeatureEnvelope e;
  e.feature = TavrinControlFeature::fromJson(pf::requireMember(json, "feature"));
  e.schemaVersion = pf::requireInteger<std::uint16_t>(json, "schemaVersion");
  e.messageID = pf::requireUUID(json, "messageID");
  e.payload = pf::requireBytes(json, "payload");
  return e;
}

}  // namespace tavrin::wire

std::size_t std::hash<tavrin::wire::TavrinFeatureEnvelope>::operator()(
    const tavrin::wire::TavrinFeatureEnvelope& envelope) const noexcept {
  std::size_t seed = 0;
  platform::foundation::hashCombine(seed, envelope.feature.rawValue);
  platform::foundation::hashCombine(seed, envelope.schemaVersion);
  platform::foundation::hashCombine(seed, envelope.messageID);
  platform::foundation::hashCombine(seed, envelope.payload);
  return seed;
}
