// The open identifier sets that capability values carry: control features,
// media packet families, input features and diagnostics features. Each is a
// text; any text is valid, so a peer can carry identifiers this build does
// not define, and they travel and compare like the named ones. Ordered by
// their texts in character-code order; in JSON the bare string.
//
//   caps.supportsControlFeature(TavrinControlFeature::sharedClipboard());
//   TavrinControlFeature("some-future-feature");   // fine as well
#pragma once

#include <compare>
#include <functional>
#include <string>
#include <utility>

#include "platform/foundation/Json.hpp"

namespace tavrin::wire {

using platform::foundation::Json;

/// The common shape of the four identifier types.
template <typename Self>
struct TavrinTextIdentifier {
  std::string rawValue;

  TavrinTextIdentifier() = default;
  explicit TavrinTextIdentifier(std::string rawValue) : rawValue(std::move(rawValue)) {}

  friend bool operator==(const Self& a, const Self& b) noexcept { return a.rawValue == b.rawValue; }
  friend std::strong_ordering operator<=>(const Self& a, const Self& b) noexcept { return a.rawValue <=> b.rawValue; }

  [[nodiscard]] Json toJson() const { return Json(rawValue); }
  /// Any JSON string; every other value throws JsonDecodingError.
  [[nodiscard]] static Self fromJson(const Json& json) { return Self(platform::foundation::asString(json, Self::typeName)); }
};

struct TavrinControlFeature : TavrinTextIdentifier<TavrinControlFeature> {
  using TavrinTextIdentifier::TavrinTextIdentifier;
  static constexpr const char* typeName = "TavrinControlFeature";

  static TavrinControlFeature sessionBootstrap() { return TavrinControlFeature("session-bootstrap"); }
  static TavrinControlFeature mediaEncryptionPolicy() { return TavrinControlFeature("media-encryption-policy"); }
  static TavrinControlFeature streamLifecycle() { return TavrinControlFeature("stream-lifecycle"); }
  static TavrinControlFeature appStreaming() { return TavrinControlFeature("app-streaming"); }
  static TavrinControlFeature audioStreaming() { return TavrinControlFeature("audio-streaming"); }
  static TavrinControlFeature sharedClipboard() { return TavrinControlFeature("shared-clipboard"); }
  static TavrinControlFeature hostMetadata() { return TavrinControlFeature("host-metadata"); }
  static TavrinControlFeature softwareUpdate() { return TavrinControlFeature("software-update"); }
  static TavrinControlFeature remoteAccessAuthorization() { return TavrinControlFeature("remote-access-authorization"); }
  static TavrinControlFeature featureEnvelopeChannel() { return TavrinControlFeature("feature-envelope-channel"); }
  static TavrinControlFeature agentLane() { return TavrinControlFeature("agent-lane"); }
  static TavrinControlFeature streamMediaFamilySelection() { return TavrinControlFeature("stream-media-family-selection"); }
  static TavrinControlFeature wakeProxy() { return TavrinControlFeature("wake-proxy"); }
  static TavrinControlFeature hostPowerStatus() { return TavrinControlFeature("host-power-status"); }
  static TavrinControlFeature tokenBoundMediaKeyDerivation() { return TavrinControlFeature("token-bound-media-key-derivation"); }
  static TavrinControlFeature mediaHeaderAuthentication() { return TavrinControlFeature("media-header-authentication"); }
  static TavrinControlFeature wiredTCPLargeMediaPackets() { return TavrinControlFeature("wired-tcp-large-media-packets"); }
  static TavrinControlFeature mosaicUnitKeyframeRecovery() { return TavrinControlFeature("mosaic-unit-keyframe-recovery"); }
  static TavrinControlFeature mosaicTileAckFeedback() { return TavrinControlFeature("mosaic-tile-ack-feedback"); }
  static TavrinControlFeature pyrowaveVideoCodec() { return TavrinControlFeature("pyrowave-video-codec"); }
  static TavrinControlFeature captureDeepRecoveryStatus() { return TavrinControlFeature("capture-deep-recovery-status"); }
  static TavrinControlFeature multiHostControl() { return TavrinControlFeature("multi-host-control"); }
  static TavrinControlFeature multiClientHost() { return TavrinControlFeature("multi-client-host"); }
};

struct TavrinMediaPacketFamily : TavrinTextIdentifier<TavrinMediaPacketFamily> {
  using TavrinTextIdentifier::TavrinTextIdentifier;
  static constexpr const char* typeName = "TavrinMediaPacketFamily";

  static TavrinMediaPacketFamily fixedHeaderFullFrame() { return TavrinMediaPacketFamily("fixed-header-full-frame"); }
  static TavrinMediaPacketFamily mosaicMediaUnit() { return TavrinMediaPacketFamily("mosaic-media-unit"); }
};

struct TavrinInputFeature : TavrinTextIdentifier<TavrinInputFeature> {
  using TavrinTextIdentifier::TavrinTextIdentifier;
  static constexpr const char* typeName = "TavrinInputFeature";

  static TavrinInputFeature pointer() { return TavrinInputFeature("pointer"); }
  static TavrinInputFeature keyboard() { return TavrinInputFeature("keyboard"); }
  static TavrinInputFeature stylus() { return TavrinInputFeature("stylus"); }
  static TavrinInputFeature hostSystemAction() { return TavrinInputFeature("host-system-action"); }
  static TavrinInputFeature priorityInput() { return TavrinInputFeature("priority-input"); }
};

struct TavrinDiagnosticsFeature : TavrinTextIdentifier<TavrinDiagnosticsFeature> {
  using TavrinTextIdentifier::TavrinTextIdentifier;
  static constexpr const char* typeName = "TavrinDiagnosticsFeature";

  static TavrinDiagnosticsFeature streamMetrics() { return TavrinDiagnosticsFeature("stream-metrics"); }
  static TavrinDiagnosticsFeature mediaFeedback() { return TavrinDiagnosticsFeature("media-feedback"); }
  static TavrinDiagnosticsFeature supportLogs() { return TavrinDiagnosticsFeature("support-logs"); }
};

}  // namespace tavrin::wire

#define TAVRIN_WIRE_TEXT_IDENTIFIER_HASH(Type)                                       \
  template <>                                                                        \
  struct std::hash<tavrin::wire::Type> {                                             \
    std::size_t operator()(const tavrin::wire::Type& id) const noexcept {            \
      return std::hash<std::string>{}(id.rawValue);                                  \
    }                                                                                \
  };
TAVRIN_WIRE_TEXT_IDENTIFIER_HASH(TavrinControlFeature)
TAVRIN_WIRE_TEXT_IDENTIFIER_HASH(TavrinMediaPacketFamily)
TAVRIN_WIRE_TEXT_IDENTIFIER_HASH(TavrinInputFeature)
TAVRIN_WIRE_TEXT_IDENTIFIER_HASH(TavrinDiagnosticsFeature)
#undef TAVRIN_WIRE_TEXT_IDENTIFIER_HASH
