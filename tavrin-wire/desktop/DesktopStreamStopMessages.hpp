// The bodies that end or adjust a desktop stream or a stream setup:
// - DesktopCursorPresentationChangeMessage (desktopCursorPresentationChange):
//   a new cursor presentation for a running desktop stream;
// - StopDesktopStreamMessage (stopDesktopStream): the client asks to stop it;
// - CancelStreamSetupMessage (cancelStreamSetup): a setup still in progress is
//   withdrawn, named by the startupRequestID of the request that began it (an
//   app setup also by its appSessionID), with the kind of setup;
// - DesktopStreamStoppedMessage (desktopStreamStopped): the stream stopped, and why;
// - DesktopStreamFailedMessage (desktopStreamFailed): it failed, with a free text.
// Plain values, carried unchanged.
//
//   auto message = ControlMessage::withContent(ControlMessageType::stopDesktopStream,
//                                              StopDesktopStreamMessage{.streamID = 4, .desktopSessionID = session});
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/JsonFwd.hpp"
#include "platform/foundation/RawValues.hpp"
#include "platform/foundation/Uuid.hpp"
#include "tavrin-wire/desktop/TavrinDesktopCursorPresentation.hpp"

namespace tavrin::wire {

enum class StreamSetupKind { app, desktop, custom };
PLATFORM_RAW_VALUES(StreamSetupKind, {StreamSetupKind::app, "app"}, {StreamSetupKind::desktop, "desktop"},
                    {StreamSetupKind::custom, "custom"})

enum class DesktopStreamStopReason { clientRequested, appStreamStarted, hostShutdown, error, streamTakenOverByAnotherClient };
PLATFORM_RAW_VALUES(DesktopStreamStopReason, {DesktopStreamStopReason::clientRequested, "clientRequested"},
                    {DesktopStreamStopReason::appStreamStarted, "appStreamStarted"},
                    {DesktopStreamStopReason::hostShutdown, "hostShutdown"}, {DesktopStreamStopReason::error, "error"},
                    {DesktopStreamStopReason::streamTakenOverByAnotherClient, "streamTakenOverByAnotherClient"})

}  // namespace tavrin::wire

#define TAVRIN_WIRE_DESKTOP_CURSOR_PRESENTATION_CHANGE_FIELDS(X) \
  X(REQ, streamID, std::uint16_t, , none)                        \
  X(REQ, cursorPresentation, ::tavrin::wire::TavrinDesktopCursorPresentation, , none)
#define TAVRIN_WIRE_STOP_DESKTOP_STREAM_FIELDS(X) \
  X(REQ, streamID, std::uint16_t, , none)         \
  X(REQ, desktopSessionID, ::platform::foundation::UUID, , none)
#define TAVRIN_WIRE_CANCEL_STREAM_SETUP_FIELDS(X)               \
  X(OPT, startupRequestID, ::platform::foundation::UUID, , none) \
  X(OPT, kind, ::tavrin::wire::StreamSetupKind, , none)          \
  X(OPT, appSessionID, ::platform::foundation::UUID, , none)
#define TAVRIN_WIRE_DESKTOP_STREAM_STOPPED_FIELDS(X)             \
  X(REQ, streamID, std::uint16_t, , none)                        \
  X(REQ, desktopSessionID, ::platform::foundation::UUID, , none) \
  X(REQ, reason, ::tavrin::wire::DesktopStreamStopReason, , none)
#define TAVRIN_WIRE_DESKTOP_STREAM_FAILED_FIELDS(X) X(REQ, reason, std::string, , none)

#include "tavrin-wire/detail/JsonFieldCoding.hpp"

namespace tavrin::wire {

using platform::foundation::Json;

// Each record: every key in field order; required keys must be present and not null,
// optional ones may be missing or null. fromJson throws JsonDecodingError.

struct DesktopCursorPresentationChangeMessage {
  TAVRIN_WIRE_DESKTOP_CURSOR_PRESENTATION_CHANGE_FIELDS(TAVRIN_WIRE_FIELD_MEMBER)
  [[nodiscard]] Json toJson() const;
  [[nodiscard]] static DesktopCursorPresentationChangeMessage fromJson(const Json& json);
  friend bool operator==(const DesktopCursorPresentationChangeMessage&, const DesktopCursorPresentationChangeMessage&) =
      default;
};

struct StopDesktopStreamMessage {
  TAVRIN_WIRE_STOP_DESKTOP_STREAM_FIELDS(TAVRIN_WIRE_FIELD_MEMBER)
  [[nodiscard]] Json toJson() const;
  [[nodiscard]] static StopDesktopStreamMessage fromJson(const Json& json);
  friend bool operator==(const StopDesktopStreamMessage&, const StopDesktopStreamMessage&) = default;
};

/// All three fields none encodes as {}.
struct CancelStreamSetupMessage {
  TAVRIN_WIRE_CANCEL_STREAM_SETUP_FIELDS(TAVRIN_WIRE_FIELD_MEMBER)
  [[nodiscard]] Json toJson() const;
  /// An unknown kind fails the whole body although the field is optional.
  [[nodiscard]] static CancelStreamSetupMessage fromJson(const Json& json);
  friend bool operator==(const CancelStreamSetupMessage&, const CancelStreamSetupMessage&) = default;
};

struct DesktopStreamStoppedMessage {
  TAVRIN_WIRE_DESKTOP_STREAM_STOPPED_FIELDS(TAVRIN_WIRE_FIELD_MEMBER)
  [[nodiscard]] Json toJson() const;
  [[nodiscard]] static DesktopStreamStoppedMessage fromJson(const Json& json);
  friend bool operator==(const DesktopStreamStoppedMessage&, const DesktopStreamStoppedMessage&) = default;
};

/// Any reason text, the empty one included.
struct DesktopStreamFailedMessage {
  TAVRIN_WIRE_DESKTOP_STREAM_FAILED_FIELDS(TAVRIN_WIRE_FIELD_MEMBER)
  [[nodiscard]] Json toJson() const;
  [[nodiscard]] static DesktopStreamFailedMessage fromJson(const Json& json);
  friend bool operator==(const DesktopStreamFailedMessage&, const DesktopStreamFailedMessage&) = default;
};

}  // namespace tavrin::wire
