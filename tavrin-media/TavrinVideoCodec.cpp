#include "tavrin-media/TavrinVideoCodec.hpp"

#include "platform/foundation/Localization.hpp"

namespace tavrin::media {

using Scope = TavrinVideoCodecStreamScope;

TavrinVideoCodecProfile TavrinVideoCodecProfile::profile(TavrinVideoCodec codec) {
  TavrinVideoCodecProfile p;
  p.codec_ = codec;
  switch (codec) {
    case TavrinVideoCodec::hevc:
      p.supportedScopes_ = {Scope::desktopFullFrame, Scope::mosaicMediaUnit, Scope::window, Scope::appAtlas, Scope::custom};
      break;
    case TavrinVideoCodec::h264:
      p.supportedScopes_ = {Scope::desktopFullFrame, Scope::window, Scope::custom};
      break;
    case TavrinVideoCodec::proRes4444:
      p.supportedScopes_ = {Scope::desktopFullFrame, Scope::window, Scope::custom};
      p.supportsAdaptiveQuality_ = false;
      p.supportsEncoderCatchUpQuality_ = false;
      break;
    case TavrinVideoCodec::pyrowave:
      p.runtimeKind_ = TavrinVideoCodecRuntimeKind::pyrowave;
      p.supportedScopes_ = {Scope::desktopFullFrame};
      p.allowedMediaPathProfiles_ = std::set{TavrinMediaPathProfile::wired, TavrinMediaPathProfile::proximityWiredLike};
      p.encodedFramesDependOnPreviousFrames_ = false;
      p.supportsAdaptiveQuality_ = false;
      p.supportsEncoderCatchUpQuality_ = false;
      p.supportsBitratePacing_ = false;
      p.supportsForwardErrorCorrection_ = false;
      p.emitsParameterSets_ = false;
      p.requiresStandardColorDepth_ = true;
      break;
  }
  return p;
}

bool TavrinVideoCodecProfile::supports(std::optional<TavrinMediaPathProfile> mediaPathProfile) const {
  if (!allowedMediaPathProfiles_) return true;
  if (!mediaPathProfile) return false;
  return allowedMediaPathProfiles_->contains(*mediaPathProfile);
}

bool usesVideoToolbox(TavrinVideoCodec codec) {
  return profileOf(codec).runtimeKind() == TavrinVideoCodecRuntimeKind::videoToolbox;
}
bool encodesIndependentFrames(TavrinVideoCodec codec) { return !profileOf(codec).encodedFramesDependOnPreviousFrames(); }
bool requiresStandardColorDepth(TavrinVideoCodec codec) { return profileOf(codec).requiresStandardColorDepth(); }

std::string displayName(TavrinVideoCodec codec) {
  switch (codec) {
    case TavrinVideoCodec::hevc:
      return platform::foundation::localizedString("HEVC (H.265)");
    case TavrinVideoCodec::h264:
      return platform::foundation::localizedString("H.264");
    case TavrinVideoCodec::proRes4444:
      return platform::foundation::localizedString("ProRes 4444");
    case TavrinVideoCodec::pyrowave:
      return platform::foundation::localizedString("Pyrowave");
  }
  return {};
}

}  // namespace tavrin::media
