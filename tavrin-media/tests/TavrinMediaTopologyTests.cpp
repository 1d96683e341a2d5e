#include "platform/foundation/Json.hpp"
#include "tavrin-media/TavrinMediaTopology.hpp"

#include <gtest/gtest.h>

#include "tavrin-media/TavrinAppAtlasLayout.hpp"

namespace {

using namespace tavrin::media;
using platform::foundation::Json;
using platform::foundation::JsonDecodingError;
using platform::foundation::UUID;

TEST(TavrinMediaTopologyTest, PixelGeometryClampsOnlyWhenBuilt) {
  EXPECT_EQ(TavrinPixelRect(-5, 3, -1, 10), TavrinPixelRect::unclamped(0, 3, 0, 10));
  EXPECT_EQ(TavrinPixelRect(2, 3, TavrinPixelSize(-4, 5)), TavrinPixelRect::unclamped(2, 3, 0, 5));
  EXPECT_EQ(TavrinPixelRect::unclamped(0, 0, -7, 2).size(), TavrinPixelSize(0, 2));
  TavrinPixelSize negative(-3, 4);
  EXPECT_EQ(negative.width, 0);
  EXPECT_TRUE(negative.isEmpty());
  EXPECT_TRUE(TavrinPixelSize(0, 720).isEmpty());
  EXPECT_FALSE(TavrinPixelSize(1, 1).isEmpty());
  EXPECT_FALSE(TavrinPixelSize::unclamped(-1, -1).isEmpty());
  auto decoded = TavrinPixelRect::fromJson(Json::parse(R"({"x":-1,"y":-2,"width":-3,"height":4})"));
  EXPECT_EQ(decoded, TavrinPixelRect::unclamped(-1, -2, -3, 4));
  EXPECT_THROW((void)TavrinPixelRect::fromJson(Json::parse(R"({"x":1,"y":2,"width":3})")), JsonDecodingError);
  EXPECT_THROW((void)TavrinPixelSize::fromJson(Json::parse(R"({"width":1.5,"height":2})")), JsonDecodingError);
}

TEST(TavrinMediaTopologyTest, UnitIdentifierIsTrimmedAndDefaultsToPrimary) {
  struct Row {
    const char* in;
    const char* out;
  };
  const Row rows[] = {{"  tile-7\n", "tile-7"}, {"", "primary"}, {" \n\t ", "primary"}, {"Primary", "Primary"}, {" a b ", "a b"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.in);
    EXPECT_EQ(TavrinMediaUnitID(row.in).rawValue(), row.out);
    EXPECT_EQ(TavrinMediaUnitID::fromJson(Json(row.in)).rawValue(), row.out);
  }
  EXPECT_EQ(TavrinMediaUnitID::primary().rawValue(), "primary");
  EXPECT_EQ(TavrinMediaUnitID::appAtlasWindow(4294967295u).rawValue(), "appAtlas.window.4294967295");
}

TEST(TavrinMediaTopologyTest, SingleUnitFullFrameTest) {
  TavrinMediaTopologyID id{UUID::random()};
  auto t = TavrinMediaTopology::singleUnit(id, TavrinMediaUnitID("main"), TavrinPixelSize(1920, 1080), TavrinVideoCodec::hevc);
  ASSERT_EQ(t.units.size(), 1u);
  EXPECT_EQ(t.units[0].sourceRect, TavrinPixelRect(0, 0, 1920, 1080));
  EXPECT_EQ(t.units[0].presentationRect, t.units[0].sourceRect);
  EXPECT_TRUE(t.representsSingleUnitFullFrame());

  struct Row {
    const char* name;
    void (*change)(TavrinMediaTopology&);
    bool passes;
  };
  const Row rows[] = {
      {"other codec", [](TavrinMediaTopology& x) { x.units[0].codec = TavrinVideoCodec::h264; }, true},
      {"other name", [](TavrinMediaTopology& x) { x.units[0].id = TavrinMediaUnitID("x"); }, true},
      {"dependent", [](TavrinMediaTopology& x) { x.units[0].dependencyScope = TavrinMediaDependencyScope::dependent; }, false},
      {"second unit", [](TavrinMediaTopology& x) { x.units.push_back(x.units[0]); }, false},
      {"atlas kind", [](TavrinMediaTopology& x) { x.kind = TavrinMediaTopologyKind::atlas; }, false},
      {"shifted source", [](TavrinMediaTopology& x) { x.units[0].sourceRect.x = 1; }, false},
      {"no units", [](TavrinMediaTopology& x) { x.units.clear(); }, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto copy = t;
    row.change(copy);
    EXPECT_EQ(copy.representsSingleUnitFullFrame(), row.passes);
  }
  auto negative = t;
  negative.logicalSize = TavrinPixelSize::unclamped(-4, 1080);
  EXPECT_FALSE(negative.representsSingleUnitFullFrame());
  negative.units[0].sourceRect.width = negative.units[0].presentationRect.width = 0;
  EXPECT_TRUE(negative.representsSingleUnitFullFrame());
}

TEST(TavrinMediaTopologyTest, JsonForms) {
  TavrinMediaTopologyID id{UUID::random()};
  auto t = TavrinMediaTopology::singleUnit(id, TavrinMediaUnitID("main"), TavrinPixelSize(64, 32), TavrinVideoCodec::pyrowave);
  auto json = t.toJson();
  EXPECT_EQ(json["id"].dump(), Json({{"rawValue", id.rawValue.uuidString()}}).dump());
  EXPECT_EQ(json["units"][0]["id"], Json("main"));
  EXPECT_EQ(json["units"][0]["codec"], Json("pyrw"));
  EXPECT_EQ(TavrinMediaTopology::fromJson(json), t);
  auto lower = json;
  lower["id"]["rawValue"] = id.rawValue.lowercasedString();
  EXPECT_EQ(TavrinMediaTopology::fromJson(lower).id, id);
  for (auto [key, value] : {std::pair{"kind", Json("Mosaic")}, std::pair{"units", Json::object()},
                            std::pair{"logicalSize", Json(nullptr)}, std::pair{"id", Json(id.rawValue.uuidString())}}) {
    SCOPED_TRACE(key);
    auto bad = json;
    bad[key] = value;
    EXPECT_THROW((void)TavrinMediaTopology::fromJson(bad), JsonDecodingError);
  }
  auto badScope = json;
  badScope["units"][0]["dependencyScope"] = "Independent";
  EXPECT_THROW((void)TavrinMediaTopology::fromJson(badScope), JsonDecodingError);
  auto empty = json;
  empty["units"] = Json::array();
  EXPECT_TRUE(TavrinMediaTopology::fromJson(empty).units.empty());
}

TEST(TavrinAppAtlasLayoutTest, TopologyOfVisibleWindows) {
  TavrinAppAtlasLayout layout{3, 9, 1920, 1080,
                              {{7, 0, 0, 800, 600, 1, true, true}, {9, 800, 0, 400, 300, 0, false, false}}};
  TavrinMediaTopologyID id{UUID::random()};
  auto visible = layout.mediaTopology(id, TavrinVideoCodec::hevc, false);
  EXPECT_EQ(visible.kind, TavrinMediaTopologyKind::atlas);
  EXPECT_EQ(visible.logicalSize, TavrinPixelSize(1920, 1080));
  ASSERT_EQ(visible.units.size(), 1u);
  EXPECT_EQ(visible.units[0].id.rawValue(), "appAtlas.window.7");
  auto all = layout.mediaTopology(id, TavrinVideoCodec::hevc, true);
  ASSERT_EQ(all.units.size(), 2u);
  EXPECT_EQ(all.units[1].id.rawValue(), "appAtlas.window.9");
  EXPECT_EQ((TavrinAppAtlasLayout{0, 0, 10, -5, {}}).mediaTopology(id, TavrinVideoCodec::hevc, true).logicalSize,
            TavrinPixelSize(10, 0));
  EXPECT_FALSE(layout.isEmpty());
  EXPECT_EQ(layout.canvasSize(), (tavrin::Size{1920, 1080}));
}

TEST(TavrinAppAtlasLayoutTest, RegionGeometryAndLookup) {
  TavrinAppAtlasRegion region{5, -10, 20, 300, 200, 0, false, true};
  auto unit = region.mediaUnitDescriptor(TavrinVideoCodec::h264);
  EXPECT_EQ(unit.sourceRect, TavrinPixelRect(0, 20, 300, 200));
  EXPECT_EQ(unit.presentationRect, unit.sourceRect);
  EXPECT_EQ(unit.dependencyScope, TavrinMediaDependencyScope::independent);
  EXPECT_EQ(region.pixelRect(), (tavrin::Rect{{-10, 20}, {300, 200}}));
  TavrinAppAtlasLayout layout{1, 1, 1000, 500, {region, {5, 1, 1, 1, 1, 0, false, false}}};
  EXPECT_EQ(region.normalizedRect(layout), (tavrin::Rect{{-0.01, 0.04}, {0.3, 0.4}}));
  EXPECT_EQ(region.normalizedRect(TavrinAppAtlasLayout{1, 1, 0, 500, {}}), tavrin::Rect{});
  EXPECT_EQ(layout.region(5)->x, -10);
  EXPECT_EQ(layout.region(6), nullptr);

  auto json = layout.toJson();
  EXPECT_EQ(TavrinAppAtlasLayout::fromJson(json), layout);
  for (auto [key, value] : {std::pair{"mediaStreamID", Json(70000)}, std::pair{"layoutEpoch", Json(-1)},
                            std::pair{"regions", Json(nullptr)}}) {
    SCOPED_TRACE(key);
    auto bad = json;
    bad[key] = value;
    EXPECT_THROW((void)TavrinAppAtlasLayout::fromJson(bad), JsonDecodingError);
  }
  auto badRegion = json;
  badRegion["regions"][0]["windowID"] = -1;
  EXPECT_THROW((void)TavrinAppAtlasLayout::fromJson(badRegion), JsonDecodingError);
}

}  // namespace
