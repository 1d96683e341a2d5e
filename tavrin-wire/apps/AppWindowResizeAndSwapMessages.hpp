// Two operations on the windows of an app stream:
// - AppWindowSwapRequestMessage (appWindowSwapRequest) asks that a window be
//   shown in the slot presented by a given stream, and AppWindowSwapResultMessage
//   (appWindowSwapResult) reports whether that happened, with the window's
//   media stream and, in an app atlas, its region and the layouts;
// - AppWindowResizeResultMessage (appWindowResizeResult) reports how an
//   attempt to resize a window ended: applied, notResizable, noChange or
//   failed, with the requested, observed and minimum sizes where known.
// Nothing relates the fields to one another.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/JsonFwd.hpp"
#include "platform/foundation/RawValues.hpp"
#include "tavrin-media/TavrinAppAtlasLayout.hpp"

namespace tavrin::wire {

enum class TavrinAppWindowResizeResultOutcome { applied, notResizable, noChange, failed };
PLATFORM_RAW_VALUES(TavrinAppWindowResizeResultOutcome, {TavrinAppWindowResizeResultOutcome::applied, "applied"},
                    {TavrinAppWindowResizeResultOutcome::notResizable, "notResizable"},
                    {TavrinAppWindowResizeResultOutcome::noChange, "noChange"},
                    {TavrinAppWindowResizeResultOutcome::failed, "failed"})

}  // namespace tavrin::wire

#define TAVRIN_WIRE_APP_WINDOW_RESIZE_RESULT_FIELDS(X)                            \
  X(REQ, streamID, std::uint16_t, , none)                                         \
  X(REQ, mediaStreamID, std::uint16_t, , none)                                    \
  X(REQ, windowID, std::uint32_t, , none)                                         \
  X(REQ, outcome, ::tavrin::wire::TavrinAppWindowResizeResultOutcome, , none)     \
  X(REQ, requestedWidth, std::int64_t, , none)                                    \
  X(REQ, requestedHeight, std::int64_t, , none)                                   \
  X(OPT, observedWidth, std::int64_t, , none)                                     \
  X(OPT, observedHeight, std::int64_t, , none)                                    \
  X(OPT, minWidth, std::int64_t, , none)                                          \
  X(OPT, minHeight, std::int64_t, , none)                                         \
  X(OPT, reason, std::string, , none)
#define TAVRIN_WIRE_APP_WINDOW_SWAP_REQUEST_FIELDS(X) \
  X(REQ, bundleIdentifier, std::string, , none)       \
  X(REQ, targetSlotStreamID, std::uint16_t, , none)   \
  X(REQ, targetWindowID, std::uint32_t, , none)
#define TAVRIN_WIRE_APP_WINDOW_SWAP_RESULT_FIELDS(X)                   \
  X(REQ, bundleIdentifier, std::string, , none)                        \
  X(REQ, targetSlotStreamID, std::uint16_t, , none)                    \
  X(REQ, mediaStreamID, std::uint16_t, , none)                         \
  X(REQ, windowID, std::uint32_t, , none)                              \
  X(REQ, success, bool, , none)                                        \
  X(OPT, reason, std::string, , none)                                  \
  X(OPT, atlasRegion, ::tavrin::media::TavrinAppAtlasRegion, , none)   \
  X(OPT, atlasLayouts, std::vector<::tavrin::media::TavrinAppAtlasLayout>, , none)

#include "tavrin-wire/detail/JsonFieldCoding.hpp"

namespace tavrin::wire {

using platform::foundation::Json;

// Each record: required keys always, optional ones only when present; fromJson throws
// JsonDecodingError, and a fault in a nested region or layout fails the whole message.

struct AppWindowResizeResultMessage {
  TAVRIN_WIRE_APP_WINDOW_RESIZE_RESULT_FIELDS(TAVRIN_WIRE_FIELD_MEMBER)
  [[nodiscard]] Json toJson() const;
  [[nodiscard]] static AppWindowResizeResultMessage fromJson(const Json& json);
  friend bool operator==(const AppWindowResizeResultMessage&, const AppWindowResizeResultMessage&) = default;
};

struct AppWindowSwapRequestMessage {
  TAVRIN_WIRE_APP_WINDOW_SWAP_REQUEST_FIELDS(TAVRIN_WIRE_FIELD_MEMBER)
  [[nodiscard]] Json toJson() const;
  [[nodiscard]] static AppWindowSwapRequestMessage fromJson(const Json& json);
};

struct AppWindowSwapResultMessage {
  TAVRIN_WIRE_APP_WINDOW_SWAP_RESULT_FIELDS(TAVRIN_WIRE_FIELD_MEMBER)
  [[nodiscard]] Json toJson() const;
  /// "atlasLayouts": [] decodes to an empty list, not to none.
  [[nodiscard]] static AppWindowSwapResultMessage fromJson(const Json& json);
};

}  // namespace tavrin::wire
