#include "Quarn/peers/QuarnPeerAdvertisement.hpp"

#include <algorithm>
#include <limits>

#include "platform/foundation/Json.hpp"
#include "platform/foundation/Text.hpp"
#include "platform/foundation/Hashing.hpp"

namespace quarn {
using platform::foundation::hashCombine;

using platform::foundation::Json;
using platform::foundation::UUID;

namespace {

// Trim, keep only what precedes the first NUL, trim again; empty is absent.
std::optional<std::string> normalizedValue(std::string_view raw) {
  std::string text = platform::foundation::trimmingWhitespaceAndNewlines(raw);
  if (auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
  text = platform::foundation::trimmingWhitespaceAndNewlines(text);
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<std::string> normalizedEntry(const QuarnTXTMap& map, const char* key) {
  auto it = map.find(key);
  if (it == map.end()) return std::nullopt;
  return normalizedValue(it->second);
}

// Digits with an optional single leading sign; the magnitude must fit `limit`.
std::optional<std::uint64_t> parseMagnitude(std::string_view digits, std::uint64_t limit) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (limit - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<std::uint16_t> parsePort(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  auto value = parseMagnitude(text, std::numeric_limits<std::uint16_t>::max());
  if (!value) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

std::optional<std::int64_t> parseSigned64(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  constexpr auto maxPositive = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  auto magnitude = parseMagnitude(text, negative ? maxPositive + 1 : maxPositive);
  if (!magnitude) return std::nullopt;
  if (!negative) return static_cast<std::int64_t>(*magnitude);
  if (*magnitude == maxPositive + 1) return std::numeric_limits<std::int64_t>::min();
  return -static_cast<std::int64_t>(*magnitude);
}

struct TransportKeys {
  QuarnTransportKind kind;
  const char* portKey;
  const char* pathKey;
};
constexpr std::array<TransportKeys, 3> kTransportKeys{{
    {QuarnTransportKind::tcp, "tcp", "tcp-path"},
    {QuarnTransportKind::quic, "quic", "quic-path"},
    {QuarnTransportKind::udp, "udp", "udp-path"},
}};

const TransportKeys& keysFor(QuarnTransportKind kind) {
  for (const auto& keys : kTransportKeys)
    if (keys.kind == kind) return keys;
  return kTransportKeys[0];
}

}  // namespace

bool QuarnPeerAdvertisement::isReservedTXTKey(std::string_view key) {
  return std::find(reservedTXTKeys.begin(), reservedTXTKeys.end(), key) != reservedTXTKeys.end();
}

QuarnPeerAdvertisement::QuarnPeerAdvertisement(std::int64_t protocolVersion, std::optional<UUID> deviceID,
                                               std::optional<std::string> identityKeyID,
                                               std::optional<DeviceType> deviceType,
                                               std::optional<std::string> modelIdentifier,
                                               std::optional<std::string> iconName,
                                               std::optional<std::string> machineFamily,
                                               std::optional<std::string> hostName,
                                               std::vector<QuarnDirectTransportAdvertisement> directTransports,
                                               QuarnMetadata metadata)
    : QuarnPeerAdvertisement(WithWireValue{}, protocolVersion, deviceID, std::move(identityKeyID),
                             deviceType ? std::optional<QuarnDeviceTypeWireValue>(*deviceType) : std::nullopt,
                             std::move(modelIdentifier), std::move(iconName), std::move(machineFamily),
                             std::move(hostName), std::move(directTransports), std::move(metadata)) {}

QuarnPeerAdvertisement::QuarnPeerAdvertisement(WithWireValue, std::int64_t protocolVersion,
                                               std::optional<UUID> deviceID, std::optional<std::string> identityKeyID,
                                               std::optional<QuarnDeviceTypeWireValue> wire,
                                               std::optional<std::string> modelIdentifier,
                                               std::optional<std::string> iconName,
                                               std::optional<std::string> machineFamily,
                                               std::optional<std::string> hostName,
                                               std::vector<QuarnDirectTransportAdvertisement> directTransports,
                                               QuarnMetadata metadata)
    : protocolVersion_(protocolVersion),
      deviceID_(deviceID),
      identityKeyID_(std::move(identityKeyID)),
      modelIdentifier_(std::move(modelIdentifier)),
      iconName_(std::move(iconName)),
      machineFamily_(std::move(machineFamily)),
      hostName_(std::move(hostName)),
      directTransports_(std::move(directTransports)),
      metadata_(std::move(metadata)),
      deviceTypeWireValue_(std::move(wire)) {}

QuarnPeerAdvertisement QuarnPeerAdvertisement::replacing(
    std::optional<std::string> identityKeyID, std::vector<QuarnDirectTransportAdvertisement> directTransports,
    QuarnMetadata metadata) const {
  return QuarnPeerAdvertisement(WithWireValue{}, protocolVersion_, deviceID_, std::move(identityKeyID),
                                deviceTypeWireValue_, modelIdentifier_, iconName_, machineFamily_, hostName_,
                                std::move(directTransports), std::move(metadata));
}

QuarnPeerAdvertisement QuarnPeerAdvertisement::rebuilding(
    std::vector<QuarnDirectTransportAdvertisement> directTransports, QuarnMetadata metadata) const {
  return QuarnPeerAdvertisement(protocolVersion_, deviceID_, identityKeyID_, deviceType(), modelIdentifier_, iconName_,
                                machineFamily_, hostName_, std::move(directTransports), std::move(metadata));
}

std::optional<DeviceType> QuarnPeerAdvertisement::deviceType() const {
  if (!deviceTypeWireValue_) return std::nullopt;
  return deviceTypeWireValue_->deviceType();
}

QuarnTXTMap QuarnPeerAdvertisement::toTXTRecord() const {
  QuarnTXTMap txt;
  txt["proto"] = std::to_string(protocolVersion_);
  if (deviceID_) txt["did"] = deviceID_->uuidString();
  if (identityKeyID_) txt["ikid"] = *identityKeyID_;
  if (deviceTypeWireValue_) txt["dt"] = deviceTypeWireValue_->rawValue;
  if (modelIdentifier_) txt["model"] = *modelIdentifier_;
  if (iconName_) txt["icon"] = *iconName_;
  if (machineFamily_) txt["family"] = *machineFamily_;
  if (hostName_) txt["hn"] = *hostName_;
  for (const auto& transport : directTransports_) {
    const auto& keys = keysFor(transport.transportKind);
    txt[keys.portKey] = std::to_string(transport.port);
    if (transport.pathKind) txt[keys.pathKey] = std::string(rawValue(*transport.pathKind));
  }
  for (const auto& [key, value] : metadata_) {
    if (isReservedTXTKey(key)) continue;
    txt[key] = value;
  }
  return txt;
}

QuarnPeerAdvertisement QuarnPeerAdvertisement::fromTXTRecord(const QuarnTXTMap& txtRecord) {
  QuarnMetadata metadata;
  for (const auto& [key, value] : txtRecord) {
    if (isReservedTXTKey(key)) continue;
    if (auto normalized = normalizedValue(value)) metadata.emplace(key, std::move(*normalized));
  }

  std::optional<QuarnDeviceTypeWireValue> wire;
  if (auto dt = normalizedEntry(txtRecord, "dt")) wire.emplace(std::move(*dt));

  std::vector<QuarnDirectTransportAdvertisement> transports;
  for (const auto& keys : kTransportKeys) {
    auto portText = normalizedEntry(txtRecord, keys.portKey);
    if (!portText) continue;
    auto port = parsePort(*portText);
    if (!port || *port == 0) continue;
    std::optional<QuarnDirectPathKind> path;
    if (auto pathText = normalizedEntry(txtRecord, keys.pathKey)) path = directPathKindFromRawValue(*pathText);
    transports.emplace_back(keys.kind, *port, path);
  }

  std::int64_t version = 1;
  if (auto proto = normalizedEntry(txtRecord, "proto")) version = parseSigned64(*proto).value_or(1);

  std::optional<UUID> deviceID;
  if (auto did = normalizedEntry(txtRecord, "did")) deviceID = UUID::parse(*did);

  return QuarnPeerAdvertisement(WithWireValue{}, version, deviceID, normalizedEntry(txtRecord, "ikid"),
                                std::move(wire), normalizedEntry(txtRecord, "model"),
                                normalizedEntry(txtRecord, "icon"), normalizedEntry(txtRecord, "family"),
                                normalizedEntry(txtRecord, "hn"), std::move(transports), std::move(metadata));
}

Json QuarnPeerAdvertisement::toJson() const {
  namespace pf = platform::foundation;
  Json json = Json::object();
  json["protocolVersion"] = protocolVersion_;
  if (deviceID_) json["deviceID"] = pf::jsonUUID(*deviceID_);
  pf::putOptional(json, "identityKeyID", identityKeyID_);
  if (deviceTypeWireValue_) json["deviceType"] = deviceTypeWireValue_->rawValue;
  pf::putOptional(json, "modelIdentifier", modelIdentifier_);
  pf::putOptional(json, "iconName", iconName_);
  pf::putOptional(json, "machineFamily", machineFamily_);
  pf::putOptional(json, "hostName", hostName_);
  Json transports = Json::array();
  for (const auto& transport : directTransports_) transports.push_back(transport.toJson());
  json["directTransports"] = std::move(transports);
  Json metadata = Json::object();
  for (const auto& [key, value] : metadata_) metadata[key] = value;
  json["metadata"] = std::move(metadata);
  return json;
}

QuarnPeerAdvertisement QuarnPeerAdvertisement::fromJson(const Json& json) {
  namespace pf = platform::foundation;
  auto version = pf::requireInteger<std::int64_t>(json, "protocolVersion");
  auto deviceID = pf::optionalUUID(json, "deviceID");
  std::optional<QuarnDeviceTypeWireValue> wire;
  if (auto text = pf::optionalString(json, "deviceType")) wire.emplace(std::move(*text));

  const Json& transportsJson = pf::requireMember(json, "directTransports");
  if (!transportsJson.is_array())
    throw pf::JsonDecodingError("Expected an array for \"directTransports\".");
  std::vector<QuarnDirectTransportAdvertisement> transports;
  transports.reserve(transportsJson.size());
  for (const auto& item : transportsJson) transports.push_back(QuarnDirectTransportAdvertisement::fromJson(item));

  const Json& metadataJson = pf::requireMember(json, "metadata");
  if (!metadataJson.is_object()) throw pf::JsonDecodingError("Expected an object for \"metadata\".");
  QuarnMetadata metadata;
  for (const auto& [key, value] : metadataJson.items()) metadata[key] = pf::asString(value, key);

  return QuarnPeerAdvertisement(WithWireValue{}, version, deviceID, pf::optionalString(json, "identityKeyID"),
                                std::move(wire), pf::optionalString(json, "modelIdentifier"),
                                pf::optionalString(json, "iconName"), pf::optionalString(json, "machineFamily"),
                                pf::optionalString(json, "hostName"), std::move(transports), std::move(metadata));
}

std::size_t QuarnPeerAdvertisement::hashValue() const {
  using platform::foundation::hashCombine;
  std::size_t seed = 0;
  auto optional = [&seed](const auto& value) {
    hashCombine(seed, value.has_value());
    if (value) hashCombine(seed, *value);
  };
  hashCombine(seed, protocolVersion_);
  optional(deviceID_);
  optional(identityKeyID_);
  optional(deviceType());
  optional(modelIdentifier_);
  optional(iconName_);
  optional(machineFamily_);
  optional(hostName_);
  hashCombine(seed, directTransports_.size());
  for (const auto& transport : directTransports_) hashCombine(seed, transport);
  hashCombine(seed, metadata_.size());
  for (const auto& [key, value] : metadata_) {
    hashCombine(seed, key);
    hashCombine(seed, value);
  }
  optional(deviceTypeWireValue_);
  return seed;
}

}  // namespace quarn
