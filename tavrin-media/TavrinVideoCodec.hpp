// The video codecs the product streams with, and the fixed capability
// profile of each: its runtime, the stream scopes it may be chosen for, the
// path classes it may use and the encoder and packet features that apply.
//
//   auto codec = fromRawValue<TavrinVideoCodec>("hvc1");           // hevc
//   if (profileOf(*codec).supports(TavrinVideoCodecStreamScope::mosaicMediaUnit)) ...
#pragma once

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "tavrin-media/TavrinMediaPathProfile.hpp"

namespace tavrin::media {

enum class TavrinVideoCodec { hevc, h264, proRes4444, pyrowave };

inline constexpr RawValueEntry<TavrinVideoCodec> kTavrinVideoCodecRawValues[] = {
    {TavrinVideoCodec::hevc, "hvc1"},
    {TavrinVideoCodec::h264, "avc1"},
    {TavrinVideoCodec::proRes4444, "ap4h"},
    {TavrinVideoCodec::pyrowave, "pyrw"},
};
constexpr std::span<const RawValueEntry<TavrinVideoCodec>> rawValueEntries(TavrinVideoCodec) {
  return kTavrinVideoCodecRawValues;
}
constexpr std::string_view rawValueTypeName(TavrinVideoCodec) { return "TavrinVideoCodec"; }

enum class TavrinVideoCodecRuntimeKind { videoToolbox, pyrowave };

inline constexpr RawValueEntry<TavrinVideoCodecRuntimeKind> kTavrinVideoCodecRuntimeKindRawValues[] = {
    {TavrinVideoCodecRuntimeKind::videoToolbox, "videoToolbox"},
    {TavrinVideoCodecRuntimeKind::pyrowave, "pyrowave"},
};
constexpr std::span<const RawValueEntry<TavrinVideoCodecRuntimeKind>> rawValueEntries(TavrinVideoCodecRuntimeKind) {
  return kTavrinVideoCodecRuntimeKindRawValues;
}
constexpr std::string_view rawValueTypeName(TavrinVideoCodecRuntimeKind) { return "TavrinVideoCodecRuntimeKind"; }

enum class TavrinVideoCodecStreamScope { desktopFullFrame, mosaicMediaUnit, window, appAtlas, custom };

inline constexpr RawValueEntry<TavrinVideoCodecStreamScope> kTavrinVideoCodecStreamScopeRawValues[] = {
    {TavrinVideoCodecStreamScope::desktopFullFrame, "desktopFullFrame"},
    {TavrinVideoCodecStreamScope::mosaicMediaUnit, "mosaicMediaUnit"},
    {TavrinVideoCodecStreamScope::window, "window"},
    {TavrinVideoCodecStreamScope::appAtlas, "appAtlas"},
    {TavrinVideoCodecStreamScope::custom, "custom"},
};
constexpr std::span<const RawValueEntry<TavrinVideoCodecStreamScope>> rawValueEntries(TavrinVideoCodecStreamScope) {
  return kTavrinVideoCodecStreamScopeRawValues;
}
constexpr std::string_view rawValueTypeName(TavrinVideoCodecStreamScope) { return "TavrinVideoCodecStreamScope"; }

/// A codec's capabilities. Only profile(for:) makes one.
class TavrinVideoCodecProfile {
 public:
  [[nodiscard]] static TavrinVideoCodecProfile profile(TavrinVideoCodec codec);

  [[nodiscard]] bool supports(TavrinVideoCodecStreamScope scope) const { return supportedScopes_.contains(scope); }
  /// True when every path is allowed; else false for no path and membership otherwise.
  [[nodiscard]] bool supports(std::optional<TavrinMediaPathProfile> mediaPathProfile) const;

  [[nodiscard]] TavrinVideoCodec codec() const { return codec_; }
  [[nodiscard]] TavrinVideoCodecRuntimeKind runtimeKind() const { return runtimeKind_; }
  [[nodiscard]] const std::set<TavrinVideoCodecStreamScope>& supportedScopes() const { return supportedScopes_; }
  /// Absent means every path.
  [[nodiscard]] const std::optional<std::set<TavrinMediaPathProfile>>& allowedMediaPathProfiles() const {
    return allowedMediaPathProfiles_;
  }
  [[nodiscard]] bool encodedFramesDependOnPreviousFrames() const { return encodedFramesDependOnPreviousFrames_; }
  [[nodiscard]] bool supportsAdaptiveQuality() const { return supportsAdaptiveQuality_; }
  [[nodiscard]] bool supportsEncoderCatchUpQuality() const { return supportsEncoderCatchUpQuality_; }
  [[nodiscard]] bool supportsBitratePacing() const { return supportsBitratePacing_; }
  [[nodiscard]] bool supportsForwardErrorCorrection() const { return supportsForwardErrorCorrection_; }
  [[nodiscard]] bool emitsParameterSets() const { return emitsParameterSets_; }
  [[nodiscard]] bool requiresStandardColorDepth() const { return requiresStandardColorDepth_; }

  friend bool operator==(const TavrinVideoCodecProfile&, const TavrinVideoCodecProfile&) = default;

 private:
  TavrinVideoCodecProfile() = default;

  TavrinVideoCodec codec_ = TavrinVideoCodec::hevc;
  TavrinVideoCodecRuntimeKind runtimeKind_ = TavrinVideoCodecRuntimeKind::videoToolbox;
  std::set<TavrinVideoCodecStreamScope> supportedScopes_;
  std::optional<std::set<TavrinMediaPathProfile>> allowedMediaPathProfiles_;
  bool encodedFramesDependOnPreviousFrames_ = true;
  bool supportsAdaptiveQuality_ = true;
  bool supportsEncoderCatchUpQuality_ = true;
  bool supportsBitratePacing_ = true;
  bool supportsForwardErrorCorrection_ = true;
  bool emitsParameterSets_ = true;
  bool requiresStandardColorDepth_ = false;
};

/// The codec's profile (TavrinVideoCodecProfile::profile).
[[nodiscard]] inline TavrinVideoCodecProfile profileOf(TavrinVideoCodec codec) { return TavrinVideoCodecProfile::profile(codec); }
[[nodiscard]] bool usesVideoToolbox(TavrinVideoCodec codec);
[[nodiscard]] bool encodesIndependentFrames(TavrinVideoCodec codec);
[[nodiscard]] bool requiresStandardColorDepth(TavrinVideoCodec codec);
/// The localised name, "HEVC (H.265)", "H.264", "ProRes 4444", "Pyrowave".
[[nodiscard]] std::string displayName(TavrinVideoCodec codec);

}  // namespace tavrin::media
