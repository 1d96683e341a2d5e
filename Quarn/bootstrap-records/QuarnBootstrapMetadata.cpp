#include "Quarn/bootstrap-records/QuarnBootstrapMetadata.hpp"

#include "platform/foundation/Hashing.hpp"
#include "platform/foundation/Json.hpp"

namespace quarn {

namespace pf = platform::foundation;

std::string_view rawValue(QuarnBootstrapControlCapability) { return "commands"; }

std::optional<QuarnBootstrapControlCapability> bootstrapControlCapabilityFromRawValue(std::string_view text) {
  if (text == "commands") return QuarnBootstrapControlCapability::commands;
  return std::nullopt;
}

pf::Json toJson(QuarnBootstrapControlCapability capability) { return std::string(rawValue(capability)); }

QuarnBootstrapControlCapability bootstrapControlCapabilityFromJson(const pf::Json& value) {
  auto text = pf::asString(value, "controlCapabilities");
  if (auto capability = bootstrapControlCapabilityFromRawValue(text)) return *capability;
  throw pf::JsonDecodingError("Cannot initialize QuarnBootstrapControlCapability from invalid String value " + text);
}

QuarnBootstrapMetadata QuarnBootstrapMetadata::make(std::int64_t version, bool enabled, bool supportsPreloginDaemon,
                                                    std::vector<QuarnBootstrapEndpoint> endpoints,
                                                    std::optional<std::uint16_t> sshPort,
                                                    std::optional<std::uint16_t> controlPort,
                                                    std::optional<std::string> controlAuthSecret,
                                                    std::set<QuarnBootstrapControlCapability> controlCapabilities,
                                                    std::vector<std::string> sshHostKeyFingerprints,
                                                    std::optional<QuarnWakeOnLANInfo> wakeOnLAN) {
  QuarnBootstrapMetadata m;
  m.version = version;
  m.enabled = enabled;
  m.supportsPreloginDaemon = supportsPreloginDaemon;
  m.endpoints = std::move(endpoints);
  m.sshPort = sshPort;
  m.controlPort = controlPort;
  m.controlAuthSecret = std::move(controlAuthSecret);
  m.controlCapabilities = std::move(controlCapabilities);
  m.sshHostKeyFingerprints = std::move(sshHostKeyFingerprints);
  m.wakeOnLAN = std::move(wakeOnLAN);
  return m;
}

QuarnBootstrapMetadata QuarnBootstrapMetadata::make(std::int64_t version, bool enabled, bool supportsPreloginDaemon,
                                                    std::vector<QuarnBootstrapEndpoint> endpoints,
                                                    std::optional<std::uint16_t> sshPort,
                                                    std::optional<std::uint16_t> controlPort,
                                                    std::optional<std::string> controlAuthSecret,
                                                    std::vector<std::string> sshHostKeyFingerprints,
                                                    std::optional<QuarnWakeOnLANInfo> wakeOnLAN) {
  return make(version, enabled, supportsPreloginDaemon, std::move(endpoints), sshPort, controlPort,
              std::move(controlAuthSecret), {}, std::move(sshHostKeyFingerprints), std::move(wakeOnLAN));
}

pf::Json QuarnBootstrapMetadata::toJson() const {
  pf::Json j = pf::Json::object();
  j["version"] = version;
  j["enabled"] = enabled;
  j["supportsPreloginDaemon"] = supportsPreloginDaemon;
  pf::Json list = pf::Json::array();
  for (const auto& e : endpoints) list.push_back(e.toJson());
  j["endpoints"] = std::move(list);
  pf::putOptional(j, "sshPort", sshPort);
  pf::putOptional(j, "controlPort", controlPort);
  pf::putOptional(j, "controlAuthSecret", controlAuthSecret);
  pf::Json capabilities = pf::Json::array();
  for (auto c : controlCapabilities) capabilities.push_back(quarn::toJson(c));
  j["controlCapabilities"] = std::move(capabilities);
  j["sshHostKeyFingerprints"] = sshHostKeyFingerprints;
  if (wakeOnLAN) j["wakeOnLAN"] = wakeOnLAN->toJson();
  return j;
}

namespace {

const pf::Json& requireArray(const pf::Json& object, std::string_view key) {
  const auto& list = pf::requireMember(object, key);
  if (!list.is_array()) throw pf::JsonDecodingError("Expected an array for \"" + std::string(key) + "\".");
  return list;
}

const pf::Json* optionalArray(const pf::Json& object, std::string_view key) {
  const auto* list = pf::optionalMember(object, key);
  if (list && !list->is_array()) throw pf::JsonDecodingError("Expected an array for \"" + std::string(key) + "\".");
  return list;
}

}  // namespace

QuarnBootstrapMetadata QuarnBootstrapMetadata::fromJson(const pf::Json& value) {
  QuarnBootstrapMetadata m;
  m.version = pf::optionalInteger<std::int64_t>(value, "version").value_or(currentVersion);
  m.enabled = pf::requireBool(value, "enabled");
  m.supportsPreloginDaemon = pf::requireBool(value, "supportsPreloginDaemon");
  for (const auto& item : requireArray(value, "endpoints")) m.endpoints.push_back(QuarnBootstrapEndpoint::fromJson(item));
  m.sshPort = pf::optionalInteger<std::uint16_t>(value, "sshPort");
  m.controlPort = pf::optionalInteger<std::uint16_t>(value, "controlPort");
  m.controlAuthSecret = pf::optionalString(value, "controlAuthSecret");
  if (const auto* list = optionalArray(value, "controlCapabilities"))
    for (const auto& item : *list) m.controlCapabilities.insert(bootstrapControlCapabilityFromJson(item));
  if (const auto* list = optionalArray(value, "sshHostKeyFingerprints"))
    for (const auto& item : *list) m.sshHostKeyFingerprints.push_back(pf::asString(item, "sshHostKeyFingerprints"));
  if (const auto* wake = pf::optionalMember(value, "wakeOnLAN")) m.wakeOnLAN = QuarnWakeOnLANInfo::fromJson(*wake);
  return m;
}

}  // namespace quarn

std::size_t std::hash<quarn::QuarnBootstrapMetadata>::operator()(const quarn::QuarnBootstrapMetadata& m) const noexcept {
  using platform::foundation::hashCombine;
  std::size_t seed = 0;
  hashCombine(seed, m.version);
  hashCombine(seed, m.enabled);
  hashCombine(seed, m.supportsPreloginDaemon);
  for (const auto& e : m.endpoints) hashCombine(seed, e);
  hashCombine(seed, m.sshPort.value_or(0) + (m.sshPort ? 0x10000u : 0u));
  hashCombine(seed, m.controlPort.value_or(0) + (m.controlPort ? 0x10000u : 0u));
  hashCombine(seed, m.controlAuthSecret.has_value());
  if (m.controlAuthSecret) hashCombine(seed, *m.controlAuthSecret);
  // A std::set iterates in sorted order, so the set hashes independently of insertion order.
  for (auto c : m.controlCapabilities) hashCombine(seed, static_cast<int>(c));
  for (const auto& f : m.sshHostKeyFingerprints) hashCombine(seed, f);
  hashCombine(seed, m.wakeOnLAN.has_value());
  if (m.wakeOnLAN) hashCombine(seed, *m.wakeOnLAN);
  return seed;
}
