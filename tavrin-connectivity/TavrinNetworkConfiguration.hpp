// The product's network settings: service type, ports, packet size,
// discovery switches, the direct transports that may be used, how direct
// candidates are preferred and raced, and the datagram service class.
// Plain values; defaultConfiguration() is the shipped configuration.
//
// JSON: one key per field. Decoding is strict: every key is required except
// "overlayProbePort" and "localDiscoveryHostOverride" (absent when missing or
// null); no field falls back to its default; ports must fit 16 bits.
//
//   auto config = TavrinNetworkConfiguration::defaultConfiguration();
//   config.enabledDirectTransports = {TavrinTransportKind::quic};
//   auto back = TavrinNetworkConfiguration::fromJson(config.toJson());
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/foundation/JsonFwd.hpp"
#include "tavrin-connectivity/TavrinTransportValues.hpp"

namespace tavrin::connectivity {

struct TavrinDirectConnectionPolicy {
  /// Most preferred first.
  std::vector<TavrinDirectPathKind> preferredLocalPathOrder;
  /// Most preferred first.
  std::vector<TavrinTransportKind> preferredTransportOrder;
  std::optional<std::string> localDiscoveryHostOverride;
  bool racesLocalCandidates = true;
  bool racesRemoteCandidates = true;

  /// wired, wifi, proximityWireless, other; udp, quic, tcp; no override; both races on.
  [[nodiscard]] static const TavrinDirectConnectionPolicy& defaultPolicy();

  friend bool operator==(const TavrinDirectConnectionPolicy&, const TavrinDirectConnectionPolicy&) = default;

  [[nodiscard]] platform::foundation::Json toJson() const;
  /// Throws JsonDecodingError.
  [[nodiscard]] static TavrinDirectConnectionPolicy fromJson(const platform::foundation::Json& json);
};

struct TavrinNetworkConfiguration {
  std::string serviceType;
  std::uint16_t controlPort = 0;
  std::uint16_t dataPort = 0;
  std::uint16_t udpPort = 0;
  std::optional<std::uint16_t> overlayProbePort;
  std::int64_t maxPacketSize = 0;
  bool enableBonjour = true;
  bool enablePeerToPeer = true;
  bool requireEncryptedMediaOnLocalNetwork = false;
  std::set<TavrinTransportKind> enabledDirectTransports;
  TavrinDirectConnectionPolicy directConnectionPolicy;
  TavrinDatagramServiceClass datagramServiceClass = TavrinDatagramServiceClass::interactiveVideo;

  /// "_tavrin._tcp", ports 9853, 9853, 9854 and probe 9852, 1200 bytes,
  /// Bonjour and peer-to-peer on, encryption on the local network not
  /// required, all three transports, the default policy, interactiveVideo.
  [[nodiscard]] static const TavrinNetworkConfiguration& defaultConfiguration();

  friend bool operator==(const TavrinNetworkConfiguration&, const TavrinNetworkConfiguration&) = default;

  /// Every key in field order; the transports as an array; an absent probe port left out.
  [[nodiscard]] platform::foundation::Json toJson() const;
  /// Throws JsonDecodingError; repeated transports collapse into one member.
  [[nodiscard]] static TavrinNetworkConfiguration fromJson(const platform::foundation::Json& json);
};

}  // namespace tavrin::connectivity

template <>
struct std::hash<tavrin::connectivity::TavrinDirectConnectionPolicy> {
  std::size_t operator()(const tavrin::connectivity::TavrinDirectConnectionPolicy& p) const noexcept;
};
template <>
struct std::hash<tavrin::connectivity::TavrinNetworkConfiguration> {
  std::size_t operator()(const tavrin::connectivity::TavrinNetworkConfiguration& c) const noexcept;
};
