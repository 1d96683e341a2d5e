// The host's reports on a running app stream:
// - AppStreamStartedMessage (appStreamStarted): the app session, the
//   select-app request it answers, the application, one entry per streamed
//   window and, when windows travel in app atlas canvases, their layouts;
// - AppAtlasMediaUpdateMessage (appAtlasMediaUpdate): the media stream of one
//   atlas canvas, with its size, codec, frame rate, layout and startup attempt.
// A window's streamID names its own stream, its mediaStreamID the stream that
// carries its pixels (for a window in an atlas, the canvas's stream), and its
// atlasRegion where in that canvas it lies. Nothing is cross-checked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/JsonFwd.hpp"
#include "platform/foundation/Uuid.hpp"
#include "tavrin-media/TavrinAppAtlasLayout.hpp"
#include "tavrin-media/TavrinVideoCodec.hpp"

#define TAVRIN_WIRE_APP_STREAM_WINDOW_FIELDS(X) \
  X(REQ, streamID, std::uint16_t, , none)        \
  X(REQ, mediaStreamID, std::uint16_t, , none)   \
  X(REQ, windowID, std::uint32_t, , none)        \
  X(OPT, title, std::string, , none)             \
  X(REQ, width, std::int64_t, , none)            \
  X(REQ, height, std::int64_t, , none)           \
  X(REQ, isResizable, bool, , none)              \
  X(OPT, atlasRegion, ::tavrin::media::TavrinAppAtlasRegion, , none)
#define TAVRIN_WIRE_APP_STREAM_STARTED_FIELDS(X)                                 \
  X(REQ, appSessionID, ::platform::foundation::UUID, , none)                     \
  X(OPT, startupRequestID, ::platform::foundation::UUID, , none)                 \
  X(REQ, bundleIdentifier, std::string, , none)                                  \
  X(REQ, appName, std::string, , none)                                           \
  X(REQ, windows, std::vector<::tavrin::wire::AppStreamStartedMessage::AppStreamWindow>, , none) \
  X(OPT, atlasLayouts, std::vector<::tavrin::media::TavrinAppAtlasLayout>, , none)
#define TAVRIN_WIRE_APP_ATLAS_MEDIA_UPDATE_FIELDS(X)               \
  X(REQ, mediaStreamID, std::uint16_t, , none)                     \
  X(REQ, width, std::int64_t, , none)                              \
  X(REQ, height, std::int64_t, , none)                             \
  X(REQ, codec, ::tavrin::media::TavrinVideoCodec, , none)         \
  X(REQ, frameRate, std::int64_t, , none)                          \
  X(OPT, dimensionToken, std::uint16_t, , none)                    \
  X(REQ, layoutEpoch, std::uint64_t, , none)                       \
  X(OPT, acceptedPacketSize, std::int64_t, , none)                 \
  X(REQ, layout, ::tavrin::media::TavrinAppAtlasLayout, , none)    \
  X(REQ, startupAttemptID, ::platform::foundation::UUID, , none)

#include "tavrin-wire/detail/JsonFieldCoding.hpp"

namespace tavrin::wire {

using platform::foundation::Json;

// Each record: required keys always, optional ones only when present; fromJson throws
// JsonDecodingError, and a fault in any nested record fails the whole message.

struct AppStreamStartedMessage {
  /// One streamed window.
  struct AppStreamWindow {
    TAVRIN_WIRE_APP_STREAM_WINDOW_FIELDS(TAVRIN_WIRE_FIELD_MEMBER)
    [[nodiscard]] Json toJson() const;
    [[nodiscard]] static AppStreamWindow fromJson(const Json& json);
  };

  TAVRIN_WIRE_APP_STREAM_STARTED_FIELDS(TAVRIN_WIRE_FIELD_MEMBER)
  [[nodiscard]] Json toJson() const;
  [[nodiscard]] static AppStreamStartedMessage fromJson(const Json& json);
};

struct AppAtlasMediaUpdateMessage {
  TAVRIN_WIRE_APP_ATLAS_MEDIA_UPDATE_FIELDS(TAVRIN_WIRE_FIELD_MEMBER)
  [[nodiscard]] Json toJson() const;
  [[nodiscard]] static AppAtlasMediaUpdateMessage fromJson(const Json& json);
  friend bool operator==(const AppAtlasMediaUpdateMessage&, const AppAtlasMediaUpdateMessage&) = default;
};

}  // namespace tavrin::wire
