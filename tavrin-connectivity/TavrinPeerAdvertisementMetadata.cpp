#include "tavrin-connectivity/TavrinPeerAdvertisementMetadata.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/foundation/Json.hpp"
#include "platform/foundation/NumberParsing.hpp"
#include "platform/foundation/Text.hpp"
#include "platform/foundation/Utf8.hpp"
#include "tavrin-connectivity/TavrinEndpointClassifier.hpp"
#include "tavrin-wire/TavrinProtocolVersion.hpp"

namespace tavrin::connectivity {

namespace {

namespace pf = platform::foundation;
using Metadata = TavrinPeerAdvertisementMetadata;
using media::TavrinStreamColorDepth;
using quarn::QuarnPeerAdvertisement;

std::optional<std::string> metadataValue(const QuarnPeerAdvertisement& advertisement, std::string_view key) {
  const auto& metadata = advertisement.metadata();
  auto found = metadata.find(std::string(key));
  if (found == metadata.end()) return std::nullopt;
  return found->second;
}

// The value, untrimmed, as a signed 64-bit decimal with an optional sign.
std::optional<std::int64_t> metadataInteger(const QuarnPeerAdvertisement& advertisement, std::string_view key) {
  auto value = metadataValue(advertisement, key);
  if (!value) return std::nullopt;
  return pf::parseDecimalInteger(*value);
}

// "1", "true", "yes" and "0", "false", "no", compared with case and untrimmed.
std::optional<bool> metadataBool(const QuarnPeerAdvertisement& advertisement, std::string_view key) {
  auto value = metadataValue(advertisement, key);
  if (!value) return std::nullopt;
  if (*value == "1" || *value == "true" || *value == "yes") return true;
  if (*value == "0" || *value == "false" || *value == "no") return false;
  return std::nullopt;
}

std::optional<std::string> metadataText(const QuarnPeerAdvertisement& advertisement, std::string_view key) {
  auto value = metadataValue(advertisement, key);
  if (!value) return std::nullopt;
  auto trimmed = pf::trimmingWhitespaceAndNewlines(*value);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::string flag(bool value) { return value ? "1" : "0"; }

std::vector<TavrinStreamColorDepth> sortedDepths(std::vector<TavrinStreamColorDepth> depths) {
  std::stable_sort(depths.begin(), depths.end(),
                   [](auto a, auto b) { return media::sortRank(a) < media::sortRank(b); });
  return depths;
}

struct OperatingSystemVersion {
  std::int64_t major = 0, minor = 0, patch = 0;
};

// The running kernel's release ("6.1.0-28-amd64"): its first three dotted numbers, 0 for each missing one.
OperatingSystemVersion runningOperatingSystemVersion() {
  OperatingSystemVersion version;
  utsname names{};
  if (::uname(&names) != 0) return version;
  std::string_view release(names.release);
  std::array<std::int64_t*, 3> parts{&version.major, &version.minor, &version.patch};
  std::size_t index = 0;
  for (auto* part : parts) {
    std::size_t end = index;
    while (end < release.size() && release[end] >= '0' && release[end] <= '9') ++end;
    if (end == index) break;
    *part = pf::parseDecimalInteger(release.substr(index, end - index)).value_or(0);
    if (end >= release.size() || release[end] != '.') break;
    index = end + 1;
  }
  return version;
}

void mergeOperatingSystemAndProtocolBlocks(quarn::QuarnMetadata& metadata) {
  namespace versions = wire::TavrinGeneratedProtocolVersions;
  const auto os = runningOperatingSystemVersion();
  metadata[std::string(Metadata::operatingSystemNameKey)] = std::string(Metadata::advertisedOperatingSystemName);
  metadata[std::string(Metadata::operatingSystemVersionKey)] =
      std::to_string(os.major) + "." + std::to_string(os.minor) + "." + std::to_string(os.patch);
  metadata[std::string(Metadata::operatingSystemMajorVersionKey)] = std::to_string(os.major);
  metadata[std::string(Metadata::discoveryProtocolVersionKey)] = std::to_string(versions::currentDiscoveryVersion);
  metadata[std::string(Metadata::minimumDiscoveryProtocolVersionKey)] =
      std::to_string(versions::minimumDiscoveryVersion);
  metadata[std::string(Metadata::controlProtocolVersionKey)] = std::to_string(versions::currentControlVersion);
  metadata[std::string(Metadata::minimumControlProtocolVersionKey)] = std::to_string(versions::minimumControlVersion);
  metadata[std::string(Metadata::mediaPacketProtocolVersionKey)] = std::to_string(versions::currentMediaPacketVersion);
  metadata[std::string(Metadata::minimumMediaPacketProtocolVersionKey)] =
      std::to_string(versions::minimumMediaPacketVersion);
}

QuarnPeerAdvertisement withFields(const QuarnPeerAdvertisement& a, std::optional<std::string> identityKeyID,
                                  std::vector<quarn::QuarnDirectTransportAdvertisement> directTransports,
                                  quarn::QuarnMetadata metadata) {
  // Through the advertisement itself, which keeps a device type's text this build does not know.
  return a.replacing(std::move(identityKeyID), std::move(directTransports), std::move(metadata));
}

QuarnPeerAdvertisement withMetadata(const QuarnPeerAdvertisement& a, quarn::QuarnMetadata metadata) {
  return withFields(a, a.identityKeyID(), a.directTransports(), std::move(metadata));
}

// Trimmed, emptied entries dropped, duplicates removed, sorted by byte.
std::vector<std::string> normalizedSignatures(const std::vector<std::string>& entries) {
  std::set<std::string> kept;
  for (const auto& entry : entries) {
    auto trimmed = pf::trimmingWhitespaceAndNewlines(entry);
    if (!trimmed.empty()) kept.insert(std::move(trimmed));
  }
  return {kept.begin(), kept.end()};
}

// Trimmed, emptied and repeated entries dropped, first appearance kept.
std::vector<std::string> normalizedHosts(const std::vector<std::string>& entries) {
  std::vector<std::string> kept;
  for (const auto& entry : entries) {
    auto trimmed = pf::trimmingWhitespaceAndNewlines(entry);
    if (!trimmed.empty() && std::find(kept.begin(), kept.end(), trimmed) == kept.end())
      kept.push_back(std::move(trimmed));
  }
  return kept;
}

std::set<std::string> unionOf(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::set<std::string> all(a.begin(), a.end());
  all.insert(b.begin(), b.end());
  return all;
}

bool sharesAny(const std::set<std::string>& a, const std::set<std::string>& b) {
  return std::any_of(a.begin(), a.end(), [&](const std::string& s) { return b.count(s) != 0; });
}

std::vector<std::string> stringArray(const pf::Json& object, std::string_view key) {
  const auto& array = pf::requireMember(object, key);
  if (!array.is_array()) throw pf::JsonDecodingError(std::string(key) + " is not an array");
  std::vector<std::string> values;
  for (const auto& element : array) values.push_back(pf::asString(element, key));
  return values;
}

pf::Json jsonStrings(const std::vector<std::string>& values) {
  auto array = pf::Json::array();
  for (const auto& value : values) array.push_back(value);
  return array;
}

// A private IPv4 address of the LAN that a peer can dial: not 0/8, loopback or link-local.
std::optional<std::string> usableLocalHostText(const platform::network::EndpointHost& host) {
  auto text = pf::trimmingWhitespaceAndNewlines(host.description());
  auto address = platform::network::IPv4Address::parse(text);
  if (!address) return std::nullopt;
  if (TavrinEndpointClassifier::classifyIPv4(*address) != TavrinEndpointClass::privateLAN) return std::nullopt;
  const auto first = address->bytes[0];
  if (first == 0 || first == 127) return std::nullopt;
  if (first == 169 && address->bytes[1] == 254) return std::nullopt;
  return text;
}

std::vector<TavrinLocalNetworkEndpointHint> decodedHints(const std::string& value) {
  const auto payload = pf::parseJson(value);
  if (!payload.is_object()) return {};
  if (pf::requireInteger<std::int64_t>(payload, "v") != 1) return {};
  const auto& entries = pf::requireMember(payload, "n");
  if (!entries.is_array()) return {};
  std::vector<TavrinLocalNetworkEndpointHint> hints;
  for (const auto& entry : entries) {
    if (!entry.is_object()) throw pf::JsonDecodingError("hint is not an object");
    TavrinLocalNetworkSignatureContext network(stringArray(entry, "w"), stringArray(entry, "r"));
    auto hosts = stringArray(entry, "a");
    auto observedAt = pf::Date::fromTimeIntervalSince1970(pf::requireDouble(entry, "t"));
    hints.emplace_back(std::move(network), std::move(hosts), observedAt);
  }
  return hints;
}

QuarnPeerAdvertisement withHints(const QuarnPeerAdvertisement& advertisement,
                                 const std::vector<TavrinLocalNetworkEndpointHint>& hints) {
  auto metadata = advertisement.metadata();
  const std::string key(Metadata::localEndpointHintsKey);
  if (auto value = Metadata::encodedLocalEndpointHints(hints)) {
    metadata[key] = std::move(*value);
  } else {
    metadata.erase(key);
  }
  return withMetadata(advertisement, std::move(metadata));
}

std::vector<std::string> sortedPieces(const std::optional<std::string>& value) {
  if (!value) return {};
  auto whole = pf::trimmingWhitespaceAndNewlines(*value);
  std::vector<std::string> pieces;
  for (const auto& piece : pf::split(whole, ",")) {
    auto trimmed = pf::trimmingWhitespaceAndNewlines(piece);
    if (!trimmed.empty()) pieces.push_back(std::move(trimmed));
  }
  std::sort(pieces.begin(), pieces.end());
  return pieces;
}

}  // namespace

// Signature context and hint.

TavrinLocalNetworkSignatureContext::TavrinLocalNetworkSignatureContext(std::vector<std::string> wifiSubnetSignatures,
                                                                       std::vector<std::string> wiredSubnetSignatures)
    : wifi_(normalizedSignatures(wifiSubnetSignatures)), wired_(normalizedSignatures(wiredSubnetSignatures)) {}

TavrinLocalNetworkSignatureContext::TavrinLocalNetworkSignatureContext(const TavrinLocalNetworkSnapshot& snapshot)
    : TavrinLocalNetworkSignatureContext(snapshot.wifiSubnetSignatures, snapshot.wiredSubnetSignatures) {}

std::set<std::string> TavrinLocalNetworkSignatureContext::allSubnetSignatures() const { return unionOf(wifi_, wired_); }

bool TavrinLocalNetworkSignatureContext::intersects(const TavrinLocalNetworkSignatureContext& other) const {
  return sharesAny(allSubnetSignatures(), other.allSubnetSignatures());
}

pf::Json TavrinLocalNetworkSignatureContext::toJson() const {
  pf::Json json = pf::Json::object();
  json["wifiSubnetSignatures"] = jsonStrings(wifi_);
  json["wiredSubnetSignatures"] = jsonStrings(wired_);
  return json;
}

TavrinLocalNetworkSignatureContext TavrinLocalNetworkSignatureContext::fromJson(const pf::Json& json) {
  return {Stored{}, stringArray(json, "wifiSubnetSignatures"), stringArray(json, "wiredSubnetSignatures")};
}

TavrinLocalNetworkEndpointHint::TavrinLocalNetworkEndpointHint(TavrinLocalNetworkSignatureContext network,
                                                               std::vector<std::string> hosts, pf::Date observedAt)
    : network_(std::move(network)), hosts_(normalizedHosts(hosts)), observedAt_(observedAt) {}

bool TavrinLocalNetworkEndpointHint::matches(const TavrinLocalNetworkSignatureContext& context) const {
  return !network_.isEmpty() && network_.intersects(context);
}

pf::Json TavrinLocalNetworkEndpointHint::toJson() const {
  pf::Json json = pf::Json::object();
  json["network"] = network_.toJson();
  json["hosts"] = jsonStrings(hosts_);
  json["observedAt"] = pf::jsonDate2001(observedAt_);
  return json;
}

TavrinLocalNetworkEndpointHint TavrinLocalNetworkEndpointHint::fromJson(const pf::Json& json) {
  return {Stored{}, TavrinLocalNetworkSignatureContext::fromJson(pf::requireMember(json, "network")),
          stringArray(json, "hosts"), pf::requireDate2001(json, "observedAt")};
}

std::set<std::string> Metadata::AdvertisedLocalNetworkContext::allSubnetSignatures() const {
  return unionOf(wifiSubnetSignatures, wiredSubnetSignatures);
}

// Readers.

std::int64_t Metadata::discoveryProtocolVersion(const QuarnPeerAdvertisement& a) {
  return metadataInteger(a, discoveryProtocolVersionKey).value_or(a.protocolVersion());
}
std::int64_t Metadata::minimumDiscoveryProtocolVersion(const QuarnPeerAdvertisement& a) {
  return metadataInteger(a, minimumDiscoveryProtocolVersionKey).value_or(discoveryProtocolVersion(a));
}
std::int64_t Metadata::controlProtocolVersion(const QuarnPeerAdvertisement& a) {
  return metadataInteger(a, controlProtocolVersionKey).value_or(a.protocolVersion());
}
std::int64_t Metadata::minimumControlProtocolVersion(const QuarnPeerAdvertisement& a) {
  return metadataInteger(a, minimumControlProtocolVersionKey).value_or(controlProtocolVersion(a));
}
std::int64_t Metadata::mediaPacketProtocolVersion(const QuarnPeerAdvertisement& a) {
  return metadataInteger(a, mediaPacketProtocolVersionKey).value_or(a.protocolVersion());
}
std::int64_t Metadata::minimumMediaPacketProtocolVersion(const QuarnPeerAdvertisement& a) {
  return metadataInteger(a, minimumMediaPacketProtocolVersionKey).value_or(mediaPacketProtocolVersion(a));
}
std::int64_t Metadata::maxStreams(const QuarnPeerAdvertisement& a) {
  return metadataInteger(a, maxStreamsKey).value_or(4);
}
bool Metadata::acceptingConnections(const QuarnPeerAdvertisement& a) {
  return metadataBool(a, acceptingConnectionsKey).value_or(true);
}
Metadata::AvailabilityReason Metadata::availabilityReason(const QuarnPeerAdvertisement& a) {
  if (auto value = metadataValue(a, availabilityReasonKey))
    if (auto reason = pf::fromRawValue<AvailabilityReason>(*value)) return *reason;
  return acceptingConnections(a) ? AvailabilityReason::available : AvailabilityReason::busy;
}
bool Metadata::vpnAccessEnabled(const QuarnPeerAdvertisement& a) {
  return metadataBool(a, vpnAccessKey).value_or(false);
}
bool Metadata::supportsHEVC(const QuarnPeerAdvertisement& a) { return metadataBool(a, supportsHEVCKey).value_or(true); }
bool Metadata::supportsP3ColorSpace(const QuarnPeerAdvertisement& a) {
  return metadataBool(a, supportsP3Key).value_or(true);
}
std::vector<TavrinStreamColorDepth> Metadata::supportedColorDepths(const QuarnPeerAdvertisement& a) {
  std::vector<TavrinStreamColorDepth> depths;
  if (auto value = metadataValue(a, colorDepthsKey)) {
    for (const auto& piece : pf::split(*value, ","))
      if (auto depth = pf::fromRawValue<TavrinStreamColorDepth>(piece)) depths.push_back(*depth);
  }
  if (!depths.empty()) return sortedDepths(std::move(depths));
  if (supportsP3ColorSpace(a)) return {TavrinStreamColorDepth::standard, TavrinStreamColorDepth::pro};
  return {TavrinStreamColorDepth::standard};
}
bool Metadata::supportsUltraColorDepth(const QuarnPeerAdvertisement& a) {
  const auto depths = supportedColorDepths(a);
  return std::find(depths.begin(), depths.end(), TavrinStreamColorDepth::ultra) != depths.end();
}
bool Metadata::supportsProRes4444(const QuarnPeerAdvertisement& a) {
  if (metadataValue(a, supportsProRes4444Key)) return metadataBool(a, supportsProRes4444Key).value_or(false);
  return supportsUltraColorDepth(a);
}
std::int64_t Metadata::maxFrameRate(const QuarnPeerAdvertisement& a) {
  return metadataInteger(a, maxFrameRateKey).value_or(120);
}
std::optional<std::string> Metadata::operatingSystemName(const QuarnPeerAdvertisement& a) {
  return metadataText(a, operatingSystemNameKey);
}
std::optional<std::string> Metadata::operatingSystemVersion(const QuarnPeerAdvertisement& a) {
  return metadataText(a, operatingSystemVersionKey);
}
std::optional<std::int64_t> Metadata::operatingSystemMajorVersion(const QuarnPeerAdvertisement& a) {
  auto text = metadataText(a, operatingSystemMajorVersionKey);
  if (!text) return std::nullopt;
  return pf::parseDecimalInteger(*text);
}

// Makers and updaters.

QuarnPeerAdvertisement Metadata::makeHostAdvertisement(
    std::optional<pf::UUID> deviceID, std::optional<std::string> identityKeyID,
    std::optional<std::string> modelIdentifier, std::optional<std::string> iconName,
    std::optional<std::string> machineFamily, std::optional<std::string> hostName, bool acceptingConnections,
    bool vpnAccessEnabled, std::vector<TavrinStreamColorDepth> supportedColorDepths, bool supportsProRes4444) {
  const auto depths = sortedDepths(std::move(supportedColorDepths));
  quarn::QuarnMetadata metadata;
  mergeOperatingSystemAndProtocolBlocks(metadata);
  const bool wideColor =
      std::any_of(depths.begin(), depths.end(), [](auto depth) { return depth != TavrinStreamColorDepth::standard; });
  std::vector<std::string> depthNames;
  for (auto depth : depths) depthNames.emplace_back(pf::rawValue(depth));
  metadata[std::string(maxStreamsKey)] = "4";
  metadata[std::string(acceptingConnectionsKey)] = flag(acceptingConnections);
  metadata[std::string(availabilityReasonKey)] = acceptingConnections ? "available" : "busy";
  metadata[std::string(vpnAccessKey)] = flag(vpnAccessEnabled);
  metadata[std::string(supportsHEVCKey)] = "1";
  metadata[std::string(supportsP3Key)] = flag(wideColor);
  metadata[std::string(colorDepthsKey)] = pf::join(depthNames, ",");
  metadata[std::string(supportsProRes4444Key)] = flag(supportsProRes4444);
  metadata[std::string(maxFrameRateKey)] = "120";
  return QuarnPeerAdvertisement(wire::TavrinGeneratedProtocolVersions::currentDiscoveryVersion, deviceID,
                                std::move(identityKeyID), quarn::DeviceType::mac, std::move(modelIdentifier),
                                std::move(iconName), std::move(machineFamily), std::move(hostName), {},
                                std::move(metadata));
}

QuarnPeerAdvertisement Metadata::makeClientAdvertisement(pf::UUID deviceID, quarn::DeviceType deviceType,
                                                         std::string identityKeyID,
                                                         quarn::QuarnMetadata additionalMetadata) {
  mergeOperatingSystemAndProtocolBlocks(additionalMetadata);
  return QuarnPeerAdvertisement(wire::TavrinGeneratedProtocolVersions::currentDiscoveryVersion, deviceID,
                                std::move(identityKeyID), deviceType, std::nullopt, std::nullopt, std::nullopt,
                                std::nullopt, {}, std::move(additionalMetadata));
}

QuarnPeerAdvertisement Metadata::updatingAvailability(AvailabilityReason reason, const QuarnPeerAdvertisement& a) {
  auto metadata = a.metadata();
  metadata[std::string(acceptingConnectionsKey)] = flag(reason == AvailabilityReason::available);
  metadata[std::string(availabilityReasonKey)] = std::string(pf::rawValue(reason));
  return withMetadata(a, std::move(metadata));
}

QuarnPeerAdvertisement Metadata::updatingVPNAccessEnabled(bool enabled, const QuarnPeerAdvertisement& a) {
  auto metadata = a.metadata();
  metadata[std::string(vpnAccessKey)] = flag(enabled);
  return withMetadata(a, std::move(metadata));
}

QuarnPeerAdvertisement Metadata::updatingIdentityKeyID(std::optional<std::string> identityKeyID,
                                                       const QuarnPeerAdvertisement& a) {
  return withFields(a, std::move(identityKeyID), a.directTransports(), a.metadata());
}

QuarnPeerAdvertisement Metadata::updatingDirectTransportPorts(
    const std::map<quarn::QuarnTransportKind, std::uint16_t>& ports, const QuarnPeerAdvertisement& a) {
  std::map<quarn::QuarnTransportKind, quarn::QuarnDirectPathKind> pathKinds;
  for (const auto& transport : a.directTransports())
    if (transport.pathKind) pathKinds[transport.transportKind] = *transport.pathKind;
  std::vector<quarn::QuarnDirectTransportAdvertisement> transports;
  for (auto kind : quarn::allQuarnTransportKinds) {
    auto port = ports.find(kind);
    if (port == ports.end() || port->second == 0) continue;
    auto pathKind = pathKinds.find(kind);
    transports.emplace_back(kind, port->second,
                            pathKind == pathKinds.end() ? std::nullopt : std::optional(pathKind->second));
  }
  return withFields(a, a.identityKeyID(), std::move(transports), a.metadata());
}

std::optional<std::string> Metadata::advertisedBonjourHostName(std::optional<std::string> processHostName) {
  std::string name;
  if (processHostName) {
    name = std::move(*processHostName);
  } else {
    std::array<char, 256> buffer{};
    if (::gethostname(buffer.data(), buffer.size()) != 0) return std::nullopt;
    const auto length = ::strnlen(buffer.data(), buffer.size());
    const std::string_view bytes(buffer.data(), length);
    for (std::size_t i = 0; i < bytes.size();) {
      const auto unit = pf::decodeUtf8At(bytes, i);
      pf::appendUtf8(name, unit.codePoint);
      i += unit.length;
    }
  }
  name = pf::trimmingWhitespaceAndNewlines(name);
  if (name.empty()) return std::nullopt;
  std::replace(name.begin(), name.end(), ' ', '-');
  if (name.find('.') != std::string::npos) return name;
  return name + ".local";
}

// Local network hints and context.

std::vector<TavrinLocalNetworkEndpointHint> Metadata::prunedLocalEndpointHints(
    std::vector<TavrinLocalNetworkEndpointHint> hints, pf::Date now) {
  const auto cutoff = now.addingTimeInterval(-localEndpointHintExpiration);
  std::stable_sort(hints.begin(), hints.end(),
                   [](const auto& a, const auto& b) { return a.observedAt() > b.observedAt(); });
  std::vector<TavrinLocalNetworkEndpointHint> kept;
  std::set<std::string> keptSignatures;
  for (const auto& hint : hints) {
    if (kept.size() >= maxLocalEndpointHintNetworks) break;
    if (hint.observedAt() < cutoff || hint.network().isEmpty() || hint.hosts().empty()) continue;
    const auto signatures = hint.network().allSubnetSignatures();
    if (sharesAny(signatures, keptSignatures)) continue;
    keptSignatures.insert(signatures.begin(), signatures.end());
    const auto hostCount = std::min(hint.hosts().size(), maxLocalEndpointHostsPerNetwork);
    kept.emplace_back(hint.network(), std::vector<std::string>(hint.hosts().begin(), hint.hosts().begin() + hostCount),
                      hint.observedAt());
  }
  return kept;
}

std::optional<std::string> Metadata::encodedLocalEndpointHints(
    const std::vector<TavrinLocalNetworkEndpointHint>& hints) {
  // The hints come newest first; the oldest go while the item is too long for one TXT item.
  for (auto count = hints.size(); count > 0; --count) {
    pf::Json entries = pf::Json::array();
    for (std::size_t i = 0; i < count; ++i) {
      const auto& hint = hints[i];
      pf::Json entry = pf::Json::object();
      entry["w"] = jsonStrings(hint.network().wifiSubnetSignatures());
      entry["r"] = jsonStrings(hint.network().wiredSubnetSignatures());
      entry["a"] = jsonStrings(hint.hosts());
      entry["t"] = pf::finiteNumber(hint.observedAt().timeIntervalSince1970(), "t");
      entries.push_back(std::move(entry));
    }
    pf::Json payload = pf::Json::object();
    payload["v"] = 1;
    payload["n"] = std::move(entries);
    std::string value;
    try {
      value = pf::encodeJson(payload);
    } catch (const std::exception&) {
      return std::nullopt;
    }
    if (localEndpointHintsKey.size() + 1 + value.size() <= maximumTXTItemBytes) return value;
  }
  return std::nullopt;
}

std::vector<TavrinLocalNetworkEndpointHint> Metadata::localEndpointHints(const QuarnPeerAdvertisement& a,
                                                                         pf::Date now) {
  auto value = metadataValue(a, localEndpointHintsKey);
  if (!value) return {};
  std::vector<TavrinLocalNetworkEndpointHint> hints;
  try {
    hints = decodedHints(*value);
  } catch (const std::exception&) {
    return {};
  }
  return prunedLocalEndpointHints(std::move(hints), now);
}

std::optional<std::string> Metadata::bestLocalEndpointHost(const TavrinLocalNetworkSignatureContext& context,
                                                           const QuarnPeerAdvertisement& a, pf::Date now) {
  if (context.isEmpty()) return std::nullopt;
  for (const auto& hint : localEndpointHints(a, now))
    if (hint.matches(context) && !hint.hosts().empty()) return hint.hosts().front();
  return std::nullopt;
}

QuarnPeerAdvertisement Metadata::mergingLocalEndpointHints(const std::optional<QuarnPeerAdvertisement>& earlier,
                                                           const QuarnPeerAdvertisement& current, pf::Date now) {
  auto hints = localEndpointHints(current, now);
  if (earlier) {
    auto older = localEndpointHints(*earlier, now);
    hints.insert(hints.end(), older.begin(), older.end());
  }
  return withHints(current, prunedLocalEndpointHints(std::move(hints), now));
}

QuarnPeerAdvertisement Metadata::updatingLocalEndpointHints(
    const std::vector<platform::network::EndpointHost>& localEndpointHosts,
    const TavrinLocalNetworkSnapshot& localNetwork, pf::Date observedAt, const QuarnPeerAdvertisement& a) {
  const TavrinLocalNetworkSignatureContext network(localNetwork);
  std::vector<std::string> hosts;
  for (const auto& host : localEndpointHosts) {
    auto text = usableLocalHostText(host);
    if (text && std::find(hosts.begin(), hosts.end(), *text) == hosts.end()) hosts.push_back(std::move(*text));
  }
  auto hints = localEndpointHints(a, observedAt);
  if (!network.isEmpty() && !hosts.empty()) {
    const auto signatures = network.allSubnetSignatures();
    std::erase_if(hints, [&](const auto& hint) { return sharesAny(hint.network().allSubnetSignatures(), signatures); });
    hints.emplace_back(network, std::move(hosts), observedAt);
  }
  return withHints(a, prunedLocalEndpointHints(std::move(hints), observedAt));
}

QuarnPeerAdvertisement Metadata::updatingLocalNetworkContext(const TavrinLocalNetworkSnapshot& snapshot,
                                                             const QuarnPeerAdvertisement& a) {
  auto metadata = a.metadata();
  auto put = [&](std::string_view key, const std::vector<std::string>& signatures) {
    if (signatures.empty()) {
      metadata.erase(std::string(key));
    } else {
      metadata[std::string(key)] = pf::join(signatures, ",");
    }
  };
  put(wifiNetworkKey, snapshot.wifiSubnetSignatures);
  put(wiredNetworkKey, snapshot.wiredSubnetSignatures);
  return withMetadata(a, std::move(metadata));
}

Metadata::AdvertisedLocalNetworkContext Metadata::advertisedLocalNetworkContext(const QuarnPeerAdvertisement& a) {
  return {sortedPieces(metadataValue(a, wifiNetworkKey)), sortedPieces(metadataValue(a, wiredNetworkKey))};
}

identity::TavrinLocalIdentitySnapshot localIdentitySnapshot(const quarn::QuarnAccountIdentity& quarnIdentity) {
  return {quarnIdentity.keyID, quarnIdentity.publicKey};
}

}  // namespace tavrin::connectivity
