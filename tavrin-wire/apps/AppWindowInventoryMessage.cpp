#include "tavrin-wire/apps/AppWindowInventoryMessage.hpp"

#include <algorithm>
#include <utility>

namespace tavrin::wire {

AppWindowInventoryMessage::AppWindowInventoryMessage(std::string bundleIdentifier,
                                                     std::optional<platform::foundation::UUID> appSessionID,
                                                     std::int64_t maxVisibleSlots, std::vector<Slot> slots,
                                                     std::vector<WindowMetadata> hiddenWindows,
                                                     std::optional<std::vector<media::TavrinAppAtlasLayout>> atlasLayouts)
    : bundleIdentifier(std::move(bundleIdentifier)),
      appSessionID(appSessionID),
      maxVisibleSlots(std::max<std::int64_t>(1, maxVisibleSlots)),
      slots(std::move(slots)),
      hiddenWindows(std::move(hiddenWindows)),
      atlasLayouts(std::move(atlasLayouts)) {}

std::optional<AppWindowInventoryMessage> AppWindowInventoryMessage::removingWindow(std::uint32_t windowID) const {
  std::vector<Slot> keptSlots;
  std::copy_if(slots.begin(), slots.end(), std::back_inserter(keptSlots),
               [&](const Slot& slot) { return slot.window.windowID != windowID; });
  std::vector<WindowMetadata> keptHidden;
  std::copy_if(hiddenWindows.begin(), hiddenWindows.end(), std::back_inserter(keptHidden),
               [&](const WindowMetadata& window) { return window.windowID != windowID; });
  if (keptSlots.empty() && keptHidden.empty()) return std::nullopt;

  std::optional<std::vector<media::TavrinAppAtlasLayout>> keptLayouts;
  if (atlasLayouts) {
    keptLayouts.emplace();
    for (const auto& layout : *atlasLayouts) {
      media::TavrinAppAtlasLayout kept{layout.mediaStreamID, layout.layoutEpoch, layout.width, layout.height, {}};
      std::copy_if(layout.regions.begin(), layout.regions.end(), std::back_inserter(kept.regions),
                   [&](const media::TavrinAppAtlasRegion& region) { return region.windowID != windowID; });
      if (!kept.regions.empty()) keptLayouts->push_back(std::move(kept));
    }
  }
  return AppWindowInventoryMessage(bundleIdentifier, appSessionID, maxVisibleSlots, std::move(keptSlots),
                                   std::move(keptHidden), std::move(keptLayouts));
}

TAVRIN_WIRE_DEFINE_TABLE_CODING(AppWindowInventoryMessage::WindowMetadata, TAVRIN_WIRE_INVENTORY_WINDOW_FIELDS)
TAVRIN_WIRE_DEFINE_TABLE_CODING(AppWindowInventoryMessage::Slot, TAVRIN_WIRE_INVENTORY_SLOT_FIELDS)
TAVRIN_WIRE_DEFINE_TABLE_CODING(AppWindowInventoryMessage, TAVRIN_WIRE_APP_WINDOW_INVENTORY_FIELDS)

}  // namespace tavrin::wire
