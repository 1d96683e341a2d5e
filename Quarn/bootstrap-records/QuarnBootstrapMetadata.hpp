// The record a host publishes for pre-login control: how to reach it, its
// SSH port and pinned host-key fingerprints, the port, secret and
// capabilities of its bootstrap control server, and its Wake-on-LAN data.
//
// Decoding is strict: an unknown endpoint source or control capability
// fails the whole record. A missing "version" reads as 7 and any version is
// kept unchanged.
//
//   auto record = QuarnBootstrapMetadata::fromJson(parseJson(text));
//   auto ordered = QuarnBootstrapEndpointResolver::resolve(record.endpoints);
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Quarn/bootstrap-records/QuarnBootstrapEndpoint.hpp"
#include "Quarn/bootstrap-records/QuarnWakeOnLANInfo.hpp"
#include "platform/foundation/JsonFwd.hpp"

namespace quarn {

/// An optional capability of the host's bootstrap control server.
enum class QuarnBootstrapControlCapability {
  commands = 0,  // the server accepts the command operation
};

[[nodiscard]] std::string_view rawValue(QuarnBootstrapControlCapability capability);
/// "commands" only; no value otherwise.
[[nodiscard]] std::optional<QuarnBootstrapControlCapability> bootstrapControlCapabilityFromRawValue(
    std::string_view text);
[[nodiscard]] platform::foundation::Json toJson(QuarnBootstrapControlCapability capability);
/// Throws JsonDecodingError for anything but "commands".
[[nodiscard]] QuarnBootstrapControlCapability bootstrapControlCapabilityFromJson(const platform::foundation::Json& value);

struct QuarnBootstrapMetadata {
  static constexpr std::int64_t currentVersion = 7;

  std::int64_t version = currentVersion;
  bool enabled = false;
  bool supportsPreloginDaemon = false;
  std::vector<QuarnBootstrapEndpoint> endpoints;
  std::optional<std::uint16_t> sshPort;
  std::optional<std::uint16_t> controlPort;
  std::optional<std::string> controlAuthSecret;
  std::set<QuarnBootstrapControlCapability> controlCapabilities;
  std::vector<std::string> sshHostKeyFingerprints;
  std::optional<QuarnWakeOnLANInfo> wakeOnLAN;

  /// Stores every argument unchanged.
  [[nodiscard]] static QuarnBootstrapMetadata make(std::int64_t version, bool enabled, bool supportsPreloginDaemon,
                                                   std::vector<QuarnBootstrapEndpoint> endpoints,
                                                   std::optional<std::uint16_t> sshPort,
                                                   std::optional<std::uint16_t> controlPort,
                                                   std::optional<std::string> controlAuthSecret,
                                                   std::set<QuarnBootstrapControlCapability> controlCapabilities,
                                                   std::vector<std::string> sshHostKeyFingerprints,
                                                   std::optional<QuarnWakeOnLANInfo> wakeOnLAN);
  /// The same with an empty capability set.
  [[nodiscard]] static QuarnBootstrapMetadata make(std::int64_t version, bool enabled, bool supportsPreloginDaemon,
                                                   std::vector<QuarnBootstrapEndpoint> endpoints,
                                                   std::optional<std::uint16_t> sshPort,
                                                   std::optional<std::uint16_t> controlPort,
                                                   std::optional<std::string> controlAuthSecret,
                                                   std::vector<std::string> sshHostKeyFingerprints,
                                                   std::optional<QuarnWakeOnLANInfo> wakeOnLAN);

  /// Field order; optionals left out when absent; the two lists always written.
  [[nodiscard]] platform::foundation::Json toJson() const;
  /// Throws JsonDecodingError; there is no partial result.
  [[nodiscard]] static QuarnBootstrapMetadata fromJson(const platform::foundation::Json& value);

  friend bool operator==(const QuarnBootstrapMetadata&, const QuarnBootstrapMetadata&) = default;
};

}  // namespace quarn

template <>
struct std::hash<quarn::QuarnBootstrapMetadata> {
  std::size_t operator()(const quarn::QuarnBootstrapMetadata& m) const noexcept;
};
