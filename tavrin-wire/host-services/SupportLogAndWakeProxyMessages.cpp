#include "tavrin-wire/host-services/SupportLogAndWakeProxyMessages.hpp"

#include "platform/foundation/Json.hpp"
#include "tavrin-wire/detail/WireCoding.hpp"

namespace tavrin::wire {

namespace pf = platform::foundation;

Json HostSupportLogArchiveRequestMessage::toJson() const {
  Json j = Json::object();
  j["requestID"] = pf::jsonUUID(requestID);
  return j;
}

HostSupportLogArchiveRequestMessage HostSupportLogArchiveRequestMessage::fromJson(const Json& json) {
  return {pf::requireUUID(json, "requestID")};
}

Json HostSupportLogArchiveMessage::toJson() const {
  Json j = Json::object();
  if (requestID) j["requestID"] = pf::jsonUUID(*requestID);
  pf::putOptional(j, "fileName", fileName);
  pf::putOptional(j, "errorMessage", errorMessage);
  return j;
}

HostSupportLogArchiveMessage HostSupportLogArchiveMessage::fromJson(const Json& json) {
  return {pf::optionalUUID(json, "requestID"), pf::optionalString(json, "fileName"),
          pf::optionalString(json, "errorMessage")};
}

Json WakeProxyRequestMessage::toJson() const {
  Json j = Json::object();
  j["requestID"] = pf::jsonUUID(requestID);
  if (targetHostID) j["targetHostID"] = pf::jsonUUID(*targetHostID);
  j["targetHostName"] = targetHostName;
  j["macAddress"] = macAddress;
  j["broadcastAddresses"] = detail::stringArray(broadcastAddresses);
  return j;
}

WakeProxyRequestMessage WakeProxyRequestMessage::fromJson(const Json& json) {
  WakeProxyRequestMessage m;
  m.requestID = pf::requireUUID(json, "requestID");
  m.targetHostID = pf::optionalUUID(json, "targetHostID");
  m.targetHostName = pf::requireString(json, "targetHostName");
  m.macAddress = pf::requireString(json, "macAddress");
  m.broadcastAddresses = detail::requireStringArray(json, "broadcastAddresses");
  return m;
}

Json WakeProxyResultMessage::toJson() const {
  Json j = Json::object();
  j["requestID"] = pf::jsonUUID(requestID);
  j["accepted"] = accepted;
  j["message"] = message;
  j["broadcastCount"] = broadcastCount;
  return j;
}

WakeProxyResultMessage WakeProxyResultMessage::fromJson(const Json& json) {
  return {pf::requireUUID(json, "requestID"), pf::requireBool(json, "accepted"), pf::requireString(json, "message"),
          pf::requireInteger<std::int64_t>(json, "broadcastCount")};
}

}  // namespace tavrin::wire
