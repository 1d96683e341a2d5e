// The record through which the host application tells the daemon how wake
// and unlock are set up. The host application stores it as JSON data in the
// app-group defaults under defaultsKey; the daemon reads it once at start.
// From the same record toBootstrapMetadata() derives the bootstrap section
// that a host publishes to its clients.
//
// Decoding takes every key as optional (a missing or null key gets its
// default, a missing secret a fresh random one) and fails on a present key of
// the wrong type. Encoding writes all 17 keys, in field order.
//
//   auto record = TavrinHostBootstrapConfiguration::fromJson(parseJson(data));
//   auto metadata = record.toBootstrapMetadata();
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Quarn/bootstrap-records/QuarnBootstrapEndpoint.hpp"
#include "Quarn/bootstrap-records/QuarnBootstrapMetadata.hpp"
#include "platform/foundation/JsonFwd.hpp"

namespace tavrin::bootstrap_runtime {

struct TavrinHostBootstrapConfiguration {
  static constexpr const char* defaultsKey = "com.tavrin.host.bootstrapConfiguration.v1";
  /// The control port of a stored record that names none.
  static constexpr std::int64_t decodedDefaultControlPort = 9851;
  /// The control port of the built-in default record.
  static constexpr std::int64_t builtInControlPort = 38551;

  bool enabled = false;
  std::string userEndpointHost;
  std::int64_t userEndpointPort = 22;
  std::int64_t sshPort = 22;
  std::int64_t controlPort = decodedDefaultControlPort;
  std::string controlAuthSecret;
  std::vector<quarn::QuarnBootstrapEndpoint> autoEndpoints;
  std::vector<std::string> sshHostKeyFingerprints;
  std::string manualWakeOnLANMACAddress;
  std::string wakeOnLANMACAddress;
  std::vector<std::string> wakeOnLANBroadcasts;
  std::string wakeOnLANInterfaceName;
  std::string wakeOnLANInterfaceDisplayName;
  bool wakeOnLANUsesWiFi = false;
  bool wakeOnLANWiFiPrivateAddressWarning = false;
  bool remoteLoginReachable = false;
  bool preloginDaemonReady = false;

  friend bool operator==(const TavrinHostBootstrapConfiguration&, const TavrinHostBootstrapConfiguration&) = default;

  /// 32 bytes from the secure random source in standard Base64: 44 characters
  /// ending in one "=". A new secret on every call.
  [[nodiscard]] static std::string makeDefaultControlAuthSecret();
  /// The record used when none can be read: disabled, control port 38551, a
  /// fresh secret, everything else at its decoding default.
  [[nodiscard]] static TavrinHostBootstrapConfiguration builtInDefault();

  /// All 17 keys, in field order, with their plain JSON types.
  [[nodiscard]] platform::foundation::Json toJson() const;
  /// Throws JsonDecodingError for a non-object, a wrong type or a bad endpoint.
  [[nodiscard]] static TavrinHostBootstrapConfiguration fromJson(const platform::foundation::Json& json);

  /// The published bootstrap section (version 7); never fails. Out-of-range
  /// ports become absent, the secret and the commands capability appear only
  /// when the pre-login daemon is ready and the trimmed secret is not empty.
  [[nodiscard]] std::optional<quarn::QuarnBootstrapMetadata> toBootstrapMetadata() const;

  /// Whether a port lies in 1...65535.
  [[nodiscard]] static bool isInPortRange(std::int64_t port) { return port >= 1 && port <= 65535; }
};

}  // namespace tavrin::bootstrap_runtime
