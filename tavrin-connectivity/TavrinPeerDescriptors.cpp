#include "tavrin-connectivity/TavrinPeerDescriptors.hpp"

#include <limits>

#include "platform/foundation/Json.hpp"
#include "tavrin-connectivity/TavrinPeerAdvertisementMetadata.hpp"

namespace tavrin::connectivity {

namespace pf = platform::foundation;
using pf::Json;

namespace {

template <typename E>
void putEnum(Json& j, const char* key, const std::optional<E>& value) {
  if (value) j[key] = pf::rawValueJson(*value);
}

template <typename T>
void putNumber(Json& j, const char* key, const std::optional<T>& value) {
  if (!value) return;
  if constexpr (std::is_floating_point_v<T>) {
    j[key] = pf::finiteNumber(*value, key);
  } else {
    j[key] = *value;
  }
}

std::vector<std::string> requireStrings(const Json& json, std::string_view key) {
  const auto& array = pf::requireMember(json, key);
  if (!array.is_array()) throw pf::JsonDecodingError(std::string(key) + " is not an array");
  std::vector<std::string> values;
  for (const auto& element : array) values.push_back(pf::asString(element, key));
  return values;
}

TavrinDirectPathKind directPathKindOf(quarn::QuarnDirectPathKind kind) {
  switch (kind) {
    case quarn::QuarnDirectPathKind::wired: return TavrinDirectPathKind::wired;
    case quarn::QuarnDirectPathKind::wifi: return TavrinDirectPathKind::wifi;
    case quarn::QuarnDirectPathKind::awdl: return TavrinDirectPathKind::proximityWireless;
    case quarn::QuarnDirectPathKind::other: return TavrinDirectPathKind::other;
  }
  return TavrinDirectPathKind::other;
}

TavrinTransportPathStatus pathStatusOf(quarn::QuarnSessionNetworkPathStatus status) {
  switch (status) {
    case quarn::QuarnSessionNetworkPathStatus::satisfied: return TavrinTransportPathStatus::satisfied;
    case quarn::QuarnSessionNetworkPathStatus::unsatisfied: return TavrinTransportPathStatus::unsatisfied;
    case quarn::QuarnSessionNetworkPathStatus::requiresConnection: return TavrinTransportPathStatus::requiresConnection;
  }
  return TavrinTransportPathStatus::unsatisfied;
}

}  // namespace

Json TavrinDirectTransportDescriptor::toJson() const {
  Json j = Json::object();
  j["kind"] = pf::rawValueJson(kind);
  j["port"] = port;
  putEnum(j, "pathKind", pathKind);
  return j;
}

TavrinDirectTransportDescriptor TavrinDirectTransportDescriptor::fromJson(const Json& json) {
  return {.kind = pf::requireEnum<TavrinTransportKind>(json, "kind"),
          .port = pf::requireInteger<std::uint16_t>(json, "port"),
          .pathKind = pf::optionalEnum<TavrinDirectPathKind>(json, "pathKind")};
}

Json TavrinPeerDescriptor::toJson() const {
  Json j = Json::object();
  j["id"] = id.toJson();
  j["name"] = name;
  if (deviceType) j["deviceType"] = std::string(identity::rawValue(*deviceType));
  pf::putOptional(j, "endpointDescription", endpointDescription);
  putNumber(j, "protocolVersion", protocolVersion);
  pf::putOptional(j, "identityKeyID", identityKeyID);
  Json transports = Json::array();
  for (const auto& transport : directTransports) transports.push_back(transport.toJson());
  j["directTransports"] = std::move(transports);
  j["targetSource"] = pf::rawValueJson(targetSource);
  return j;
}

TavrinPeerDescriptor TavrinPeerDescriptor::fromJson(const Json& json) {
  TavrinPeerDescriptor peer;
  peer.id = pf::requireRecord(json, "id", &identity::TavrinPeerID::fromJson);
  peer.name = pf::requireString(json, "name");
  if (auto text = pf::optionalString(json, "deviceType")) {
    peer.deviceType = identity::tavrinDeviceTypeFromRawValue(*text);
    if (!peer.deviceType)
      throw pf::JsonDecodingError("Cannot initialize TavrinDeviceType from invalid String value " + *text);
  }
  peer.endpointDescription = pf::optionalString(json, "endpointDescription");
  peer.protocolVersion = pf::optionalInteger<std::int64_t>(json, "protocolVersion");
  peer.identityKeyID = pf::optionalString(json, "identityKeyID");
  const auto& transports = pf::requireMember(json, "directTransports");
  if (!transports.is_array()) throw pf::JsonDecodingError("directTransports is not an array");
  for (const auto& transport : transports)
    peer.directTransports.push_back(TavrinDirectTransportDescriptor::fromJson(transport));
  peer.targetSource = pf::requireEnum<TavrinConnectivityTargetSource>(json, "targetSource");
  return peer;
}

Json TavrinHostDescriptor::toJson() const {
  Json j = Json::object();
  j["peer"] = peer.toJson();
  putEnum(j, "sessionAvailability", sessionAvailability);
  pf::putOptional(j, "acceptsNewConnections", acceptsNewConnections);
  pf::putOptional(j, "allowsRemoteAccess", allowsRemoteAccess);
  return j;
}

TavrinHostDescriptor TavrinHostDescriptor::fromJson(const Json& json) {
  return {.peer = pf::requireRecord(json, "peer", &TavrinPeerDescriptor::fromJson),
          .sessionAvailability = pf::optionalEnum<wire::TavrinHostSessionAvailability>(json, "sessionAvailability"),
          .acceptsNewConnections = pf::optionalBool(json, "acceptsNewConnections"),
          .allowsRemoteAccess = pf::optionalBool(json, "allowsRemoteAccess")};
}

std::uint64_t TavrinConnectivityDropCounts::total() const noexcept {
  std::uint64_t sum = 0;
  for (auto count : {deadlineExpired, queueLimit, superseded, unsupportedTransport, closed}) {
    if (count > std::numeric_limits<std::uint64_t>::max() - sum) return std::numeric_limits<std::uint64_t>::max();
    sum += count;
  }
  return sum;
}

Json TavrinConnectivityDropCounts::toJson() const {
  return Json{{"deadlineExpired", deadlineExpired},
              {"queueLimit", queueLimit},
              {"superseded", superseded},
              {"unsupportedTransport", unsupportedTransport},
              {"closed", closed}};
}

TavrinConnectivityDropCounts TavrinConnectivityDropCounts::fromJson(const Json& json) {
  return {.deadlineExpired = pf::requireInteger<std::uint64_t>(json, "deadlineExpired"),
          .queueLimit = pf::requireInteger<std::uint64_t>(json, "queueLimit"),
          .superseded = pf::requireInteger<std::uint64_t>(json, "superseded"),
          .unsupportedTransport = pf::requireInteger<std::uint64_t>(json, "unsupportedTransport"),
          .closed = pf::requireInteger<std::uint64_t>(json, "closed")};
}

Json TavrinTransportPathSnapshot::toJson() const {
  Json j = Json::object();
  j["status"] = pf::rawValueJson(status);
  j["interfaceNames"] = interfaceNames;
  j["isExpensive"] = isExpensive;
  j["isConstrained"] = isConstrained;
  j["supportsIPv4"] = supportsIPv4;
  j["supportsIPv6"] = supportsIPv6;
  j["usesWiFi"] = usesWiFi;
  j["usesWiredEthernet"] = usesWiredEthernet;
  j["usesCellular"] = usesCellular;
  j["usesLoopback"] = usesLoopback;
  j["usesOther"] = usesOther;
  putEnum(j, "selectedTransport", selectedTransport);
  j["targetSource"] = pf::rawValueJson(targetSource);
  pf::putOptional(j, "receiveSemantics", receiveSemantics);
  putEnum(j, "serviceClass", serviceClass);
  putNumber(j, "usableDatagramSize", usableDatagramSize);
  putNumber(j, "queueDwellP50Ms", queueDwellP50Ms);
  putNumber(j, "queueDwellP95Ms", queueDwellP95Ms);
  putNumber(j, "queueDwellP99Ms", queueDwellP99Ms);
  putNumber(j, "queuedBytes", queuedBytes);
  putNumber(j, "outstandingBytes", outstandingBytes);
  j["dropCounts"] = dropCounts.toJson();
  putNumber(j, "firstControlMessageMs", firstControlMessageMs);
  putNumber(j, "firstMediaPacketMs", firstMediaPacketMs);
  return j;
}

TavrinTransportPathSnapshot TavrinTransportPathSnapshot::fromJson(const Json& json) {
  TavrinTransportPathSnapshot s;
  s.status = pf::requireEnum<TavrinTransportPathStatus>(json, "status");
  s.interfaceNames = requireStrings(json, "interfaceNames");
  s.isExpensive = pf::requireBool(json, "isExpensive");
  s.isConstrained = pf::requireBool(json, "isConstrained");
  s.supportsIPv4 = pf::requireBool(json, "supportsIPv4");
  s.supportsIPv6 = pf::requireBool(json, "supportsIPv6");
  s.usesWiFi = pf::requireBool(json, "usesWiFi");
  s.usesWiredEthernet = pf::requireBool(json, "usesWiredEthernet");
  s.usesCellular = pf::requireBool(json, "usesCellular");
  s.usesLoopback = pf::requireBool(json, "usesLoopback");
  s.usesOther = pf::requireBool(json, "usesOther");
  s.selectedTransport = pf::optionalEnum<TavrinTransportKind>(json, "selectedTransport");
  s.targetSource = pf::requireEnum<TavrinConnectivityTargetSource>(json, "targetSource");
  s.receiveSemantics = pf::optionalString(json, "receiveSemantics");
  s.serviceClass = pf::optionalEnum<TavrinDatagramServiceClass>(json, "serviceClass");
  s.usableDatagramSize = pf::optionalInteger<std::int64_t>(json, "usableDatagramSize");
  s.queueDwellP50Ms = pf::optionalDouble(json, "queueDwellP50Ms");
  s.queueDwellP95Ms = pf::optionalDouble(json, "queueDwellP95Ms");
  s.queueDwellP99Ms = pf::optionalDouble(json, "queueDwellP99Ms");
  s.queuedBytes = pf::optionalInteger<std::uint64_t>(json, "queuedBytes");
  s.outstandingBytes = pf::optionalInteger<std::uint64_t>(json, "outstandingBytes");
  s.dropCounts = pf::requireRecord(json, "dropCounts", &TavrinConnectivityDropCounts::fromJson);
  s.firstControlMessageMs = pf::optionalDouble(json, "firstControlMessageMs");
  s.firstMediaPacketMs = pf::optionalDouble(json, "firstMediaPacketMs");
  return s;
}

TavrinTransportKind TavrinConnectivityQuarnAdapter::transportKind(quarn::QuarnTransportKind kind) noexcept {
  switch (kind) {
    case quarn::QuarnTransportKind::tcp: return TavrinTransportKind::tcp;
    case quarn::QuarnTransportKind::quic: return TavrinTransportKind::quic;
    case quarn::QuarnTransportKind::udp: return TavrinTransportKind::udp;
  }
  return TavrinTransportKind::tcp;
}

identity::TavrinDeviceType TavrinConnectivityQuarnAdapter::deviceType(quarn::DeviceType type) noexcept {
  switch (type) {
    case quarn::DeviceType::mac: return identity::TavrinDeviceType::mac;
    case quarn::DeviceType::iPad: return identity::TavrinDeviceType::iPad;
    case quarn::DeviceType::iPhone: return identity::TavrinDeviceType::iPhone;
    case quarn::DeviceType::vision: return identity::TavrinDeviceType::vision;
    case quarn::DeviceType::unknown: return identity::TavrinDeviceType::unknown;
  }
  return identity::TavrinDeviceType::unknown;
}

std::optional<TavrinDatagramServiceClass> TavrinConnectivityQuarnAdapter::datagramServiceClass(
    const std::optional<std::string>& quarnServiceClass) {
  if (!quarnServiceClass) return std::nullopt;
  static constexpr std::pair<const char*, TavrinDatagramServiceClass> table[] = {
      {"best-effort", TavrinDatagramServiceClass::bestEffort},
      {"background", TavrinDatagramServiceClass::background},
      {"interactive-video", TavrinDatagramServiceClass::interactiveVideo},
      {"interactive-voice", TavrinDatagramServiceClass::interactiveVoice},
      {"responsive-data", TavrinDatagramServiceClass::responsiveData},
      {"signaling", TavrinDatagramServiceClass::signaling},
  };
  for (const auto& [text, serviceClass] : table) {
    if (*quarnServiceClass == text) return serviceClass;
  }
  return std::nullopt;
}

TavrinPeerDescriptor TavrinConnectivityQuarnAdapter::peerDescriptor(
    const quarn::QuarnPeerIdentity& identity, const std::optional<quarn::QuarnPeerAdvertisement>& advertisement,
    TavrinConnectivityTargetSource targetSource) {
  TavrinPeerDescriptor peer;
  peer.id = identity::TavrinPeerID{.deviceID = identity.deviceID, .appID = std::nullopt};
  peer.name = identity.name;
  peer.deviceType = deviceType(identity.deviceType);
  peer.endpointDescription = identity.endpoint;
  peer.identityKeyID = identity.identityKeyID;
  if (advertisement) {
    peer.protocolVersion = TavrinPeerAdvertisementMetadata::discoveryProtocolVersion(*advertisement);
    if (!peer.identityKeyID) peer.identityKeyID = advertisement->identityKeyID();
    for (const auto& transport : advertisement->directTransports()) {
      peer.directTransports.push_back(
          {.kind = transportKind(transport.transportKind),
           .port = transport.port,
           .pathKind = transport.pathKind ? std::optional(directPathKindOf(*transport.pathKind)) : std::nullopt});
    }
  }
  peer.targetSource = targetSource;
  return peer;
}

std::optional<TavrinTransportPathSnapshot> TavrinConnectivityQuarnAdapter::transportPathSnapshot(
    const std::optional<quarn::QuarnSessionNetworkPathSnapshot>& path,
    const std::optional<quarn::QuarnAuthenticatedSessionContext>& context,
    std::optional<TavrinTransportKind> selectedTransport, TavrinConnectivityTargetSource targetSource) {
  if (!path) return std::nullopt;
  TavrinTransportPathSnapshot s;
  s.status = pathStatusOf(path->status);
  s.interfaceNames = path->interfaceNames;
  s.isExpensive = path->isExpensive;
  s.isConstrained = path->isConstrained;
  s.supportsIPv4 = path->supportsIPv4;
  s.supportsIPv6 = path->supportsIPv6;
  s.usesWiFi = path->usesWiFi;
  s.usesWiredEthernet = path->usesWiredEthernet;
  s.usesCellular = path->usesCellular;
  s.usesLoopback = path->usesLoopback;
  s.usesOther = path->usesOther;
  s.selectedTransport = selectedTransport;
  s.targetSource = targetSource;
  if (context) {
    s.receiveSemantics = context->transportDiagnostics.receiveSemantics;
    s.usableDatagramSize = context->transportDiagnostics.usableDatagramSize;
    s.serviceClass = datagramServiceClass(context->transportDiagnostics.serviceClass);
  }
  return s;
}

}  // namespace tavrin::connectivity
