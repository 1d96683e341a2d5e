// Everything chosen for one stream: the intent, the media strategy and
// presentation policy, the optional connectivity policy, resolution, scale
// factor, encoder overrides, audio configuration, visible-window limit and
// size preset, whether the host's own resolution is used, and the trace of
// decisions that led there. An immutable value that stores what it is given
// and checks nothing; the kit only compares, copies and codes it.
//
// JSON: one key per field. "intent", "mediaStrategy", "presentationPolicy",
// "useHostResolution" and "decisionTrace" are always written and required
// (no defaults); the others are left out when absent and read as absent
// when missing or null. Nested types' errors pass through unchanged.
#pragma once

#include <cstdint>
#include <optional>

#include "TavrinKit/model/TavrinEncoderConfiguration.hpp"
#include "TavrinKit/model/TavrinStreamIntent.hpp"
#include "platform/foundation/JsonFwd.hpp"
#include "tavrin-connectivity/TavrinConnectivityPolicy.hpp"
#include "tavrin-core/TavrinGeometry.hpp"
#include "tavrin-diagnostics/TavrinRecipeDecisionTrace.hpp"
#include "tavrin-media/TavrinAudioConfiguration.hpp"
#include "tavrin-media/TavrinMediaSendProfile.hpp"
#include "tavrin-media/TavrinPresentationPolicy.hpp"
#include "tavrin-media/TavrinStreamSettings.hpp"

namespace tavrin::kit {

struct TavrinStreamingRecipe {
  TavrinStreamIntent intent;
  media::TavrinMediaStrategy mediaStrategy;
  media::TavrinPresentationPolicy presentationPolicy;
  std::optional<connectivity::TavrinConnectivityPolicy> connectivityPolicy;
  std::optional<Size> displayResolution;
  std::optional<double> scaleFactor;
  std::optional<TavrinEncoderOverrides> encoderOverrides;
  std::optional<media::TavrinAudioConfiguration> audioConfiguration;
  std::optional<std::int64_t> maxConcurrentVisibleWindows;
  std::optional<media::TavrinDisplaySizePreset> sizePreset;
  bool useHostResolution;
  diagnostics::TavrinRecipeDecisionTrace decisionTrace;

  /// All twelve fields; a NaN scale factor is unequal to every value.
  friend bool operator==(const TavrinStreamingRecipe&, const TavrinStreamingRecipe&) = default;

  /// Fields in declaration order. Throws JsonEncodingError for a non-finite number.
  [[nodiscard]] platform::foundation::Json toJson() const;
  /// Throws JsonDecodingError (this record's or a nested type's).
  [[nodiscard]] static TavrinStreamingRecipe fromJson(const platform::foundation::Json& json);
};

}  // namespace tavrin::kit
