// The arrangement of one application's windows in an app stream (kind
// appWindowInventory): how many slots may be visible at once, the visible
// slots (each with its index, the stream presenting it, the media stream
// carrying its pixels, its window and, in an app atlas, its region), the
// windows holding no slot, and the atlas layouts. removingWindow() derives
// what remains when one window has gone.
//
//   if (auto rest = inventory.removingWindow(closedWindowID)) show(*rest);
//   else endAppStream();
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/JsonFwd.hpp"
#include "platform/foundation/Uuid.hpp"
#include "tavrin-media/TavrinAppAtlasLayout.hpp"

#define TAVRIN_WIRE_INVENTORY_WINDOW_FIELDS(X) \
  X(REQ, windowID, std::uint32_t, , none)       \
  X(OPT, title, std::string, , none)            \
  X(REQ, width, std::int64_t, , none)           \
  X(REQ, height, std::int64_t, , none)          \
  X(REQ, isResizable, bool, , none)
#define TAVRIN_WIRE_INVENTORY_SLOT_FIELDS(X)                                             \
  X(REQ, slotIndex, std::int64_t, , none)                                                \
  X(REQ, streamID, std::uint16_t, , none)                                                \
  X(REQ, mediaStreamID, std::uint16_t, , none)                                           \
  X(REQ, window, ::tavrin::wire::AppWindowInventoryMessage::WindowMetadata, , none)      \
  X(OPT, atlasRegion, ::tavrin::media::TavrinAppAtlasRegion, , none)
#define TAVRIN_WIRE_APP_WINDOW_INVENTORY_FIELDS(X)                                            \
  X(REQ, bundleIdentifier, std::string, , none)                                               \
  X(OPT, appSessionID, ::platform::foundation::UUID, , none)                                  \
  X(REQ, maxVisibleSlots, std::int64_t, , none)                                               \
  X(REQ, slots, std::vector<::tavrin::wire::AppWindowInventoryMessage::Slot>, , none)         \
  X(REQ, hiddenWindows, std::vector<::tavrin::wire::AppWindowInventoryMessage::WindowMetadata>, , none) \
  X(OPT, atlasLayouts, std::vector<::tavrin::media::TavrinAppAtlasLayout>, , none)

#include "tavrin-wire/detail/JsonFieldCoding.hpp"

namespace tavrin::wire {

using platform::foundation::Json;

struct AppWindowInventoryMessage {
  /// One window of the application.
  struct WindowMetadata {
    TAVRIN_WIRE_INVENTORY_WINDOW_FIELDS(TAVRIN_WIRE_FIELD_MEMBER)
    [[nodiscard]] Json toJson() const;
    [[nodiscard]] static WindowMetadata fromJson(const Json& json);
    friend bool operator==(const WindowMetadata&, const WindowMetadata&) = default;
  };

  /// One visible slot; nothing checks its index or that its region names its window.
  struct Slot {
    TAVRIN_WIRE_INVENTORY_SLOT_FIELDS(TAVRIN_WIRE_FIELD_MEMBER)
    [[nodiscard]] Json toJson() const;
    [[nodiscard]] static Slot fromJson(const Json& json);
    friend bool operator==(const Slot&, const Slot&) = default;
  };

  TAVRIN_WIRE_APP_WINDOW_INVENTORY_FIELDS(TAVRIN_WIRE_FIELD_MEMBER)

  /// Stores every value unchanged but maxVisibleSlots, which is raised to 1.
  AppWindowInventoryMessage(std::string bundleIdentifier, std::optional<platform::foundation::UUID> appSessionID,
                            std::int64_t maxVisibleSlots, std::vector<Slot> slots, std::vector<WindowMetadata> hiddenWindows,
                            std::optional<std::vector<media::TavrinAppAtlasLayout>> atlasLayouts);

  /// The inventory without window `windowID`: every slot showing it and every hidden entry
  /// of it dropped, its regions taken out of the layouts and layouts left without regions
  /// dropped; maxVisibleSlots at least 1. None when no slot and no hidden window remain.
  [[nodiscard]] std::optional<AppWindowInventoryMessage> removingWindow(std::uint32_t windowID) const;

  /// "slots" and "hiddenWindows" always, also when empty.
  [[nodiscard]] Json toJson() const;
  /// maxVisibleSlots as sent (0 and negative numbers included). Throws JsonDecodingError; a
  /// fault in any slot, window, region or layout fails the whole message.
  [[nodiscard]] static AppWindowInventoryMessage fromJson(const Json& json);

 private:
  AppWindowInventoryMessage() = default;
};

}  // namespace tavrin::wire
