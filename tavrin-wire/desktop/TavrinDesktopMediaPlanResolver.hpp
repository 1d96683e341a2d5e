// Chooses a desktop stream's video codec and media packet family, and the
// encoder settings that follow from the codec, on either side of the stream:
// - the client from its ordered codec preferences, the capabilities
//   negotiated with the host and its network path;
// - the host from the codec and family a request names, its path profile and
//   whether it can encode a codec now.
// Every call yields a plan, with the candidates turned down and why (short
// kebab-case texts such as "codec-not-negotiated"). Pure functions of plain
// values; none of these records travels on the wire.
//
//   auto selection = TavrinDesktopMediaPlanResolver::resolveClientPlan(
//       mosaicEnabled, {{TavrinVideoCodec::pyrowave}, {TavrinVideoCodec::hevc}}, negotiated,
//       TavrinMediaPathProfile::wired);
//   selection.plan.apply(request);
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tavrin-media/TavrinMediaPathProfile.hpp"
#include "tavrin-media/TavrinStreamColorDepth.hpp"
#include "tavrin-media/TavrinVideoCodec.hpp"
#include "tavrin-wire/TavrinFeatureIdentifiers.hpp"
#include "tavrin-wire/TavrinRuntimeCapabilities.hpp"
#include "tavrin-wire/desktop/StartDesktopStreamMessage.hpp"

namespace tavrin::wire {

/// One entry of the client's codec preferences.
struct TavrinVideoCodecCandidate {
  media::TavrinVideoCodec codec = media::TavrinVideoCodec::hevc;
  /// False: the preference has turned the codec off.
  bool isEnabled = true;
  /// False: the codec cannot be used.
  bool isAvailable = true;
  std::string disabledReason = "preference-disabled";
  std::string unavailableReason = "codec-unavailable";

  friend bool operator==(const TavrinVideoCodecCandidate&, const TavrinVideoCodecCandidate&) = default;
};

struct TavrinVideoCodecCandidateRejection {
  media::TavrinVideoCodec codec = media::TavrinVideoCodec::hevc;
  std::string reason;

  friend bool operator==(const TavrinVideoCodecCandidateRejection&, const TavrinVideoCodecCandidateRejection&) = default;
};

class TavrinDesktopMediaPlan {
 public:
  /// The profile is the codec's own, from the codec profile table.
  TavrinDesktopMediaPlan(media::TavrinVideoCodec codec, TavrinMediaPacketFamily mediaPacketFamily,
                         std::optional<media::TavrinStreamColorDepth> colorDepthOverride,
                         std::optional<bool> allowRuntimeQualityAdjustment,
                         std::optional<bool> allowEncoderCatchUpQualityAdjustment,
                         bool clearsBitrateAdaptationCeiling, std::optional<media::TavrinUpscalingMode> upscalingMode,
                         std::string selectionReason);

  [[nodiscard]] media::TavrinVideoCodec codec() const noexcept { return codec_; }
  [[nodiscard]] const media::TavrinVideoCodecProfile& codecProfile() const noexcept { return codecProfile_; }
  [[nodiscard]] const TavrinMediaPacketFamily& mediaPacketFamily() const noexcept { return mediaPacketFamily_; }
  [[nodiscard]] std::optional<media::TavrinStreamColorDepth> colorDepthOverride() const noexcept {
    return colorDepthOverride_;
  }
  [[nodiscard]] std::optional<bool> allowRuntimeQualityAdjustment() const noexcept {
    return allowRuntimeQualityAdjustment_;
  }
  [[nodiscard]] std::optional<bool> allowEncoderCatchUpQualityAdjustment() const noexcept {
    return allowEncoderCatchUpQualityAdjustment_;
  }
  /// The request's bitrate adaptation ceiling is removed.
  [[nodiscard]] bool clearsBitrateAdaptationCeiling() const noexcept { return clearsBitrateAdaptationCeiling_; }
  [[nodiscard]] std::optional<media::TavrinUpscalingMode> upscalingMode() const noexcept { return upscalingMode_; }
  /// "eligible", "requested", "fallback" or the first rejection's reason.
  [[nodiscard]] const std::string& selectionReason() const noexcept { return selectionReason_; }

  /// Sets the request's codec and family always; its colour depth, the two quality
  /// adjustment flags and the upscaling mode only where the plan forces one; removes its
  /// bitrate adaptation ceiling when the plan clears it. Nothing else changes.
  void apply(StartDesktopStreamMessage& request) const;

  friend bool operator==(const TavrinDesktopMediaPlan&, const TavrinDesktopMediaPlan&) = default;

 private:
  media::TavrinVideoCodec codec_;
  media::TavrinVideoCodecProfile codecProfile_;
  TavrinMediaPacketFamily mediaPacketFamily_;
  std::optional<media::TavrinStreamColorDepth> colorDepthOverride_;
  std::optional<bool> allowRuntimeQualityAdjustment_;
  std::optional<bool> allowEncoderCatchUpQualityAdjustment_;
  bool clearsBitrateAdaptationCeiling_ = false;
  std::optional<media::TavrinUpscalingMode> upscalingMode_;
  std::string selectionReason_;
};

struct TavrinDesktopMediaPlanSelection {
  TavrinDesktopMediaPlan plan;
  /// In the order the candidates were examined.
  std::vector<TavrinVideoCodecCandidateRejection> rejectedCandidates{};

  [[nodiscard]] std::optional<std::string> firstRejectionReason() const {
    if (rejectedCandidates.empty()) return std::nullopt;
    return rejectedCandidates.front().reason;
  }

  friend bool operator==(const TavrinDesktopMediaPlanSelection&, const TavrinDesktopMediaPlanSelection&) = default;
};

namespace TavrinDesktopMediaPlanResolver {

/// The first preferred candidate that is enabled, available, a desktop full-frame codec,
/// negotiated (with "pyrowave-video-codec" for pyrowave), allowed on the path and given a
/// negotiated packet family; else the fallback plan (hevc when `fallbackCodec` was turned
/// down or fails the same checks). Never fails.
[[nodiscard]] TavrinDesktopMediaPlanSelection resolveClientPlan(
    bool mosaicEnabled, const std::vector<TavrinVideoCodecCandidate>& preferredCodecs,
    const std::optional<TavrinRuntimeCapabilities>& negotiatedCapabilities,
    std::optional<media::TavrinMediaPathProfile> mediaPathProfile,
    media::TavrinVideoCodec fallbackCodec = media::TavrinVideoCodec::hevc);

/// The requested codec (hevc when none) when it is a desktop full-frame codec allowed on the
/// path that `isCodecAvailable` accepts; else hevc, with one rejection. The predicate is
/// called during the call only, at most twice, and must answer alike both times.
[[nodiscard]] TavrinDesktopMediaPlanSelection resolveHostPlan(
    std::optional<media::TavrinVideoCodec> requestedCodec, const TavrinMediaPacketFamily& requestedMediaPacketFamily,
    media::TavrinMediaPathProfile mediaPathProfile,
    const std::function<bool(media::TavrinVideoCodec)>& isCodecAvailable);

}  // namespace TavrinDesktopMediaPlanResolver

}  // namespace tavrin::wire
