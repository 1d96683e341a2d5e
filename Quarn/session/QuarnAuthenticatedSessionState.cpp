#include "Quarn/session/QuarnAuthenticatedSessionState.hpp"

#include "platform/foundation/Json.hpp"

#include <array>

namespace quarn {

namespace fd = platform::foundation;
using State = QuarnAuthenticatedSessionState;

namespace {

constexpr std::array<const char*, 5> caseNames{"idle", "handshaking", "ready", "cancelled", "failed"};

std::vector<std::string> contextStringArray(const fd::Json& json, std::string_view key) {
  const auto& array = fd::requireMember(json, key);
  if (!array.is_array()) throw fd::JsonDecodingError("Expected an array for \"" + std::string(key) + "\".");
  std::vector<std::string> values;
  values.reserve(array.size());
  for (const auto& element : array) values.push_back(fd::asString(element, key));
  return values;
}

}  // namespace

fd::Json State::toJson() const {
  fd::Json body = fd::Json::object();
  if (kind_ == Kind::failed) body["_0"] = reason_;
  fd::Json json = fd::Json::object();
  json[caseNames[static_cast<std::size_t>(kind_)]] = std::move(body);
  return json;
}

State State::fromJson(const fd::Json& json) {
  if (!json.is_object()) throw fd::JsonDecodingError("Expected an object for \"QuarnAuthenticatedSessionState\".");
  std::optional<std::size_t> found;
  std::size_t caseKeys = 0;
  for (std::size_t i = 0; i < caseNames.size(); ++i) {
    if (json.contains(caseNames[i])) {
      found = i;
      ++caseKeys;
    }
  }
  // Keys that name no case are not keys of the state.
  if (caseKeys != 1) throw fd::JsonDecodingError("Invalid number of keys found, expected one.");
  const auto kind = static_cast<Kind>(*found);
  if (kind == Kind::failed) return failed(fd::requireString(json.at(caseNames[*found]), "_0"));
  return State(kind);
}

fd::Json QuarnTransportDiagnostics::toJson() const {
  fd::Json json = fd::Json::object();
  json["selectedTransportKind"] = quarn::toJson(selectedTransportKind);
  fd::putOptional(json, "usableDatagramSize", usableDatagramSize);
  fd::putOptional(json, "serviceClass", serviceClass);
  json["receiveSemantics"] = receiveSemantics;
  return json;
}

QuarnTransportDiagnostics QuarnTransportDiagnostics::fromJson(const fd::Json& json) {
  QuarnTransportDiagnostics diagnostics;
  diagnostics.selectedTransportKind = transportKindFromJson(fd::requireMember(json, "selectedTransportKind"));
  diagnostics.usableDatagramSize = fd::optionalInteger<std::int64_t>(json, "usableDatagramSize");
  diagnostics.serviceClass = fd::optionalString(json, "serviceClass");
  diagnostics.receiveSemantics = fd::requireString(json, "receiveSemantics");
  return diagnostics;
}

QuarnAuthenticatedSessionContext::QuarnAuthenticatedSessionContext(
    QuarnPeerIdentity peerIdentity, QuarnPeerAdvertisement peerAdvertisement, QuarnTrustEvaluation trustEvaluation,
    QuarnTransportKind transportKind, std::optional<QuarnTransportDiagnostics> transportDiagnostics,
    std::vector<std::string> negotiatedFeatures, bool sessionEncrypted)
    : peerIdentity(std::move(peerIdentity)),
      peerAdvertisement(std::move(peerAdvertisement)),
      trustEvaluation(std::move(trustEvaluation)),
      transportKind(transportKind),
      transportDiagnostics(transportDiagnostics ? std::move(*transportDiagnostics)
                                                : QuarnTransportDiagnostics{transportKind, std::nullopt, std::nullopt,
                                                                            QuarnTransportDiagnostics::unknownReceiveSemantics}),
      negotiatedFeatures(std::move(negotiatedFeatures)),
      sessionEncrypted(sessionEncrypted) {}

fd::Json QuarnAuthenticatedSessionContext::toJson() const {
  fd::Json json = fd::Json::object();
  json["peerIdentity"] = peerIdentity.toJson();
  json["peerAdvertisement"] = peerAdvertisement.toJson();
  json["trustEvaluation"] = trustEvaluation.toJson();
  json["transportKind"] = quarn::toJson(transportKind);
  json["transportDiagnostics"] = transportDiagnostics.toJson();
  json["negotiatedFeatures"] = negotiatedFeatures;
  json["sessionEncrypted"] = sessionEncrypted;
  return json;
}

QuarnAuthenticatedSessionContext QuarnAuthenticatedSessionContext::fromJson(const fd::Json& json) {
  return QuarnAuthenticatedSessionContext(
      QuarnPeerIdentity::fromJson(fd::requireMember(json, "peerIdentity")),
      QuarnPeerAdvertisement::fromJson(fd::requireMember(json, "peerAdvertisement")),
      QuarnTrustEvaluation::fromJson(fd::requireMember(json, "trustEvaluation")),
      transportKindFromJson(fd::requireMember(json, "transportKind")),
      QuarnTransportDiagnostics::fromJson(fd::requireMember(json, "transportDiagnostics")),
      contextStringArray(json, "negotiatedFeatures"), fd::requireBool(json, "sessionEncrypted"));
}

}  // namespace quarn
