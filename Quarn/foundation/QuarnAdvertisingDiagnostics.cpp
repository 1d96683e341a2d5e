#include "Quarn/foundation/QuarnAdvertisingDiagnostics.hpp"

#include "platform/foundation/Json.hpp"

namespace quarn {

using platform::foundation::Json;
using platform::foundation::JsonDecodingError;

const char* rawValue(QuarnAdvertisingState state) {
  switch (state) {
    case QuarnAdvertisingState::idle:
      return "idle";
    case QuarnAdvertisingState::starting:
      return "starting";
    case QuarnAdvertisingState::advertising:
      return "advertising";
    case QuarnAdvertisingState::recovering:
      return "recovering";
    case QuarnAdvertisingState::failed:
      return "failed";
  }
  return "idle";
}

std::optional<QuarnAdvertisingState> advertisingStateFromRawValue(std::string_view text) {
  for (auto s : {QuarnAdvertisingState::idle, QuarnAdvertisingState::starting, QuarnAdvertisingState::advertising,
                 QuarnAdvertisingState::recovering, QuarnAdvertisingState::failed}) {
    if (text == rawValue(s)) return s;
  }
  return std::nullopt;
}

QuarnAdvertisingDiagnostics QuarnAdvertisingDiagnostics::updating(
    QuarnAdvertisingState newState, std::optional<std::string> newServiceName,
    std::optional<std::uint16_t> newBonjourPort,
    std::optional<std::map<QuarnTransportKind, std::uint16_t>> newDirectListenerPorts,
    std::optional<std::int64_t> newBonjourRecoveryAttempt) const {
  QuarnAdvertisingDiagnostics next = *this;
  next.state = newState;
  if (newServiceName) next.serviceName = std::move(newServiceName);
  next.bonjourPort = newBonjourPort;
  if (newDirectListenerPorts) next.directListenerPorts = std::move(*newDirectListenerPorts);
  if (newBonjourRecoveryAttempt) next.bonjourRecoveryAttempt = *newBonjourRecoveryAttempt;
  return next;
}

QuarnAdvertisingDiagnostics QuarnAdvertisingDiagnostics::recordingBonjourFailure(std::string description,
                                                                                 platform::foundation::Date date,
                                                                                 std::int64_t recoveryAttempt) const {
  QuarnAdvertisingDiagnostics next = *this;
  next.state = QuarnAdvertisingState::recovering;
  next.bonjourPort.reset();
  next.lastBonjourFailureDescription = std::move(description);
  next.lastBonjourFailureAt = date;
  next.bonjourRecoveryAttempt = recoveryAttempt;
  return next;
}

Json toJson(const QuarnAdvertisingDiagnostics& value) {
  Json j = Json::object();
  j["state"] = rawValue(value.state);
  platform::foundation::putOptional(j, "serviceName", value.serviceName);
  platform::foundation::putOptional(j, "bonjourPort", value.bonjourPort);
  Json ports = Json::array();
  for (const auto& [kind, port] : value.directListenerPorts) {
    ports.push_back(rawValue(kind));
    ports.push_back(port);
  }
  j["directListenerPorts"] = std::move(ports);
  platform::foundation::putOptional(j, "lastBonjourFailureDescription", value.lastBonjourFailureDescription);
  if (value.lastBonjourFailureAt) j["lastBonjourFailureAt"] = platform::foundation::jsonDate2001(*value.lastBonjourFailureAt);
  j["bonjourRecoveryAttempt"] = value.bonjourRecoveryAttempt;
  return j;
}

QuarnAdvertisingDiagnostics advertisingDiagnosticsFromJson(const Json& json) {
  namespace pf = platform::foundation;
  QuarnAdvertisingDiagnostics out;
  auto stateText = pf::requireString(json, "state");
  auto state = advertisingStateFromRawValue(stateText);
  if (!state) throw JsonDecodingError("Unknown advertising state \"" + stateText + "\" for \"state\".");
  out.state = *state;
  out.serviceName = pf::optionalString(json, "serviceName");
  out.bonjourPort = pf::optionalInteger<std::uint16_t>(json, "bonjourPort");
  const auto& ports = pf::requireMember(json, "directListenerPorts");
  if (!ports.is_array()) throw JsonDecodingError("Expected an array for \"directListenerPorts\".");
  if (ports.size() % 2 != 0) throw JsonDecodingError("Expected an even number of elements for \"directListenerPorts\".");
  for (std::size_t i = 0; i < ports.size(); i += 2) {
    auto kind = transportKindFromJson(ports[i]);
    out.directListenerPorts[kind] = pf::asInteger<std::uint16_t>(ports[i + 1], "directListenerPorts");
  }
  out.lastBonjourFailureDescription = pf::optionalString(json, "lastBonjourFailureDescription");
  out.lastBonjourFailureAt = pf::optionalDate2001(json, "lastBonjourFailureAt");
  out.bonjourRecoveryAttempt = pf::requireInteger<std::int64_t>(json, "bonjourRecoveryAttempt");
  return out;
}

}  // namespace quarn
