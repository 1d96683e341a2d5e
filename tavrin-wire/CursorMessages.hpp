// The host's mouse cursor in a stream, sent by the host: its shape and
// visibility (kind cursorUpdate) and its position normalised to the stream
// (kind cursorPositionUpdate). The shape is one of 23 named standard shapes
// whose pictures the client supplies; it travels as its number.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/foundation/JsonFwd.hpp"

namespace tavrin::wire {

using platform::foundation::Json;

enum class TavrinCursorType : std::int64_t {
  arrow = 0,
  iBeam,
  crosshair,
  closedHand,
  openHand,
  pointingHand,
  resizeLeft,
  resizeRight,
  resizeLeftRight,
  resizeUp,
  resizeDown,
  resizeUpDown,
  disappearingItem,
  operationNotAllowed,
  dragLink,
  dragCopy,
  contextualMenu,
  resizeNorthEast,
  resizeNorthWest,
  resizeSouthEast,
  resizeSouthWest,
  resizeNESW,
  resizeNWSE,
};

/// The shape numbered 0 to 22, or none for any other number.
[[nodiscard]] constexpr std::optional<TavrinCursorType> cursorTypeFromRawValue(std::int64_t raw) noexcept {
  if (static_cast<std::uint64_t>(raw) >= 23) return std::nullopt;
  return static_cast<TavrinCursorType>(raw);
}
[[nodiscard]] constexpr std::int64_t rawValue(TavrinCursorType type) noexcept { return static_cast<std::int64_t>(type); }
/// The case name ("arrow", "iBeam", "resizeNESW").
[[nodiscard]] constexpr std::string_view cursorTypeName(TavrinCursorType type) noexcept {
  constexpr std::string_view names[] = {
      "arrow",           "iBeam",           "crosshair",       "closedHand",      "openHand",
      "pointingHand",    "resizeLeft",      "resizeRight",     "resizeLeftRight", "resizeUp",
      "resizeDown",      "resizeUpDown",    "disappearingItem", "operationNotAllowed", "dragLink",
      "dragCopy",        "contextualMenu",  "resizeNorthEast", "resizeNorthWest", "resizeSouthEast",
      "resizeSouthWest", "resizeNESW",      "resizeNWSE"};
  static_assert(std::size(names) == 23);
  const auto index = static_cast<std::uint64_t>(type);
  return index < std::size(names) ? names[index] : std::string_view();
}

struct CursorUpdateMessage {
  std::uint16_t streamID = 0;
  TavrinCursorType cursorType = TavrinCursorType::arrow;
  bool isVisible = false;

  [[nodiscard]] Json toJson() const;
  /// All keys required; "cursorType" is a number from 0 to 22.
  [[nodiscard]] static CursorUpdateMessage fromJson(const Json& json);
};

struct CursorPositionUpdateMessage {
  std::uint16_t streamID = 0;
  /// Normalised to the stream's width and height; not clamped to the unit range.
  float normalizedX = 0;
  float normalizedY = 0;
  bool isVisible = false;

  /// Throws JsonEncodingError for a position that is not finite.
  [[nodiscard]] Json toJson() const;
  [[nodiscard]] static CursorPositionUpdateMessage fromJson(const Json& json);
};

}  // namespace tavrin::wire
