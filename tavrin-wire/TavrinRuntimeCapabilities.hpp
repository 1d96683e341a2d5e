// What one side of a control connection can do: seven sets of protocol
// versions, control features, media packet families, media topologies,
// video codecs, input features and diagnostics features. Host and client
// exchange them in the bootstrap handshake, intersect them and pick the
// media packet family to send with.
//
//   auto mine = TavrinRuntimeCapabilities::host({TavrinVideoCodec::hevc, TavrinVideoCodec::h264});
//   auto both = mine.negotiated(peerCapabilities);
//   auto family = mine.selectedMediaPacketFamilyForSend(peerCapabilities, TavrinMediaTopologyKind::singleUnit, {},
//                                                       {TavrinMediaPacketFamily::mosaicMediaUnit(),
//                                                        TavrinMediaPacketFamily::fixedHeaderFullFrame()});
//
// JSON: every set as a sorted array; codecs that are not wire-baseline codecs
// travel under "featureGatedCodecs". Decoding skips the elements it cannot
// read (an unknown codec, a version that is not an integer) and fails only
// when the value is not an object or a key holds neither an array nor null.
#pragma once

#include <optional>
#include <set>
#include <vector>

#include "tavrin-media/TavrinMediaTopology.hpp"
#include "tavrin-media/TavrinVideoCodec.hpp"
#include "tavrin-wire/TavrinFeatureIdentifiers.hpp"
#include "tavrin-wire/TavrinProtocolVersion.hpp"

namespace tavrin::wire {

using media::TavrinMediaTopologyKind;
using media::TavrinVideoCodec;

/// hevc, h264 and proRes4444 travel in "codecs"; pyrowave in "featureGatedCodecs".
[[nodiscard]] constexpr bool isWireBaselineCodec(TavrinVideoCodec codec) noexcept {
  return codec != TavrinVideoCodec::pyrowave;
}

class TavrinRuntimeCapabilities {
 public:
  TavrinRuntimeCapabilities() = default;
  TavrinRuntimeCapabilities(std::set<TavrinProtocolVersion> protocolVersions,
                            std::set<TavrinControlFeature> controlFeatures,
                            std::set<TavrinMediaPacketFamily> mediaPacketFamilies,
                            std::set<TavrinMediaTopologyKind> mediaTopologies, std::set<TavrinVideoCodec> codecs,
                            std::set<TavrinInputFeature> inputFeatures,
                            std::set<TavrinDiagnosticsFeature> diagnosticsFeatures);

  // Builders.
  /// Versions {260604, 260714}, the 19 baseline features, the full-frame family, the singleUnit
  /// topology, the given codecs, all input and diagnostics features.
  [[nodiscard]] static TavrinRuntimeCapabilities fullFrameBaseline(std::set<TavrinVideoCodec> codecs);
  /// The baseline with the mosaic family and the mosaic topology only.
  [[nodiscard]] static TavrinRuntimeCapabilities mosaicOnly(std::set<TavrinVideoCodec> codecs);
  /// Both families, topology singleUnit; "pyrowave-video-codec" only when pyrowave is offered.
  [[nodiscard]] static TavrinRuntimeCapabilities host(std::set<TavrinVideoCodec> codecs);
  /// As host(); without mosaic also without the mosaic family and the two mosaic features.
  [[nodiscard]] static TavrinRuntimeCapabilities client(std::set<TavrinVideoCodec> codecs, bool includeMosaic);
  [[nodiscard]] static TavrinRuntimeCapabilities currentFullFrameBaseline();
  [[nodiscard]] static TavrinRuntimeCapabilities currentMosaicOnly();
  [[nodiscard]] static TavrinRuntimeCapabilities currentCombined();
  /// The 19 features of the full-frame baseline.
  [[nodiscard]] static std::set<TavrinControlFeature> baselineControlFeatures();

  [[nodiscard]] const std::set<TavrinProtocolVersion>& protocolVersions() const noexcept { return protocolVersions_; }
  [[nodiscard]] const std::set<TavrinControlFeature>& controlFeatures() const noexcept { return controlFeatures_; }
  [[nodiscard]] const std::set<TavrinMediaPacketFamily>& mediaPacketFamilies() const noexcept { return mediaPacketFamilies_; }
  [[nodiscard]] const std::set<TavrinMediaTopologyKind>& mediaTopologies() const noexcept { return mediaTopologies_; }
  [[nodiscard]] const std::set<TavrinVideoCodec>& codecs() const noexcept { return codecs_; }
  [[nodiscard]] const std::set<TavrinInputFeature>& inputFeatures() const noexcept { return inputFeatures_; }
  [[nodiscard]] const std::set<TavrinDiagnosticsFeature>& diagnosticsFeatures() const noexcept { return diagnosticsFeatures_; }

  [[nodiscard]] bool supportsControlFeature(const TavrinControlFeature& feature) const;
  [[nodiscard]] bool supportsMediaTopology(TavrinMediaTopologyKind kind) const;
  /// True when both "feature-envelope-channel" and the feature are present.
  [[nodiscard]] bool supportsFeatureEnvelope(const TavrinControlFeature& feature) const;
  [[nodiscard]] TavrinRuntimeCapabilities withAdditionalControlFeatures(const std::set<TavrinControlFeature>& features) const;
  /// Each of the seven sets intersected with the other side's.
  [[nodiscard]] TavrinRuntimeCapabilities negotiated(const TavrinRuntimeCapabilities& other) const;
  /// The first family of `preferredOrder` that both sides list.
  [[nodiscard]] std::optional<TavrinMediaPacketFamily> preferredMediaPacketFamily(
      const TavrinRuntimeCapabilities& other, const std::vector<TavrinMediaPacketFamily>& preferredOrder) const;
  /// The family to send with, or none when this side or the peer (a full-frame-only peer when
  /// absent) lacks versions in common, the required topology or a required feature.
  [[nodiscard]] std::optional<TavrinMediaPacketFamily> selectedMediaPacketFamilyForSend(
      const std::optional<TavrinRuntimeCapabilities>& other, TavrinMediaTopologyKind requiredTopology,
      const std::set<TavrinControlFeature>& requiredControlFeatures,
      const std::vector<TavrinMediaPacketFamily>& preferredOrder) const;

  friend bool operator==(const TavrinRuntimeCapabilities&, const TavrinRuntimeCapabilities&) = default;

  [[nodiscard]] Json toJson() const;
  /// Throws JsonDecodingError only for a value that is not an object, or a key that holds
  /// neither an array nor null ("featureGatedCodecs" must hold strings).
  [[nodiscard]] static TavrinRuntimeCapabilities fromJson(const Json& json);

 private:
  std::set<TavrinProtocolVersion> protocolVersions_;
  std::set<TavrinControlFeature> controlFeatures_;
  std::set<TavrinMediaPacketFamily> mediaPacketFamilies_;
  std::set<TavrinMediaTopologyKind> mediaTopologies_;
  std::set<TavrinVideoCodec> codecs_;
  std::set<TavrinInputFeature> inputFeatures_;
  std::set<TavrinDiagnosticsFeature> diagnosticsFeatures_;
};

/// One element of a capability array while decoding: the element, or none when it does not decode.
template <typename Element>
struct TavrinLenientCapabilityElement {
  std::optional<Element> value;
};

}  // namespace tavrin::wire
