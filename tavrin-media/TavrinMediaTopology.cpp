#include "tavrin-media/TavrinMediaTopology.hpp"

#include <algorithm>

#include "platform/foundation/Json.hpp"
#include "platform/foundation/Text.hpp"

namespace tavrin::media {

namespace pf = platform::foundation;

namespace {
std::int64_t nonNegative(std::int64_t v) { return std::max<std::int64_t>(v, 0); }
}  // namespace

TavrinPixelSize::TavrinPixelSize(std::int64_t width, std::int64_t height)
    : width(nonNegative(width)), height(nonNegative(height)) {}

TavrinPixelSize TavrinPixelSize::unclamped(std::int64_t width, std::int64_t height) {
  TavrinPixelSize s;
  s.width = width;
  s.height = height;
  return s;
}

Json TavrinPixelSize::toJson() const {
  Json j = Json::object();
  j["width"] = width;
  j["height"] = height;
  return j;
}

TavrinPixelSize TavrinPixelSize::fromJson(const Json& json) {
  return unclamped(pf::requireInteger<std::int64_t>(json, "width"), pf::requireInteger<std::int64_t>(json, "height"));
}

TavrinPixelRect::TavrinPixelRect(std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height)
    : x(nonNegative(x)), y(nonNegative(y)), width(nonNegative(width)), height(nonNegative(height)) {}

TavrinPixelRect::TavrinPixelRect(std::int64_t originX, std::int64_t originY, TavrinPixelSize size)
    : TavrinPixelRect(originX, originY, size.width, size.height) {}

TavrinPixelRect TavrinPixelRect::unclamped(std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height) {
  TavrinPixelRect r;
  r.x = x;
  r.y = y;
  r.width = width;
  r.height = height;
  return r;
}

Json TavrinPixelRect::toJson() const {
  Json j = Json::object();
  j["x"] = x;
  j["y"] = y;
  j["width"] = width;
  j["height"] = height;
  return j;
}

TavrinPixelRect TavrinPixelRect::fromJson(const Json& json) {
  return unclamped(pf::requireInteger<std::int64_t>(json, "x"), pf::requireInteger<std::int64_t>(json, "y"),
                   pf::requireInteger<std::int64_t>(json, "width"), pf::requireInteger<std::int64_t>(json, "height"));
}

Json TavrinMediaTopologyID::toJson() const {
  Json j = Json::object();
  j["rawValue"] = pf::jsonUUID(rawValue);
  return j;
}

TavrinMediaTopologyID TavrinMediaTopologyID::fromJson(const Json& json) { return {pf::requireUUID(json, "rawValue")}; }

TavrinMediaUnitID::TavrinMediaUnitID(std::string_view rawValue)
    : rawValue_(pf::trimmingWhitespaceAndNewlines(rawValue)) {
  if (rawValue_.empty()) rawValue_ = "primary";
}

TavrinMediaUnitID TavrinMediaUnitID::appAtlasWindow(std::uint32_t windowID) {
  return TavrinMediaUnitID("appAtlas.window." + std::to_string(windowID));
}

TavrinMediaUnitID TavrinMediaUnitID::fromJson(const Json& json) {
  return TavrinMediaUnitID(pf::asString(json, "TavrinMediaUnitID"));
}

Json TavrinMediaUnitDescriptor::toJson() const {
  Json j = Json::object();
  j["id"] = id.toJson();
  j["sourceRect"] = sourceRect.toJson();
  j["presentationRect"] = presentationRect.toJson();
  j["codec"] = tavrin::toJson(codec);
  j["dependencyScope"] = tavrin::toJson(dependencyScope);
  return j;
}

TavrinMediaUnitDescriptor TavrinMediaUnitDescriptor::fromJson(const Json& json) {
  TavrinMediaUnitDescriptor d;
  d.id = TavrinMediaUnitID::fromJson(pf::requireMember(json, "id"));
  d.sourceRect = TavrinPixelRect::fromJson(pf::requireMember(json, "sourceRect"));
  d.presentationRect = TavrinPixelRect::fromJson(pf::requireMember(json, "presentationRect"));
  d.codec = requireEnum<TavrinVideoCodec>(json, "codec");
  d.dependencyScope = requireEnum<TavrinMediaDependencyScope>(json, "dependencyScope");
  return d;
}

TavrinMediaTopology TavrinMediaTopology::singleUnit(TavrinMediaTopologyID id, TavrinMediaUnitID unitID,
                                                    TavrinPixelSize logicalSize, TavrinVideoCodec codec) {
  TavrinPixelRect rect(0, 0, logicalSize.width, logicalSize.height);
  TavrinMediaTopology t;
  t.id = id;
  t.kind = TavrinMediaTopologyKind::singleUnit;
  t.logicalSize = logicalSize;
  t.units.push_back({std::move(unitID), rect, rect, codec, TavrinMediaDependencyScope::independent});
  return t;
}

bool TavrinMediaTopology::representsSingleUnitFullFrame() const {
  if (kind != TavrinMediaTopologyKind::singleUnit || units.size() != 1) return false;
  const auto& unit = units.front();
  auto full = TavrinPixelRect::unclamped(0, 0, nonNegative(logicalSize.width), nonNegative(logicalSize.height));
  return unit.sourceRect == full && unit.presentationRect == full &&
         unit.dependencyScope == TavrinMediaDependencyScope::independent;
}

Json TavrinMediaTopology::toJson() const {
  Json j = Json::object();
  j["id"] = id.toJson();
  j["kind"] = tavrin::toJson(kind);
  j["logicalSize"] = logicalSize.toJson();
  Json list = Json::array();
  for (const auto& unit : units) list.push_back(unit.toJson());
  j["units"] = std::move(list);
  return j;
}

TavrinMediaTopology TavrinMediaTopology::fromJson(const Json& json) {
  TavrinMediaTopology t;
  t.id = TavrinMediaTopologyID::fromJson(pf::requireMember(json, "id"));
  t.kind = requireEnum<TavrinMediaTopologyKind>(json, "kind");
  t.logicalSize = TavrinPixelSize::fromJson(pf::requireMember(json, "logicalSize"));
  const Json& units = pf::requireMember(json, "units");
  if (!units.is_array()) throw pf::JsonDecodingError("Expected an array for \"units\".");
  for (const auto& unit : units) t.units.push_back(TavrinMediaUnitDescriptor::fromJson(unit));
  return t;
}

}  // namespace tavrin::media
