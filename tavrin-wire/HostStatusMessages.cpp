#include "tavrin-wire/HostStatusMessages.hpp"

#include <algorithm>

#include "platform/foundation/Json.hpp"

namespace tavrin::wire {

namespace pf = platform::foundation;

HostCaptureRecoveryStatusMessage::HostCaptureRecoveryStatusMessage(std::uint16_t streamID,
                                                                   HostCaptureRecoveryPhase phase,
                                                                   HostCaptureRecoveryKind kind,
                                                                   std::int64_t expectedDisruptionMs)
    : streamID_(streamID), phase_(phase), kind_(kind), expectedDisruptionMs_(std::max<std::int64_t>(0, expectedDisruptionMs)) {}

Json HostCaptureRecoveryStatusMessage::toJson() const {
  Json j = Json::object();
  j["streamID"] = streamID_;
  j["phase"] = pf::rawValueJson(phase_);
  j["kind"] = pf::rawValueJson(kind_);
  j["expectedDisruptionMs"] = expectedDisruptionMs_;
  return j;
}

HostCaptureRecoveryStatusMessage HostCaptureRecoveryStatusMessage::fromJson(const Json& json) {
  return HostCaptureRecoveryStatusMessage(pf::requireInteger<std::uint16_t>(json, "streamID"),
                                          pf::requireEnum<HostCaptureRecoveryPhase>(json, "phase"),
                                          pf::requireEnum<HostCaptureRecoveryKind>(json, "kind"),
                                          pf::optionalInteger<std::int64_t>(json, "expectedDisruptionMs").value_or(0));
}

Json HostPowerStatusMessage::toJson() const {
  Json j = Json::object();
  j["hostID"] = pf::jsonUUID(hostID);
  j["hasBattery"] = hasBattery;
  pf::putOptional(j, "batteryLevel", batteryLevel);
  j["isPluggedIn"] = isPluggedIn;
  return j;
}

HostPowerStatusMessage HostPowerStatusMessage::fromJson(const Json& json) {
  HostPowerStatusMessage m;
  m.hostID = pf::requireUUID(json, "hostID");
  m.hasBattery = pf::requireBool(json, "hasBattery");
  m.batteryLevel = pf::optionalInteger<std::int64_t>(json, "batteryLevel");
  m.isPluggedIn = pf::requireBool(json, "isPluggedIn");
  return m;
}

}  // namespace tavrin::wire
