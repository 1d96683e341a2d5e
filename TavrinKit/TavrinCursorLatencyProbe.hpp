// Performance signposts along the remote cursor pipeline: the host sampling
// its cursor and sending the cursor message, the client receiving and storing
// it, the cursor router flushing, the cursor image update and the pointer
// interaction invalidation. Each step is one signpost event in the kit
// logger's `timing` category (subsystem "com.tavrin") with a one-line
// message of key=value fields. While `timing` is off (the default; TAVRIN_LOG
// names it or "all" to turn it on) a step costs one set lookup and builds no
// message.
//
//   const double start = platform::foundation::Date::now().timeIntervalSinceReferenceDate();
//   ...
//   TavrinCursorLatencyProbe::routerFlush(3, 0, TavrinCursorLatencyProbe::elapsedMilliseconds(start));
//   // Cursor.RouterFlush "refreshes=3 forced=0 flushMs=0.50"
//
// Stateless; every function may be called from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tavrin-wire/CursorMessages.hpp"

namespace tavrin::kit::TavrinCursorLatencyProbe {

/// Whether the kit logger's `timing` category is on.
[[nodiscard]] bool isEnabled();
/// Milliseconds from `start` (seconds since 1 January 2001) to now; 0 for a
/// start in the future or a result that is not a number.
[[nodiscard]] double elapsedMilliseconds(double start);

void hostCursorSample(std::uint16_t streamID, wire::TavrinCursorType cursorType, bool isVisible, bool didChange,
                      std::string_view source, double sampleMilliseconds);
void hostControlSend(std::string_view kind, std::uint16_t streamID, bool sent,
                     std::optional<double> sampleToSendMilliseconds, double sendMilliseconds);
void clientControlReceive(std::string_view kind, std::uint16_t streamID, bool didChange, double decodeMilliseconds,
                          double storeMilliseconds);
void routerFlush(std::int64_t refreshCount, std::int64_t forcedCount, double flushMilliseconds);
void updateCursorImage(std::optional<std::uint16_t> streamID, wire::TavrinCursorType cursorType,
                       double durationMilliseconds);
void pointerInteractionInvalidate(std::string_view reason, std::optional<std::uint16_t> streamID,
                                  wire::TavrinCursorType cursorType, double durationMilliseconds);

/// A duration as written in the messages: two decimals, no unit ("0.50").
[[nodiscard]] std::string formattedMilliseconds(double milliseconds);

}  // namespace tavrin::kit::TavrinCursorLatencyProbe
