// The product's records of a peer it found or connected to, of a host
// offered to the user, of the direct transports a peer advertises, and of
// the transport path under a running session; and how each is made from the
// library's values (TavrinConnectivityQuarnAdapter).
//
//   auto peer = TavrinConnectivityQuarnAdapter::peerDescriptor(context.peerIdentity, context.peerAdvertisement,
//                                                               TavrinConnectivityTargetSource::bonjour);
//   Json j = peer.toJson();
//
// JSON: one key per field, named as the field; optional fields are left out
// when absent and read as absent when missing or null; every other key is
// required, and an unknown enumeration text fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Quarn/foundation/QuarnTransportKind.hpp"
#include "Quarn/peers/QuarnPeerAdvertisement.hpp"
#include "Quarn/security/QuarnPeerIdentity.hpp"
#include "Quarn/session/QuarnAuthenticatedSessionState.hpp"
#include "Quarn/session-records/QuarnSessionNetworkPathSnapshot.hpp"
#include "platform/foundation/JsonFwd.hpp"
#include "platform/foundation/RawValues.hpp"
#include "tavrin-connectivity/TavrinTransportValues.hpp"
#include "tavrin-identity/TavrinDeviceType.hpp"
#include "tavrin-identity/TavrinPeerID.hpp"
#include "tavrin-wire/host-services/SessionStateUpdateMessage.hpp"

namespace tavrin::connectivity {

enum class TavrinTransportPathStatus { satisfied, unsatisfied, requiresConnection };
PLATFORM_RAW_VALUES(TavrinTransportPathStatus, {TavrinTransportPathStatus::satisfied, "satisfied"},
                    {TavrinTransportPathStatus::unsatisfied, "unsatisfied"},
                    {TavrinTransportPathStatus::requiresConnection, "requiresConnection"})

enum class TavrinConnectivityTargetSource { bonjour, rememberedDirectEndpoint, manual, unknown };
PLATFORM_RAW_VALUES(TavrinConnectivityTargetSource, {TavrinConnectivityTargetSource::bonjour, "bonjour"},
                    {TavrinConnectivityTargetSource::rememberedDirectEndpoint, "rememberedDirectEndpoint"},
                    {TavrinConnectivityTargetSource::manual, "manual"},
                    {TavrinConnectivityTargetSource::unknown, "unknown"})

struct TavrinDirectTransportDescriptor {
  TavrinTransportKind kind = TavrinTransportKind::tcp;
  std::uint16_t port = 0;
  std::optional<TavrinDirectPathKind> pathKind;

  friend bool operator==(const TavrinDirectTransportDescriptor&, const TavrinDirectTransportDescriptor&) = default;
  [[nodiscard]] platform::foundation::Json toJson() const;
  [[nodiscard]] static TavrinDirectTransportDescriptor fromJson(const platform::foundation::Json& json);
};

struct TavrinPeerDescriptor {
  identity::TavrinPeerID id;
  std::string name;
  std::optional<identity::TavrinDeviceType> deviceType;
  std::optional<std::string> endpointDescription;
  std::optional<std::int64_t> protocolVersion;
  std::optional<std::string> identityKeyID;
  std::vector<TavrinDirectTransportDescriptor> directTransports;
  TavrinConnectivityTargetSource targetSource = TavrinConnectivityTargetSource::unknown;

  friend bool operator==(const TavrinPeerDescriptor&, const TavrinPeerDescriptor&) = default;
  [[nodiscard]] platform::foundation::Json toJson() const;
  [[nodiscard]] static TavrinPeerDescriptor fromJson(const platform::foundation::Json& json);
};

struct TavrinHostDescriptor {
  TavrinPeerDescriptor peer;
  std::optional<wire::TavrinHostSessionAvailability> sessionAvailability;
  std::optional<bool> acceptsNewConnections;
  std::optional<bool> allowsRemoteAccess;

  [[nodiscard]] const identity::TavrinPeerID& id() const noexcept { return peer.id; }
  friend bool operator==(const TavrinHostDescriptor&, const TavrinHostDescriptor&) = default;
  [[nodiscard]] platform::foundation::Json toJson() const;
  [[nodiscard]] static TavrinHostDescriptor fromJson(const platform::foundation::Json& json);
};

/// Dropped queued unreliable sends, one count per drop reason.
struct TavrinConnectivityDropCounts {
  std::uint64_t deadlineExpired = 0;
  std::uint64_t queueLimit = 0;
  std::uint64_t superseded = 0;
  std::uint64_t unsupportedTransport = 0;
  std::uint64_t closed = 0;

  /// The sum of the five counts; it stays at the largest count a 64-bit unsigned holds rather than wrapping.
  [[nodiscard]] std::uint64_t total() const noexcept;
  friend bool operator==(const TavrinConnectivityDropCounts&, const TavrinConnectivityDropCounts&) = default;
  [[nodiscard]] platform::foundation::Json toJson() const;
  [[nodiscard]] static TavrinConnectivityDropCounts fromJson(const platform::foundation::Json& json);
};

struct TavrinTransportPathSnapshot {
  TavrinTransportPathStatus status = TavrinTransportPathStatus::unsatisfied;
  std::vector<std::string> interfaceNames;
  bool isExpensive = false;
  bool isConstrained = false;
  bool supportsIPv4 = false;
  bool supportsIPv6 = false;
  bool usesWiFi = false;
  bool usesWiredEthernet = false;
  bool usesCellular = false;
  bool usesLoopback = false;
  bool usesOther = false;
  std::optional<TavrinTransportKind> selectedTransport;
  TavrinConnectivityTargetSource targetSource = TavrinConnectivityTargetSource::unknown;
  std::optional<std::string> receiveSemantics;
  std::optional<TavrinDatagramServiceClass> serviceClass;
  std::optional<std::int64_t> usableDatagramSize;
  std::optional<double> queueDwellP50Ms;
  std::optional<double> queueDwellP95Ms;
  std::optional<double> queueDwellP99Ms;
  std::optional<std::uint64_t> queuedBytes;
  std::optional<std::uint64_t> outstandingBytes;
  TavrinConnectivityDropCounts dropCounts;
  std::optional<double> firstControlMessageMs;
  std::optional<double> firstMediaPacketMs;

  friend bool operator==(const TavrinTransportPathSnapshot&, const TavrinTransportPathSnapshot&) = default;
  [[nodiscard]] platform::foundation::Json toJson() const;
  [[nodiscard]] static TavrinTransportPathSnapshot fromJson(const platform::foundation::Json& json);
};

struct TavrinConnectivityQuarnAdapter {
  [[nodiscard]] static TavrinTransportKind transportKind(quarn::QuarnTransportKind kind) noexcept;
  /// The product device type of the same case.
  [[nodiscard]] static identity::TavrinDeviceType deviceType(quarn::DeviceType type) noexcept;
  /// By the library's service-class text ("interactive-video"); any other text, or none, gives none.
  [[nodiscard]] static std::optional<TavrinDatagramServiceClass> datagramServiceClass(
      const std::optional<std::string>& quarnServiceClass);
  /// A peer of a session: the device without app ID, its name, type and
  /// endpoint; the discovery version, key fallback and direct transports of
  /// the advertisement when there is one.
  [[nodiscard]] static TavrinPeerDescriptor peerDescriptor(
      const quarn::QuarnPeerIdentity& identity, const std::optional<quarn::QuarnPeerAdvertisement>& advertisement,
      TavrinConnectivityTargetSource targetSource);
  /// None without a current path; the diagnostics of the context when there is one; no
  /// queue figures and zero drop counts.
  [[nodiscard]] static std::optional<TavrinTransportPathSnapshot> transportPathSnapshot(
      const std::optional<quarn::QuarnSessionNetworkPathSnapshot>& path,
      const std::optional<quarn::QuarnAuthenticatedSessionContext>& context,
      std::optional<TavrinTransportKind> selectedTransport, TavrinConnectivityTargetSource targetSource);
};

}  // namespace tavrin::connectivity
