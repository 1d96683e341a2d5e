#include "tavrin-connectivity/TavrinNetworkConfiguration.hpp"

#include "platform/foundation/Hashing.hpp"
#include "platform/foundation/Json.hpp"
#include "tavrin-core/TavrinNetworkDefaults.hpp"

namespace tavrin::connectivity {

namespace pf = platform::foundation;

namespace {

template <typename E, typename Range>
pf::Json rawValueArray(const Range& values) {
  pf::Json array = pf::Json::array();
  for (E value : values) array.push_back(pf::rawValueJson(value));
  return array;
}

template <typename E>
std::vector<E> requireRawValueArray(const pf::Json& object, std::string_view key) {
  const pf::Json& member = pf::requireMember(object, key);
  if (!member.is_array()) throw pf::JsonDecodingError("Expected an array for \"" + std::string(key) + "\".");
  std::vector<E> values;
  values.reserve(member.size());
  for (const pf::Json& element : member) values.push_back(pf::enumFromJson<E>(element, key));
  return values;
}

}  // namespace

const TavrinDirectConnectionPolicy& TavrinDirectConnectionPolicy::defaultPolicy() {
  static const TavrinDirectConnectionPolicy policy{
      .preferredLocalPathOrder = {TavrinDirectPathKind::wired, TavrinDirectPathKind::wifi,
                                  TavrinDirectPathKind::proximityWireless, TavrinDirectPathKind::other},
      .preferredTransportOrder = {TavrinTransportKind::udp, TavrinTransportKind::quic, TavrinTransportKind::tcp},
      .localDiscoveryHostOverride = std::nullopt,
      .racesLocalCandidates = true,
      .racesRemoteCandidates = true,
  };
  return policy;
}

pf::Json TavrinDirectConnectionPolicy::toJson() const {
  pf::Json j = pf::Json::object();
  j["preferredLocalPathOrder"] = rawValueArray<TavrinDirectPathKind>(preferredLocalPathOrder);
  j["preferredTransportOrder"] = rawValueArray<TavrinTransportKind>(preferredTransportOrder);
  pf::putOptional(j, "localDiscoveryHostOverride", localDiscoveryHostOverride);
  j["racesLocalCandidates"] = racesLocalCandidates;
  j["racesRemoteCandidates"] = racesRemoteCandidates;
  return j;
}

TavrinDirectConnectionPolicy TavrinDirectConnectionPolicy::fromJson(const pf::Json& json) {
  return {
      .preferredLocalPathOrder = requireRawValueArray<TavrinDirectPathKind>(json, "preferredLocalPathOrder"),
      .preferredTransportOrder = requireRawValueArray<TavrinTransportKind>(json, "preferredTransportOrder"),
      .localDiscoveryHostOverride = pf::optionalString(json, "localDiscoveryHostOverride"),
      .racesLocalCandidates = pf::requireBool(json, "racesLocalCandidates"),
      .racesRemoteCandidates = pf::requireBool(json, "racesRemoteCandidates"),
  };
}

const TavrinNetworkConfiguration& TavrinNetworkConfiguration::defaultConfiguration() {
  static const TavrinNetworkConfiguration configuration{
      .serviceType = std::string(TavrinNetworkDefaults::serviceType),
      .controlPort = TavrinNetworkDefaults::directTCPPort,
      .dataPort = TavrinNetworkDefaults::directTCPPort,
      .udpPort = TavrinNetworkDefaults::directUDPPort,
      .overlayProbePort = TavrinNetworkDefaults::overlayProbePort,
      .maxPacketSize = 1200,
      .enableBonjour = true,
      .enablePeerToPeer = true,
      .requireEncryptedMediaOnLocalNetwork = false,
      .enabledDirectTransports = {TavrinTransportKind::tcp, TavrinTransportKind::quic, TavrinTransportKind::udp},
      .directConnectionPolicy = TavrinDirectConnectionPolicy::defaultPolicy(),
      .datagramServiceClass = TavrinDatagramServiceClass::interactiveVideo,
  };
  return configuration;
}

pf::Json TavrinNetworkConfiguration::toJson() const {
  pf::Json j = pf::Json::object();
  j["serviceType"] = serviceType;
  j["controlPort"] = controlPort;
  j["dataPort"] = dataPort;
  j["udpPort"] = udpPort;
  pf::putOptional(j, "overlayProbePort", overlayProbePort);
  j["maxPacketSize"] = maxPacketSize;
  j["enableBonjour"] = enableBonjour;
  j["enablePeerToPeer"] = enablePeerToPeer;
  j["requireEncryptedMediaOnLocalNetwork"] = requireEncryptedMediaOnLocalNetwork;
  j["enabledDirectTransports"] = rawValueArray<TavrinTransportKind>(enabledDirectTransports);
  j["directConnectionPolicy"] = directConnectionPolicy.toJson();
  j["datagramServiceClass"] = pf::rawValueJson(datagramServiceClass);
  return j;
}

TavrinNetworkConfiguration TavrinNetworkConfiguration::fromJson(const pf::Json& json) {
  TavrinNetworkConfiguration c;
  c.serviceType = pf::requireString(json, "serviceType");
  c.controlPort = pf::requireInteger<std::uint16_t>(json, "controlPort");
  c.dataPort = pf::requireInteger<std::uint16_t>(json, "dataPort");
  c.udpPort = pf::requireInteger<std::uint16_t>(json, "udpPort");
  c.overlayProbePort = pf::optionalInteger<std::uint16_t>(json, "overlayProbePort");
  c.maxPacketSize = pf::requireInteger<std::int64_t>(json, "maxPacketSize");
  c.enableBonjour = pf::requireBool(json, "enableBonjour");
  c.enablePeerToPeer = pf::requireBool(json, "enablePeerToPeer");
  c.requireEncryptedMediaOnLocalNetwork = pf::requireBool(json, "requireEncryptedMediaOnLocalNetwork");
  auto transports = requireRawValueArray<TavrinTransportKind>(json, "enabledDirectTransports");
  c.enabledDirectTransports = {transports.begin(), transports.end()};
  c.directConnectionPolicy =
      pf::requireRecord(json, "directConnectionPolicy", &TavrinDirectConnectionPolicy::fromJson);
  c.datagramServiceClass = pf::requireEnum<TavrinDatagramServiceClass>(json, "datagramServiceClass");
  return c;
}

}  // namespace tavrin::connectivity

std::size_t std::hash<tavrin::connectivity::TavrinDirectConnectionPolicy>::operator()(
    const tavrin::connectivity::TavrinDirectConnectionPolicy& p) const noexcept {
  namespace pf = platform::foundation;
  std::size_t seed = 0;
  for (auto kind : p.preferredLocalPathOrder) pf::hashCombine(seed, kind);
  pf::hashCombineRaw(seed, p.preferredLocalPathOrder.size());
  for (auto kind : p.preferredTransportOrder) pf::hashCombine(seed, kind);
  pf::hashCombineRaw(seed, p.preferredTransportOrder.size());
  pf::hashCombine(seed, p.localDiscoveryHostOverride);
  pf::hashCombine(seed, p.racesLocalCandidates);
  pf::hashCombine(seed, p.racesRemoteCandidates);
  return seed;
}

std::size_t std::hash<tavrin::connectivity::TavrinNetworkConfiguration>::operator()(
    const tavrin::connectivity::TavrinNetworkConfiguration& c) const noexcept {
  namespace pf = platform::foundation;
  std::size_t seed = pf::hashFields(c.serviceType, c.controlPort, c.dataPort, c.udpPort, c.overlayProbePort,
                                    c.maxPacketSize, c.enableBonjour, c.enablePeerToPeer,
                                    c.requireEncryptedMediaOnLocalNetwork);
  // A set iterates in one order whatever order it was filled in.
  for (auto kind : c.enabledDirectTransports) pf::hashCombine(seed, kind);
  pf::hashCombineRaw(seed, c.enabledDirectTransports.size());
  pf::hashCombineRaw(seed, std::hash<tavrin::connectivity::TavrinDirectConnectionPolicy>{}(c.directConnectionPolicy));
  pf::hashCombine(seed, c.datagramServiceClass);
  return seed;
}
