#include "tavrin-core/TavrinConnectionRejection.hpp"

#include "platform/foundation/Json.hpp"
#include "platform/foundation/Text.hpp"

namespace tavrin {

namespace pf = platform::foundation;

namespace {

std::string versionText(const std::optional<std::int64_t>& version) {
  return version ? std::to_string(*version) : std::string("unknown");
}

std::string standardText(const TavrinConnectionRejection& r) {
  using Reason = TavrinConnectionRejection::Reason;
  switch (r.reason) {
    case Reason::protocolVersionMismatch:
      return "Tavrin versions are incompatible. Host protocol " + versionText(r.hostProtocolVersion) +
             ", client protocol " + versionText(r.clientProtocolVersion) + ".";
    case Reason::hostBusy:
      return "Host is already connected to another client.";
    case Reason::hostUpdateInProgress:
      return "Host update is in progress.";
    case Reason::rejected:
    case Reason::unknown:
      return "Connection rejected by host.";
    case Reason::unauthorized:
      return "Host rejected this device. Approve it in Tavrin Lumet on the Mac.";
    case Reason::remoteAccessDisabled:
      return "Remote connections are off on this Mac. Use the same local network or turn on Allow Remote "
             "Connections in Tavrin Lumet.";
    case Reason::takeoverRequiresTrustedRequester:
      return "Host is busy and takeover requires a trusted client.";
    case Reason::localNetworkBlocked:
      return "Tavrin can see the host but cannot open a control connection. Use the same local network, a "
             "reachable remote address, or turn on Proximity Connect in Network settings.";
    case Reason::clockSkewSuspected:
      return "The connection was blocked because this device and the Mac disagree about the current time. Turn on "
             "automatic date & time on both devices, then try again.";
    case Reason::malformedBootstrap:
      return "The host could not finish setup with this device. Try again.";
  }
  return "Connection rejected by host.";
}

}  // namespace

std::string TavrinConnectionRejection::userMessage() const {
  if (recoveryHint && !pf::trimmingWhitespaceAndNewlines(*recoveryHint).empty()) return *recoveryHint;
  std::string prefix;
  if (hostName) {
    auto trimmed = pf::trimmingWhitespaceAndNewlines(*hostName);
    if (!trimmed.empty()) prefix = trimmed + ": ";
  }
  return prefix + standardText(*this);
}

Json TavrinConnectionRejection::toJson() const {
  Json j = Json::object();
  j["reason"] = tavrin::toJson(reason);
  pf::putOptional(j, "hostName", hostName);
  pf::putOptional(j, "hostProtocolVersion", hostProtocolVersion);
  pf::putOptional(j, "clientProtocolVersion", clientProtocolVersion);
  pf::putOptional(j, "recoveryHint", recoveryHint);
  return j;
}

TavrinConnectionRejection TavrinConnectionRejection::fromJson(const Json& json) {
  TavrinConnectionRejection r;
  r.reason = requireEnum<Reason>(json, "reason");
  r.hostName = pf::optionalString(json, "hostName");
  r.hostProtocolVersion = pf::optionalInteger<std::int64_t>(json, "hostProtocolVersion");
  r.clientProtocolVersion = pf::optionalInteger<std::int64_t>(json, "clientProtocolVersion");
  r.recoveryHint = pf::optionalString(json, "recoveryHint");
  return r;
}

}  // namespace tavrin
