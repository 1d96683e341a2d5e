// Coding, comparison and hashing of the small network values.
#include <array>

#include "platform/foundation/Hashing.hpp"
#include "platform/foundation/Json.hpp"
#include "quarn-networking/QuarnNetworkConfigurations.hpp"
#include "quarn-networking/QuarnNetworkError.hpp"
#include "quarn-networking/QuarnNetworkHost.hpp"
#include "quarn-networking/QuarnNetworkInterface.hpp"
#include "quarn-networking/QuarnNetworkPath.hpp"
#include "quarn-networking/QuarnNetworkServiceClass.hpp"

namespace quarn::networking {

namespace pf = platform::foundation;
using pf::Json;
using pf::JsonDecodingError;

// Open string values.

Json QuarnNetworkHost::toJson() const { return rawValue; }
QuarnNetworkHost QuarnNetworkHost::fromJson(const Json& json) { return QuarnNetworkHost(pf::asString(json, "host")); }

Json QuarnNetworkInterfaceType::toJson() const { return rawValue; }
QuarnNetworkInterfaceType QuarnNetworkInterfaceType::fromJson(const Json& json) {
  return QuarnNetworkInterfaceType(pf::asString(json, "type"));
}

Json QuarnNetworkServiceClass::toJson() const { return rawValue; }
QuarnNetworkServiceClass QuarnNetworkServiceClass::fromJson(const Json& json) {
  return QuarnNetworkServiceClass(pf::asString(json, "serviceClass"));
}

// Interface.

Json QuarnNetworkInterface::toJson() const {
  Json json = Json::object();
  json["name"] = name;
  pf::putOptional(json, "index", index);
  json["type"] = type.rawValue;
  return json;
}

QuarnNetworkInterface QuarnNetworkInterface::fromJson(const Json& json) {
  auto name = pf::requireString(json, "name");
  auto index = pf::optionalInteger<std::int64_t>(json, "index");
  auto type = QuarnNetworkInterfaceType::fromJson(pf::requireMember(json, "type"));
  return {std::move(name), index, std::move(type)};
}

// Path.

namespace {
constexpr std::array<QuarnNetworkPathStatus, 3> kPathStatuses{
    QuarnNetworkPathStatus::satisfied, QuarnNetworkPathStatus::unsatisfied,
    QuarnNetworkPathStatus::requiresConnection};

constexpr std::array<QuarnNetworkErrorCode, 9> kErrorCodes{
    QuarnNetworkErrorCode::cancelled,   QuarnNetworkErrorCode::closed,       QuarnNetworkErrorCode::connectionRefused,
    QuarnNetworkErrorCode::invalidConfiguration, QuarnNetworkErrorCode::networkDown, QuarnNetworkErrorCode::timedOut,
    QuarnNetworkErrorCode::unreachable, QuarnNetworkErrorCode::unsupported,  QuarnNetworkErrorCode::other};
}  // namespace

std::string_view rawValue(QuarnNetworkPathStatus status) {
  switch (status) {
    case QuarnNetworkPathStatus::satisfied: return "satisfied";
    case QuarnNetworkPathStatus::unsatisfied: return "unsatisfied";
    case QuarnNetworkPathStatus::requiresConnection: return "requiresConnection";
  }
  return "unsatisfied";
}

std::optional<QuarnNetworkPathStatus> pathStatusFromRawValue(std::string_view text) {
  for (auto status : kPathStatuses)
    if (rawValue(status) == text) return status;
  return std::nullopt;
}

QuarnNetworkPath::QuarnNetworkPath(QuarnNetworkPathStatus status, std::vector<QuarnNetworkInterface> interfaces,
                                   bool isExpensive, bool isConstrained, bool supportsIPv4, bool supportsIPv6,
                                   bool usesWiFi, bool usesWiredEthernet, bool usesCellular, bool usesLoopback,
                                   bool usesOther, std::optional<QuarnNetworkEndpoint> localEndpoint,
                                   std::optional<QuarnNetworkEndpoint> remoteEndpoint)
    : status_(status),
      interfaces_(std::move(interfaces)),
      isExpensive_(isExpensive),
      isConstrained_(isConstrained),
      supportsIPv4_(supportsIPv4),
      supportsIPv6_(supportsIPv6),
      usesWiFi_(usesWiFi),
      usesWiredEthernet_(usesWiredEthernet),
      usesCellular_(usesCellular),
      usesLoopback_(usesLoopback),
      usesOther_(usesOther),
      localEndpoint_(std::move(localEndpoint)),
      remoteEndpoint_(std::move(remoteEndpoint)) {}

Json QuarnNetworkPath::toJson() const {
  Json json = Json::object();
  json["status"] = std::string(rawValue(status_));
  Json interfaces = Json::array();
  for (const auto& interface : interfaces_) interfaces.push_back(interface.toJson());
  json["interfaces"] = std::move(interfaces);
  json["isExpensive"] = isExpensive_;
  json["isConstrained"] = isConstrained_;
  json["supportsIPv4"] = supportsIPv4_;
  json["supportsIPv6"] = supportsIPv6_;
  json["usesWiFi"] = usesWiFi_;
  json["usesWiredEthernet"] = usesWiredEthernet_;
  json["usesCellular"] = usesCellular_;
  json["usesLoopback"] = usesLoopback_;
  json["usesOther"] = usesOther_;
  if (localEndpoint_) json["localEndpoint"] = localEndpoint_->toJson();
  if (remoteEndpoint_) json["remoteEndpoint"] = remoteEndpoint_->toJson();
  return json;
}

QuarnNetworkPath QuarnNetworkPath::fromJson(const Json& json) {
  auto statusText = pf::requireString(json, "status");
  auto status = pathStatusFromRawValue(statusText);
  if (!status)
    throw JsonDecodingError("Cannot initialize QuarnNetworkPathStatus from invalid String value " + statusText);
  const Json& interfacesJson = pf::requireMember(json, "interfaces");
  if (!interfacesJson.is_array()) throw JsonDecodingError("Expected an array for \"interfaces\".");
  std::vector<QuarnNetworkInterface> interfaces;
  interfaces.reserve(interfacesJson.size());
  for (const auto& item : interfacesJson) interfaces.push_back(QuarnNetworkInterface::fromJson(item));
  std::optional<QuarnNetworkEndpoint> local, remote;
  if (auto* m = pf::optionalMember(json, "localEndpoint")) local = QuarnNetworkEndpoint::fromJson(*m);
  if (auto* m = pf::optionalMember(json, "remoteEndpoint")) remote = QuarnNetworkEndpoint::fromJson(*m);
  return QuarnNetworkPath(*status, std::move(interfaces), pf::requireBool(json, "isExpensive"),
                          pf::requireBool(json, "isConstrained"), pf::requireBool(json, "supportsIPv4"),
                          pf::requireBool(json, "supportsIPv6"), pf::requireBool(json, "usesWiFi"),
                          pf::requireBool(json, "usesWiredEthernet"), pf::requireBool(json, "usesCellular"),
                          pf::requireBool(json, "usesLoopback"), pf::requireBool(json, "usesOther"),
                          std::move(local), std::move(remote));
}

// Error.

std::string_view rawValue(QuarnNetworkErrorCode code) {
  switch (code) {
    case QuarnNetworkErrorCode::cancelled: return "cancelled";
    case QuarnNetworkErrorCode::closed: return "closed";
    case QuarnNetworkErrorCode::connectionRefused: return "connectionRefused";
    case QuarnNetworkErrorCode::invalidConfiguration: return "invalidConfiguration";
    case QuarnNetworkErrorCode::networkDown: return "networkDown";
    case QuarnNetworkErrorCode::timedOut: return "timedOut";
    case QuarnNetworkErrorCode::unreachable: return "unreachable";
    case QuarnNetworkErrorCode::unsupported: return "unsupported";
    case QuarnNetworkErrorCode::other: return "other";
  }
  return "other";
}

std::optional<QuarnNetworkErrorCode> networkErrorCodeFromRawValue(std::string_view text) {
  for (auto code : kErrorCodes)
    if (rawValue(code) == text) return code;
  return std::nullopt;
}

QuarnNetworkError::QuarnNetworkError(QuarnNetworkErrorCode code, std::string detail, QuarnNetworkErrorCause cause)
    : Error(std::move(detail), typeNameText, static_cast<std::int64_t>(code), typeNameText),
      networkCode_(code),
      cause_(cause) {}

Json QuarnNetworkError::toJson() const {
  Json json = Json::object();
  json["code"] = std::string(rawValue(networkCode_));
  json["detail"] = detail();
  return json;
}

QuarnNetworkError QuarnNetworkError::fromJson(const Json& json) {
  auto codeText = pf::requireString(json, "code");
  auto code = networkErrorCodeFromRawValue(codeText);
  if (!code) throw JsonDecodingError("Cannot initialize QuarnNetworkErrorCode from invalid String value " + codeText);
  return QuarnNetworkError(*code, pf::requireString(json, "detail"));
}

}  // namespace quarn::networking

using platform::foundation::hashCombine;

std::size_t std::hash<quarn::networking::QuarnNetworkInterface>::operator()(
    const quarn::networking::QuarnNetworkInterface& i) const noexcept {
  std::size_t seed = 0;
  hashCombine(seed, i.name);
  hashCombine(seed, i.index.has_value());
  if (i.index) hashCombine(seed, *i.index);
  hashCombine(seed, i.type);
  return seed;
}

std::size_t std::hash<quarn::networking::QuarnNetworkError>::operator()(
    const quarn::networking::QuarnNetworkError& e) const noexcept {
  std::size_t seed = 0;
  hashCombine(seed, e.networkCode());
  hashCombine(seed, e.detail());
  return seed;
}

std::size_t std::hash<quarn::networking::QuarnNetworkConnectionConfiguration>::operator()(
    const quarn::networking::QuarnNetworkConnectionConfiguration& c) const noexcept {
  std::size_t seed = 0;
  hashCombine(seed, c.enablePeerToPeer);
  hashCombine(seed, c.requiredInterface.has_value());
  if (c.requiredInterface) hashCombine(seed, *c.requiredInterface);
  hashCombine(seed, c.requiredInterfaceType.has_value());
  if (c.requiredInterfaceType) hashCombine(seed, *c.requiredInterfaceType);
  hashCombine(seed, c.requiredLocalPort.has_value());
  if (c.requiredLocalPort) hashCombine(seed, *c.requiredLocalPort);
  hashCombine(seed, c.datagramServiceClass);
  return seed;
}

std::size_t std::hash<quarn::networking::QuarnNetworkListenerConfiguration>::operator()(
    const quarn::networking::QuarnNetworkListenerConfiguration& c) const noexcept {
  std::size_t seed = 0;
  hashCombine(seed, c.enablePeerToPeer);
  hashCombine(seed, c.datagramServiceClass);
  return seed;
}
