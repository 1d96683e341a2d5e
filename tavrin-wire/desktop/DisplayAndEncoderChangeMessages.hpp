// The client's requests to change a running stream: its display
// (displayResolutionChange), its stream scale (streamScaleChange), its
// refresh rate (streamRefreshRateChange) or some of its encoder settings
// (streamEncoderSettingsChange; an absent field asks for no change). The kind
// streamEncoderSettingsChangeAck has no body record. Nothing is validated or
// clamped: the host gets every number as the client wrote it.
//
//   StreamRefreshRateChangeMessage change{.streamID = 4, .maxRefreshRate = 120};   // no forced refresh
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/JsonFwd.hpp"
#include "platform/foundation/Uuid.hpp"
#include "tavrin-media/TavrinStreamColorDepth.hpp"

#define TAVRIN_WIRE_DISPLAY_RESOLUTION_CHANGE_FIELDS(X)                   \
  X(REQ, streamID, std::uint16_t, , none)                                 \
  X(REQ, displayWidth, std::int64_t, , none)                              \
  X(REQ, displayHeight, std::int64_t, , none)                             \
  X(OPT, transitionID, ::platform::foundation::UUID, , none)              \
  X(OPT, requestedDisplayScaleFactor, double, , none)                     \
  X(OPT, requestedStreamScale, double, , none)                            \
  X(OPT, encoderMaxWidth, std::int64_t, , none)                           \
  X(OPT, encoderMaxHeight, std::int64_t, , none)                          \
  X(OPT, desktopGeometryContractID, ::platform::foundation::UUID, , none) \
  X(OPT, desktopGeometrySceneIdentity, std::string, , none)               \
  X(OPT, desktopGeometryRefreshTargetHz, std::int64_t, , none)
#define TAVRIN_WIRE_STREAM_SCALE_CHANGE_FIELDS(X) \
  X(REQ, streamID, std::uint16_t, , none)         \
  X(REQ, streamScale, double, , none)
#define TAVRIN_WIRE_STREAM_REFRESH_RATE_CHANGE_FIELDS(X) \
  X(REQ, streamID, std::uint16_t, , none)                \
  X(REQ, maxRefreshRate, std::int64_t, , none)           \
  X(RQD, forceDisplayRefresh, bool, false, none)
#define TAVRIN_WIRE_STREAM_ENCODER_SETTINGS_CHANGE_FIELDS(X)             \
  X(REQ, streamID, std::uint16_t, , none)                                \
  X(OPT, colorDepth, ::tavrin::media::TavrinStreamColorDepth, , none)    \
  X(OPT, bitrate, std::int64_t, , none)                                  \
  X(OPT, bitrateAdaptationCeiling, std::int64_t, , none)                 \
  X(OPT, streamScale, double, , none)                                    \
  X(OPT, targetFrameRate, std::int64_t, , none)

#include "tavrin-wire/detail/JsonFieldCoding.hpp"

namespace tavrin::wire {

using platform::foundation::Json;

// Each record: required keys always, optional ones only when present; toJson throws
// JsonEncodingError for a scale that is not finite, fromJson JsonDecodingError.

struct DisplayResolutionChangeMessage {
  TAVRIN_WIRE_DISPLAY_RESOLUTION_CHANGE_FIELDS(TAVRIN_WIRE_FIELD_MEMBER)
  [[nodiscard]] Json toJson() const;
  [[nodiscard]] static DisplayResolutionChangeMessage fromJson(const Json& json);
};

struct StreamScaleChangeMessage {
  TAVRIN_WIRE_STREAM_SCALE_CHANGE_FIELDS(TAVRIN_WIRE_FIELD_MEMBER)
  [[nodiscard]] Json toJson() const;
  [[nodiscard]] static StreamScaleChangeMessage fromJson(const Json& json);
};

/// forceDisplayRefresh starts as false when built, but its key is required on decoding.
struct StreamRefreshRateChangeMessage {
  TAVRIN_WIRE_STREAM_REFRESH_RATE_CHANGE_FIELDS(TAVRIN_WIRE_FIELD_MEMBER)
  [[nodiscard]] Json toJson() const;
  [[nodiscard]] static StreamRefreshRateChangeMessage fromJson(const Json& json);
};

struct StreamEncoderSettingsChangeMessage {
  TAVRIN_WIRE_STREAM_ENCODER_SETTINGS_CHANGE_FIELDS(TAVRIN_WIRE_FIELD_MEMBER)
  [[nodiscard]] Json toJson() const;
  [[nodiscard]] static StreamEncoderSettingsChangeMessage fromJson(const Json& json);
};

}  // namespace tavrin::wire
