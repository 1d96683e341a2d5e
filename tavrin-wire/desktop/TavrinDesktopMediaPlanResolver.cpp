#include "tavrin-wire/desktop/TavrinDesktopMediaPlanResolver.hpp"

#include <algorithm>
#include <utility>

namespace tavrin::wire {

using media::TavrinMediaPathProfile;
using media::TavrinVideoCodec;
using media::TavrinVideoCodecProfile;
using media::TavrinVideoCodecRuntimeKind;
using media::TavrinVideoCodecStreamScope;

TavrinDesktopMediaPlan::TavrinDesktopMediaPlan(TavrinVideoCodec codec, TavrinMediaPacketFamily mediaPacketFamily,
                                               std::optional<media::TavrinStreamColorDepth> colorDepthOverride,
                                               std::optional<bool> allowRuntimeQualityAdjustment,
                                               std::optional<bool> allowEncoderCatchUpQualityAdjustment,
                                               bool clearsBitrateAdaptationCeiling,
                                               std::optional<media::TavrinUpscalingMode> upscalingMode,
                                               std::string selectionReason)
    : codec_(codec),
      codecProfile_(TavrinVideoCodecProfile::profile(codec)),
      mediaPacketFamily_(std::move(mediaPacketFamily)),
      colorDepthOverride_(colorDepthOverride),
      allowRuntimeQualityAdjustment_(allowRuntimeQualityAdjustment),
      allowEncoderCatchUpQualityAdjustment_(allowEncoderCatchUpQualityAdjustment),
      clearsBitrateAdaptationCeiling_(clearsBitrateAdaptationCeiling),
      upscalingMode_(upscalingMode),
      selectionReason_(std::move(selectionReason)) {}

void TavrinDesktopMediaPlan::apply(StartDesktopStreamMessage& request) const {
  request.codec = codec_;
  request.mediaPacketFamily = mediaPacketFamily_;
  if (colorDepthOverride_) request.colorDepth = colorDepthOverride_;
  if (allowRuntimeQualityAdjustment_) request.allowRuntimeQualityAdjustment = allowRuntimeQualityAdjustment_;
  if (allowEncoderCatchUpQualityAdjustment_)
    request.allowEncoderCatchUpQualityAdjustment = allowEncoderCatchUpQualityAdjustment_;
  if (upscalingMode_) request.upscalingMode = upscalingMode_;
  if (clearsBitrateAdaptationCeiling_) request.bitrateAdaptationCeiling.reset();
}

namespace TavrinDesktopMediaPlanResolver {

namespace {

namespace reason {
constexpr const char* notDesktopFullFrame = "not-desktop-full-frame";
constexpr const char* missingNegotiatedCapabilities = "missing-negotiated-capabilities";
constexpr const char* featureNotNegotiated = "feature-not-negotiated";
constexpr const char* codecNotNegotiated = "codec-not-negotiated";
constexpr const char* pathNotSupported = "path-not-supported";
constexpr const char* mediaFamilyNotNegotiated = "media-family-not-negotiated";
constexpr const char* codecUnavailable = "codec-unavailable";
constexpr const char* eligible = "eligible";
constexpr const char* requested = "requested";
constexpr const char* fallback = "fallback";
}  // namespace reason

/// Mosaic only when it is wanted and the codec can carry it; every other family is full frame.
TavrinMediaPacketFamily candidateFamily(const TavrinMediaPacketFamily& wanted, const TavrinVideoCodecProfile& profile) {
  if (wanted == TavrinMediaPacketFamily::mosaicMediaUnit() && profile.supports(TavrinVideoCodecStreamScope::mosaicMediaUnit))
    return TavrinMediaPacketFamily::mosaicMediaUnit();
  return TavrinMediaPacketFamily::fixedHeaderFullFrame();
}

/// The candidate family when negotiated; mosaic drops to a negotiated full frame.
std::optional<TavrinMediaPacketFamily> negotiatedFamily(const TavrinMediaPacketFamily& wanted,
                                                        const TavrinVideoCodecProfile& profile,
                                                        const TavrinRuntimeCapabilities& negotiated) {
  auto candidate = candidateFamily(wanted, profile);
  const auto& families = negotiated.mediaPacketFamilies();
  if (families.contains(candidate)) return candidate;
  if (candidate == TavrinMediaPacketFamily::mosaicMediaUnit() &&
      families.contains(TavrinMediaPacketFamily::fixedHeaderFullFrame()))
    return TavrinMediaPacketFamily::fixedHeaderFullFrame();
  return std::nullopt;
}

/// The plan for `codec` with the settings its profile forces.
TavrinDesktopMediaPlan planFor(TavrinVideoCodec codec, TavrinMediaPacketFamily family, std::string selectionReason) {
  const auto profile = TavrinVideoCodecProfile::profile(codec);
  std::optional<media::TavrinStreamColorDepth> colorDepth;
  if (profile.requiresStandardColorDepth()) colorDepth = media::TavrinStreamColorDepth::standard;
  if (profile.runtimeKind() == TavrinVideoCodecRuntimeKind::videoToolbox)
    return {codec, std::move(family), colorDepth, std::nullopt, std::nullopt, false, std::nullopt,
            std::move(selectionReason)};
  std::optional<bool> runtimeQuality;
  if (!profile.supportsAdaptiveQuality()) runtimeQuality = false;
  std::optional<bool> catchUpQuality;
  if (!profile.supportsEncoderCatchUpQuality()) catchUpQuality = false;
  return {codec, std::move(family), colorDepth, runtimeQuality, catchUpQuality, true, media::TavrinUpscalingMode::off,
          std::move(selectionReason)};
}

bool isNegotiated(TavrinVideoCodec codec, const TavrinRuntimeCapabilities& negotiated) {
  if (codec == TavrinVideoCodec::pyrowave &&
      !negotiated.controlFeatures().contains(TavrinControlFeature::pyrowaveVideoCodec()))
    return false;
  return negotiated.codecs().contains(codec);
}

}  // namespace

TavrinDesktopMediaPlanSelection resolveClientPlan(bool mosaicEnabled,
                                                  const std::vector<TavrinVideoCodecCandidate>& preferredCodecs,
                                                  const std::optional<TavrinRuntimeCapabilities>& negotiatedCapabilities,
                                                  std::optional<TavrinMediaPathProfile> mediaPathProfile,
                                                  TavrinVideoCodec fallbackCodec) {
  const auto wanted =
      mosaicEnabled ? TavrinMediaPacketFamily::mosaicMediaUnit() : TavrinMediaPacketFamily::fixedHeaderFullFrame();
  std::vector<TavrinVideoCodecCandidateRejection> rejections;

  for (const auto& candidate : preferredCodecs) {
    const auto profile = TavrinVideoCodecProfile::profile(candidate.codec);
    auto reject = [&](std::string why) { rejections.push_back({candidate.codec, std::move(why)}); };
    if (!candidate.isEnabled) {
      reject(candidate.disabledReason);
    } else if (!candidate.isAvailable) {
      reject(candidate.unavailableReason);
    } else if (!profile.supports(TavrinVideoCodecStreamScope::desktopFullFrame)) {
      reject(reason::notDesktopFullFrame);
    } else if (!negotiatedCapabilities) {
      reject(reason::missingNegotiatedCapabilities);
    } else if (candidate.codec == TavrinVideoCodec::pyrowave &&
               !negotiatedCapabilities->controlFeatures().contains(TavrinControlFeature::pyrowaveVideoCodec())) {
      reject(reason::featureNotNegotiated);
    } else if (!negotiatedCapabilities->codecs().contains(candidate.codec)) {
      reject(reason::codecNotNegotiated);
    } else if (!profile.supports(mediaPathProfile)) {
      reject(reason::pathNotSupported);
    } else if (auto family = negotiatedFamily(wanted, profile, *negotiatedCapabilities)) {
      return {planFor(candidate.codec, std::move(*family), reason::eligible), std::move(rejections)};
    } else {
      reject(reason::mediaFamilyNotNegotiated);
    }
  }

  // Nothing passed: the fallback codec if it would have passed and was not turned down, else hevc.
  const bool fallbackRejected = std::any_of(rejections.begin(), rejections.end(),
                                            [&](const auto& rejection) { return rejection.codec == fallbackCodec; });
  const auto fallbackProfile = TavrinVideoCodecProfile::profile(fallbackCodec);
  const bool fallbackUsable = !fallbackRejected &&
                              fallbackProfile.supports(TavrinVideoCodecStreamScope::desktopFullFrame) &&
                              fallbackProfile.supports(mediaPathProfile) && negotiatedCapabilities &&
                              isNegotiated(fallbackCodec, *negotiatedCapabilities) &&
                              negotiatedFamily(wanted, fallbackProfile, *negotiatedCapabilities).has_value();
  const auto codec = fallbackUsable ? fallbackCodec : TavrinVideoCodec::hevc;
  auto family = wanted;
  if (negotiatedCapabilities)
    family = negotiatedFamily(wanted, TavrinVideoCodecProfile::profile(codec), *negotiatedCapabilities)
                 .value_or(TavrinMediaPacketFamily::fixedHeaderFullFrame());
  std::string why = rejections.empty() ? std::string(reason::fallback) : rejections.front().reason;
  return {planFor(codec, std::move(family), std::move(why)), std::move(rejections)};
}

TavrinDesktopMediaPlanSelection resolveHostPlan(std::optional<TavrinVideoCodec> requestedCodec,
                                                const TavrinMediaPacketFamily& requestedMediaPacketFamily,
                                                TavrinMediaPathProfile mediaPathProfile,
                                                const std::function<bool(TavrinVideoCodec)>& isCodecAvailable) {
  const auto codec = requestedCodec.value_or(TavrinVideoCodec::hevc);
  const auto profile = TavrinVideoCodecProfile::profile(codec);
  const char* failure = nullptr;
  if (!profile.supports(TavrinVideoCodecStreamScope::desktopFullFrame))
    failure = reason::notDesktopFullFrame;
  else if (!profile.supports(std::optional(mediaPathProfile)))
    failure = reason::pathNotSupported;
  else if (!isCodecAvailable(codec))
    failure = reason::codecUnavailable;
  if (!failure) return {planFor(codec, candidateFamily(requestedMediaPacketFamily, profile), reason::requested), {}};

  const auto hevcFamily =
      candidateFamily(requestedMediaPacketFamily, TavrinVideoCodecProfile::profile(TavrinVideoCodec::hevc));
  return {planFor(TavrinVideoCodec::hevc, hevcFamily, failure), {{codec, failure}}};
}

}  // namespace TavrinDesktopMediaPlanResolver

}  // namespace tavrin::wire
