// Changes to the set of streamed windows of an app stream:
// - WindowAddedToStreamMessage (windowAddedToStream): a window joined, with
//   its stream, media stream, size and, in an app atlas, region and layouts;
// - WindowRemovedFromStreamMessage (windowRemovedFromStream): a window left,
//   and why;
// - WindowStreamFailedMessage (windowStreamFailed): streaming a window failed,
//   with a reason text, a failure code and a text for the user;
// - AppTerminatedMessage (appTerminated): the application ended, with the
//   windows that closed with it.
// Codes and reasons accept exactly their raw texts: a newer peer's code fails
// the message rather than reading as unknown.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/JsonFwd.hpp"
#include "platform/foundation/RawValues.hpp"
#include "platform/foundation/Uuid.hpp"
#include "tavrin-media/TavrinAppAtlasLayout.hpp"

namespace tavrin::wire {

enum class WindowRemovalReason { hostClosed, noLongerEligible, appTerminated, streamTakenOverByAnotherClient };
PLATFORM_RAW_VALUES(WindowRemovalReason, {WindowRemovalReason::hostClosed, "hostClosed"},
                    {WindowRemovalReason::noLongerEligible, "noLongerEligible"},
                    {WindowRemovalReason::appTerminated, "appTerminated"},
                    {WindowRemovalReason::streamTakenOverByAnotherClient, "streamTakenOverByAnotherClient"})

enum class WindowStreamFailureCode {
  unknown,
  windowNotFound,
  windowAlreadyBound,
  virtualDisplayUnavailable,
  virtualDisplayCreationFailed,
  windowPlacementFailed,
  runtimeConditionBlocked
};
PLATFORM_RAW_VALUES(WindowStreamFailureCode, {WindowStreamFailureCode::unknown, "unknown"},
                    {WindowStreamFailureCode::windowNotFound, "windowNotFound"},
                    {WindowStreamFailureCode::windowAlreadyBound, "windowAlreadyBound"},
                    {WindowStreamFailureCode::virtualDisplayUnavailable, "virtualDisplayUnavailable"},
                    {WindowStreamFailureCode::virtualDisplayCreationFailed, "virtualDisplayCreationFailed"},
                    {WindowStreamFailureCode::windowPlacementFailed, "windowPlacementFailed"},
                    {WindowStreamFailureCode::runtimeConditionBlocked, "runtimeConditionBlocked"})

}  // namespace tavrin::wire

#define TAVRIN_WIRE_WINDOW_ADDED_FIELDS(X)                                     \
  X(REQ, bundleIdentifier, std::string, , none)                                \
  X(OPT, appSessionID, ::platform::foundation::UUID, , none)                   \
  X(REQ, streamID, std::uint16_t, , none)                                      \
  X(REQ, mediaStreamID, std::uint16_t, , none)                                 \
  X(REQ, windowID, std::uint32_t, , none)                                      \
  X(OPT, title, std::string, , none)                                           \
  X(REQ, width, std::int64_t, , none)                                          \
  X(REQ, height, std::int64_t, , none)                                         \
  X(REQ, isResizable, bool, , none)                                            \
  X(OPT, atlasRegion, ::tavrin::media::TavrinAppAtlasRegion, , none)           \
  X(OPT, atlasLayouts, std::vector<::tavrin::media::TavrinAppAtlasLayout>, , none)
#define TAVRIN_WIRE_WINDOW_REMOVED_FIELDS(X)                  \
  X(REQ, bundleIdentifier, std::string, , none)               \
  X(OPT, appSessionID, ::platform::foundation::UUID, , none)  \
  X(OPT, streamID, std::uint16_t, , none)                     \
  X(REQ, windowID, std::uint32_t, , none)                     \
  X(REQ, reason, ::tavrin::wire::WindowRemovalReason, , none)
#define TAVRIN_WIRE_WINDOW_STREAM_FAILED_FIELDS(X)                                                     \
  X(REQ, bundleIdentifier, std::string, , none)                                                        \
  X(REQ, windowID, std::uint32_t, , none)                                                              \
  X(OPT, title, std::string, , none)                                                                   \
  X(REQ, reason, std::string, , none)                                                                  \
  X(RQD, failureCode, ::tavrin::wire::WindowStreamFailureCode, ::tavrin::wire::WindowStreamFailureCode::unknown, none) \
  X(REQ, userMessage, std::string, , none)
#define TAVRIN_WIRE_APP_TERMINATED_FIELDS(X)                     \
  X(REQ, bundleIdentifier, std::string, , none)                  \
  X(REQ, closedWindowIDs, std::vector<std::uint32_t>, , none)    \
  X(REQ, hasRemainingWindows, bool, , none)

#include "tavrin-wire/detail/JsonFieldCoding.hpp"

namespace tavrin::wire {

using platform::foundation::Json;

// Each record: required keys always, optional ones only when present; fromJson throws
// JsonDecodingError, and a fault in a nested region, layout or list entry fails the whole message.

struct WindowAddedToStreamMessage {
  TAVRIN_WIRE_WINDOW_ADDED_FIELDS(TAVRIN_WIRE_FIELD_MEMBER)
  [[nodiscard]] Json toJson() const;
  [[nodiscard]] static WindowAddedToStreamMessage fromJson(const Json& json);
};

struct WindowRemovedFromStreamMessage {
  using RemovalReason = WindowRemovalReason;
  TAVRIN_WIRE_WINDOW_REMOVED_FIELDS(TAVRIN_WIRE_FIELD_MEMBER)
  [[nodiscard]] Json toJson() const;
  [[nodiscard]] static WindowRemovedFromStreamMessage fromJson(const Json& json);
};

/// failureCode starts as unknown when built, but is required on decoding.
struct WindowStreamFailedMessage {
  using FailureCode = WindowStreamFailureCode;
  TAVRIN_WIRE_WINDOW_STREAM_FAILED_FIELDS(TAVRIN_WIRE_FIELD_MEMBER)
  [[nodiscard]] Json toJson() const;
  [[nodiscard]] static WindowStreamFailedMessage fromJson(const Json& json);
};

/// "closedWindowIDs" always, also when empty.
struct AppTerminatedMessage {
  TAVRIN_WIRE_APP_TERMINATED_FIELDS(TAVRIN_WIRE_FIELD_MEMBER)
  [[nodiscard]] Json toJson() const;
  [[nodiscard]] static AppTerminatedMessage fromJson(const Json& json);
};

}  // namespace tavrin::wire
