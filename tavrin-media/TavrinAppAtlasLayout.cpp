#include "tavrin-media/TavrinAppAtlasLayout.hpp"

#include "platform/foundation/Json.hpp"

namespace tavrin::media {

namespace pf = platform::foundation;

Rect TavrinAppAtlasRegion::pixelRect() const {
  return {{static_cast<double>(x), static_cast<double>(y)}, {static_cast<double>(width), static_cast<double>(height)}};
}

Rect TavrinAppAtlasRegion::normalizedRect(const TavrinAppAtlasLayout& layout) const {
  if (layout.width < 1 || layout.height < 1) return {};
  const double w = static_cast<double>(layout.width);
  const double h = static_cast<double>(layout.height);
  return {{static_cast<double>(x) / w, static_cast<double>(y) / h},
          {static_cast<double>(width) / w, static_cast<double>(height) / h}};
}

TavrinMediaUnitDescriptor TavrinAppAtlasRegion::mediaUnitDescriptor(TavrinVideoCodec codec) const {
  TavrinPixelRect rect(x, y, width, height);
  return {TavrinMediaUnitID::appAtlasWindow(windowID), rect, rect, codec, TavrinMediaDependencyScope::independent};
}

Json TavrinAppAtlasRegion::toJson() const {
  Json j = Json::object();
  j["windowID"] = windowID;
  j["x"] = x;
  j["y"] = y;
  j["width"] = width;
  j["height"] = height;
  j["zIndex"] = zIndex;
  j["isFocused"] = isFocused;
  j["isVisible"] = isVisible;
  return j;
}

TavrinAppAtlasRegion TavrinAppAtlasRegion::fromJson(const Json& json) {
  TavrinAppAtlasRegion r;
  r.windowID = pf::requireInteger<std::uint32_t>(json, "windowID");
  r.x = pf::requireInteger<std::int64_t>(json, "x");
  r.y = pf::requireInteger<std::int64_t>(json, "y");
  r.width = pf::requireInteger<std::int64_t>(json, "width");
  r.height = pf::requireInteger<std::int64_t>(json, "height");
  r.zIndex = pf::requireInteger<std::int64_t>(json, "zIndex");
  r.isFocused = pf::requireBool(json, "isFocused");
  r.isVisible = pf::requireBool(json, "isVisible");
  return r;
}

const TavrinAppAtlasRegion* TavrinAppAtlasLayout::region(std::uint32_t windowID) const {
  for (const auto& r : regions)
    if (r.windowID == windowID) return &r;
  return nullptr;
}

TavrinMediaTopology TavrinAppAtlasLayout::mediaTopology(TavrinMediaTopologyID id, TavrinVideoCodec codec,
                                                        bool includeHiddenRegions) const {
  TavrinMediaTopology t;
  t.id = id;
  t.kind = TavrinMediaTopologyKind::atlas;
  t.logicalSize = TavrinPixelSize(width, height);
  for (const auto& r : regions)
    if (includeHiddenRegions || r.isVisible) t.units.push_back(r.mediaUnitDescriptor(codec));
  return t;
}

Json TavrinAppAtlasLayout::toJson() const {
  Json j = Json::object();
  j["mediaStreamID"] = mediaStreamID;
  j["layoutEpoch"] = layoutEpoch;
  j["width"] = width;
  j["height"] = height;
  Json list = Json::array();
  for (const auto& r : regions) list.push_back(r.toJson());
  j["regions"] = std::move(list);
  return j;
}

TavrinAppAtlasLayout TavrinAppAtlasLayout::fromJson(const Json& json) {
  TavrinAppAtlasLayout l;
  l.mediaStreamID = pf::requireInteger<std::uint16_t>(json, "mediaStreamID");
  l.layoutEpoch = pf::requireInteger<std::uint64_t>(json, "layoutEpoch");
  l.width = pf::requireInteger<std::int64_t>(json, "width");
  l.height = pf::requireInteger<std::int64_t>(json, "height");
  const Json& list = pf::requireMember(json, "regions");
  if (!list.is_array()) throw pf::JsonDecodingError("Expected an array for \"regions\".");
  for (const auto& r : list) l.regions.push_back(TavrinAppAtlasRegion::fromJson(r));
  return l;
}

}  // namespace tavrin::media
