// What a known peer can do: be reached directly nearby or through the remote
// signalling service, be woken over the network, have its volume unlocked
// over SSH, and be controlled before login. Derived from the peer's
// advertisement and bootstrap metadata:
//
//   auto caps = QuarnPeerCapabilities::derive(advertisement, remoteAccessEnabled,
//                                             signalingSessionID, bootstrapMetadata);
//
// JSON: every key is required when decoding and always written.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "Quarn/bootstrap-records/QuarnBootstrapMetadata.hpp"
#include "Quarn/peers/QuarnPeerAdvertisement.hpp"
#include "platform/foundation/JsonFwd.hpp"

namespace quarn {

struct QuarnPeerConnectivityCapabilities {
  bool supportsNearbyDirectConnections = false;
  bool supportsRemoteSignalingReachability = false;

  /// Every flag false.
  [[nodiscard]] static QuarnPeerConnectivityCapabilities none() { return {}; }
  [[nodiscard]] platform::foundation::Json toJson() const;
  [[nodiscard]] static QuarnPeerConnectivityCapabilities fromJson(const platform::foundation::Json& json);
  friend bool operator==(const QuarnPeerConnectivityCapabilities&, const QuarnPeerConnectivityCapabilities&) = default;
};

struct QuarnPeerBootstrapCapabilities {
  bool supportsWakeOnLAN = false;
  bool supportsSSHUnlock = false;
  bool supportsPreloginControl = false;

  /// Every flag false.
  [[nodiscard]] static QuarnPeerBootstrapCapabilities none() { return {}; }
  [[nodiscard]] platform::foundation::Json toJson() const;
  [[nodiscard]] static QuarnPeerBootstrapCapabilities fromJson(const platform::foundation::Json& json);
  friend bool operator==(const QuarnPeerBootstrapCapabilities&, const QuarnPeerBootstrapCapabilities&) = default;
};

struct QuarnPeerCapabilities {
  QuarnPeerConnectivityCapabilities connectivity;
  QuarnPeerBootstrapCapabilities bootstrap;

  /// Both parts none.
  [[nodiscard]] static QuarnPeerCapabilities none() { return {}; }

  /// Nearby when the advertisement lists any direct transport; remote when
  /// remote access is on and the session identifier is present and not empty
  /// (not trimmed); the bootstrap flags only from present, enabled metadata:
  /// Wake-on-LAN data present, an SSH port present, the pre-login daemon with
  /// a control port. Only presence counts (a port 0 counts).
  [[nodiscard]] static QuarnPeerCapabilities derive(const QuarnPeerAdvertisement& advertisement,
                                                    bool remoteAccessEnabled,
                                                    const std::optional<std::string>& signalingSessionID,
                                                    const std::optional<QuarnBootstrapMetadata>& bootstrapMetadata);

  [[nodiscard]] platform::foundation::Json toJson() const;
  /// A failure inside either nested object fails the whole record.
  [[nodiscard]] static QuarnPeerCapabilities fromJson(const platform::foundation::Json& json);
  friend bool operator==(const QuarnPeerCapabilities&, const QuarnPeerCapabilities&) = default;
};

}  // namespace quarn

template <>
struct std::hash<quarn::QuarnPeerConnectivityCapabilities> {
  std::size_t operator()(const quarn::QuarnPeerConnectivityCapabilities& c) const noexcept;
};
template <>
struct std::hash<quarn::QuarnPeerBootstrapCapabilities> {
  std::size_t operator()(const quarn::QuarnPeerBootstrapCapabilities& c) const noexcept;
};
template <>
struct std::hash<quarn::QuarnPeerCapabilities> {
  std::size_t operator()(const quarn::QuarnPeerCapabilities& c) const noexcept;
};
