#include "tavrin-wire/SessionLifecycleMessages.hpp"

#include "platform/foundation/Json.hpp"

namespace tavrin::wire {

namespace pf = platform::foundation;

Json DisconnectMessage::toJson() const {
  Json j = Json::object();
  j["reason"] = pf::rawValueJson(reason);
  return j;
}

DisconnectMessage DisconnectMessage::fromJson(const Json& json) {
  return {pf::requireEnum<DisconnectReason>(json, "reason")};
}

Json TransportRefreshRequestMessage::toJson() const {
  Json j = Json::object();
  pf::putOptional(j, "streamID", streamID);
  j["reason"] = reason;
  return j;
}

TransportRefreshRequestMessage TransportRefreshRequestMessage::fromJson(const Json& json) {
  TransportRefreshRequestMessage m;
  m.streamID = pf::optionalInteger<std::uint16_t>(json, "streamID");
  m.reason = pf::requireString(json, "reason");
  return m;
}

ClientBackgroundLeaseMessage::ClientBackgroundLeaseMessage(double durationSeconds, ClientBackgroundLeaseMode mode,
                                                           std::optional<UUID> leaseID)
    : leaseID(leaseID.value_or(UUID::random())), durationSeconds(durationSeconds), mode(mode) {}

Json ClientBackgroundLeaseMessage::toJson() const {
  Json j = Json::object();
  j["leaseID"] = pf::jsonUUID(leaseID);
  j["durationSeconds"] = pf::finiteNumber(durationSeconds, "durationSeconds");
  j["mode"] = pf::rawValueJson(mode);
  return j;
}

ClientBackgroundLeaseMessage ClientBackgroundLeaseMessage::fromJson(const Json& json) {
  ClientBackgroundLeaseMessage m;
  m.leaseID = pf::requireUUID(json, "leaseID");
  m.durationSeconds = pf::requireDouble(json, "durationSeconds");
  m.mode = pf::requireEnum<ClientBackgroundLeaseMode>(json, "mode");
  return m;
}

}  // namespace tavrin::wire
