#include "bootstrap-runtime/TavrinHostBootstrapConfiguration.hpp"

#include "bootstrap-runtime/TavrinBootstrapNetworkDetector.hpp"
#include "platform/crypto/SecureRandom.hpp"
#include "platform/foundation/Base64.hpp"
#include "platform/foundation/Json.hpp"
#include "platform/foundation/Text.hpp"

namespace tavrin::bootstrap_runtime {

namespace pf = platform::foundation;

namespace {

std::vector<std::string> stringList(const pf::Json& object, std::string_view key) {
  std::vector<std::string> out;
  const pf::Json* member = pf::optionalMember(object, key);
  if (!member) return out;
  if (!member->is_array()) throw pf::JsonDecodingError("Expected an array for \"" + std::string(key) + "\".");
  out.reserve(member->size());
  for (const auto& element : *member) out.push_back(pf::asString(element, key));
  return out;
}

pf::Json jsonList(const std::vector<std::string>& values) {
  pf::Json array = pf::Json::array();
  for (const auto& value : values) array.push_back(value);
  return array;
}

}  // namespace

std::string TavrinHostBootstrapConfiguration::makeDefaultControlAuthSecret() {
  return pf::base64Encode(platform::crypto::randomBytes(32));
}

TavrinHostBootstrapConfiguration TavrinHostBootstrapConfiguration::builtInDefault() {
  TavrinHostBootstrapConfiguration record;
  record.controlPort = builtInControlPort;
  record.controlAuthSecret = makeDefaultControlAuthSecret();
  return record;
}

pf::Json TavrinHostBootstrapConfiguration::toJson() const {
  pf::Json j = pf::Json::object();
  j["enabled"] = enabled;
  j["userEndpointHost"] = userEndpointHost;
  j["userEndpointPort"] = userEndpointPort;
  j["sshPort"] = sshPort;
  j["controlPort"] = controlPort;
  j["controlAuthSecret"] = controlAuthSecret;
  pf::Json endpoints = pf::Json::array();
  for (const auto& endpoint : autoEndpoints) endpoints.push_back(endpoint.toJson());
  j["autoEndpoints"] = std::move(endpoints);
  j["sshHostKeyFingerprints"] = jsonList(sshHostKeyFingerprints);
  j["manualWakeOnLANMACAddress"] = manualWakeOnLANMACAddress;
  j["wakeOnLANMACAddress"] = wakeOnLANMACAddress;
  j["wakeOnLANBroadcasts"] = jsonList(wakeOnLANBroadcasts);
  j["wakeOnLANInterfaceName"] = wakeOnLANInterfaceName;
  j["wakeOnLANInterfaceDisplayName"] = wakeOnLANInterfaceDisplayName;
  j["wakeOnLANUsesWiFi"] = wakeOnLANUsesWiFi;
  j["wakeOnLANWiFiPrivateAddressWarning"] = wakeOnLANWiFiPrivateAddressWarning;
  j["remoteLoginReachable"] = remoteLoginReachable;
  j["preloginDaemonReady"] = preloginDaemonReady;
  return j;
}

TavrinHostBootstrapConfiguration TavrinHostBootstrapConfiguration::fromJson(const pf::Json& json) {
  if (!json.is_object()) throw pf::JsonDecodingError("Expected an object for TavrinHostBootstrapConfiguration.");
  TavrinHostBootstrapConfiguration r;
  r.enabled = pf::optionalBool(json, "enabled").value_or(false);
  r.userEndpointHost = pf::optionalString(json, "userEndpointHost").value_or("");
  r.userEndpointPort = pf::optionalInteger<std::int64_t>(json, "userEndpointPort").value_or(22);
  r.sshPort = pf::optionalInteger<std::int64_t>(json, "sshPort").value_or(22);
  r.controlPort = pf::optionalInteger<std::int64_t>(json, "controlPort").value_or(decodedDefaultControlPort);
  auto secret = pf::optionalString(json, "controlAuthSecret");
  r.controlAuthSecret = secret ? *secret : makeDefaultControlAuthSecret();
  if (const pf::Json* endpoints = pf::optionalMember(json, "autoEndpoints")) {
    if (!endpoints->is_array()) throw pf::JsonDecodingError("Expected an array for \"autoEndpoints\".");
    for (const auto& element : *endpoints) r.autoEndpoints.push_back(quarn::QuarnBootstrapEndpoint::fromJson(element));
  }
  r.sshHostKeyFingerprints = stringList(json, "sshHostKeyFingerprints");
  r.manualWakeOnLANMACAddress = pf::optionalString(json, "manualWakeOnLANMACAddress").value_or("");
  r.wakeOnLANMACAddress = pf::optionalString(json, "wakeOnLANMACAddress").value_or("");
  r.wakeOnLANBroadcasts = stringList(json, "wakeOnLANBroadcasts");
  r.wakeOnLANInterfaceName = pf::optionalString(json, "wakeOnLANInterfaceName").value_or("");
  r.wakeOnLANInterfaceDisplayName = pf::optionalString(json, "wakeOnLANInterfaceDisplayName").value_or("");
  r.wakeOnLANUsesWiFi = pf::optionalBool(json, "wakeOnLANUsesWiFi").value_or(false);
  r.wakeOnLANWiFiPrivateAddressWarning = pf::optionalBool(json, "wakeOnLANWiFiPrivateAddressWarning").value_or(false);
  r.remoteLoginReachable = pf::optionalBool(json, "remoteLoginReachable").value_or(false);
  r.preloginDaemonReady = pf::optionalBool(json, "preloginDaemonReady").value_or(false);
  return r;
}

std::optional<quarn::QuarnBootstrapMetadata> TavrinHostBootstrapConfiguration::toBootstrapMetadata() const {
  using pf::trimmingWhitespaceAndNewlines;
  std::vector<quarn::QuarnBootstrapEndpoint> endpoints;
  auto host = trimmingWhitespaceAndNewlines(userEndpointHost);
  if (!host.empty() && isInPortRange(userEndpointPort))
    endpoints.push_back({host, static_cast<std::uint16_t>(userEndpointPort), quarn::QuarnBootstrapEndpointSource::user});
  endpoints.insert(endpoints.end(), autoEndpoints.begin(), autoEndpoints.end());

  auto port = [](std::int64_t value) -> std::optional<std::uint16_t> {
    if (!isInPortRange(value)) return std::nullopt;
    return static_cast<std::uint16_t>(value);
  };

  std::optional<std::string> secret;
  std::set<quarn::QuarnBootstrapControlCapability> capabilities;
  auto trimmedSecret = trimmingWhitespaceAndNewlines(controlAuthSecret);
  if (preloginDaemonReady && !trimmedSecret.empty()) {
    secret = trimmedSecret;
    capabilities.insert(quarn::QuarnBootstrapControlCapability::commands);
  }

  std::vector<std::string> fingerprints;
  for (const auto& fingerprint : sshHostKeyFingerprints) {
    auto trimmed = trimmingWhitespaceAndNewlines(fingerprint);
    if (!trimmed.empty()) fingerprints.push_back(std::move(trimmed));
  }

  std::optional<quarn::QuarnWakeOnLANInfo> wake;
  auto manual = trimmingWhitespaceAndNewlines(manualWakeOnLANMACAddress);
  auto detected = trimmingWhitespaceAndNewlines(wakeOnLANMACAddress);
  auto chosen = TavrinBootstrapNetworkDetector::isValidWakeMACAddress(manual) ? manual : detected;
  if (!chosen.empty()) {
    std::vector<std::string> broadcasts;
    for (const auto& broadcast : wakeOnLANBroadcasts) {
      auto trimmed = trimmingWhitespaceAndNewlines(broadcast);
      if (!trimmed.empty()) broadcasts.push_back(std::move(trimmed));
    }
    if (!broadcasts.empty()) wake = quarn::QuarnWakeOnLANInfo{chosen, std::move(broadcasts)};
  }

  return quarn::QuarnBootstrapMetadata::make(quarn::QuarnBootstrapMetadata::currentVersion, enabled,
                                             preloginDaemonReady, std::move(endpoints), port(sshPort),
                                             port(controlPort), std::move(secret), std::move(capabilities),
                                             std::move(fingerprints), std::move(wake));
}

}  // namespace tavrin::bootstrap_runtime
