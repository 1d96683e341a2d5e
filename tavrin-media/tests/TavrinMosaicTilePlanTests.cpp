#include "platform/foundation/Json.hpp"
#include "tavrin-media/TavrinMosaicTilePlan.hpp"

#include <gtest/gtest.h>

namespace {

using namespace tavrin::media;
using platform::foundation::Json;
using platform::foundation::JsonDecodingError;
using platform::foundation::UUID;

TavrinMosaicCodecUnitDescriptor unit(const char* id, const char* tile, TavrinPixelRect rect, TavrinPixelSize encoded,
                                     std::vector<TavrinMosaicTileID> coalesced = {}) {
  return TavrinMosaicCodecUnitDescriptor(TavrinMosaicCodecUnitID(id), TavrinMosaicTileID(tile), rect, rect, encoded,
                                         TavrinVideoCodec::hevc, TavrinMediaDependencyScope::independent,
                                         TavrinMosaicTransportGroupID(tile), TavrinMosaicPresentationGroupID(tile),
                                         TavrinMosaicCommitPolicy::independent, std::move(coalesced));
}

TavrinMosaicTileDescriptor tile(const char* id, TavrinPixelRect rect,
                                TavrinMosaicSemanticClass c = TavrinMosaicSemanticClass::gridFallback) {
  return TavrinMosaicTileDescriptor(TavrinMosaicTileID(id), rect, rect, c, TavrinMosaicTilePriority::gridFallback);
}

TEST(TavrinMosaicTilePlanTest, FixedGridCutsTheFrameExactly) {
  TavrinMediaTopologyID id{UUID::random()};
  auto plan = TavrinMosaicTilePlan::fixedGrid(id, 5, TavrinPixelSize(1920, 1080), 4, 2, TavrinVideoCodec::hevc);
  EXPECT_EQ(plan.kind, TavrinMosaicTilePlanKind::fixedGrid);
  ASSERT_EQ(plan.tiles.size(), 8u);
  ASSERT_EQ(plan.codecUnits.size(), 8u);
  EXPECT_EQ(plan.tiles[0].id.rawValue(), "grid-0");
  EXPECT_EQ(plan.tiles[7].id.rawValue(), "grid-7");
  EXPECT_EQ(plan.tiles[0].sourceRect, TavrinPixelRect(0, 0, 480, 540));
  EXPECT_EQ(plan.tiles[3].sourceRect, TavrinPixelRect(1440, 0, 480, 540));
  EXPECT_EQ(plan.tiles[4].sourceRect, TavrinPixelRect(0, 540, 480, 540));
  EXPECT_EQ(plan.tiles[2].transportGroupID.rawValue(), "grid-2");
  EXPECT_FALSE(plan.tiles[2].textSensitive);
  EXPECT_EQ(plan.codecUnits[5].id.rawValue(), "grid-5");
  EXPECT_EQ(plan.codecUnits[5].encodedSize, TavrinPixelSize(480, 540));
  EXPECT_EQ(plan.codecUnits[5].coalescedTileIDs, std::vector{TavrinMosaicTileID("grid-5")});

  std::vector<std::int64_t> xs, widths;
  for (const auto& r : gridRects(1920, 1080, 7, 1)) {
    xs.push_back(r.x);
    widths.push_back(r.width);
  }
  EXPECT_EQ(xs, (std::vector<std::int64_t>{0, 274, 548, 822, 1097, 1371, 1645}));
  EXPECT_EQ(widths, (std::vector<std::int64_t>{274, 274, 274, 275, 274, 274, 275}));

  auto narrow = TavrinMosaicTilePlan::fixedGrid(id, 1, TavrinPixelSize(2, 10), 3, 1, TavrinVideoCodec::hevc);
  ASSERT_EQ(narrow.tiles.size(), 2u);
  EXPECT_EQ(narrow.tiles[0].id.rawValue(), "grid-1");
  EXPECT_EQ(narrow.tiles[0].sourceRect.x, 0);
  EXPECT_EQ(narrow.tiles[1].id.rawValue(), "grid-2");
  EXPECT_EQ(narrow.tiles[1].sourceRect.x, 1);
  EXPECT_EQ(narrow.codecUnits.size(), 2u);

  EXPECT_EQ(TavrinMosaicTilePlan::fixedGrid(id, 1, TavrinPixelSize(100, 50), 0, -2, TavrinVideoCodec::hevc).tiles.size(), 1u);
  auto empty = TavrinMosaicTilePlan::fixedGrid(id, 1, TavrinPixelSize(0, 50), 2, 2, TavrinVideoCodec::hevc);
  EXPECT_TRUE(empty.tiles.empty() && empty.codecUnits.empty());
  EXPECT_EQ(empty.logicalSize, TavrinPixelSize(0, 50));
  // Huge sizes never overflow the cell arithmetic.
  auto huge = gridRects(std::numeric_limits<std::int64_t>::max(), 1, 3, 1);
  EXPECT_EQ(huge.back().x + huge.back().width, std::numeric_limits<std::int64_t>::max());
}

TEST(TavrinMosaicTilePlanTest, DescriptorConstructorsFillDefaultsAndNormalise) {
  TavrinPixelRect r(0, 0, 10, 10);
  EXPECT_TRUE(tile("a", r, TavrinMosaicSemanticClass::textViewport).textSensitive);
  EXPECT_TRUE(tile("a", r, TavrinMosaicSemanticClass::scrollView).textSensitive);
  EXPECT_FALSE(tile("a", r, TavrinMosaicSemanticClass::video).textSensitive);
  TavrinMosaicTileDescriptor explicitFalse(TavrinMosaicTileID("a"), r, r, TavrinMosaicSemanticClass::scrollView,
                                           TavrinMosaicTilePriority::recovery, std::nullopt, -3,
                                           TavrinMosaicCodecStrategy::gridChildren, std::nullopt, std::nullopt,
                                           TavrinMosaicCommitPolicy::atomic, false);
  EXPECT_FALSE(explicitFalse.textSensitive);
  EXPECT_EQ(explicitFalse.subtileIndex, 0);
  EXPECT_EQ(explicitFalse.presentationGroupID.rawValue(), "a");

  auto coalesced = unit("u", "t", TavrinPixelRect(0, 0, 1280, 720), TavrinPixelSize(0, 720),
                        {TavrinMosaicTileID("grid-2"), TavrinMosaicTileID("grid-10"), TavrinMosaicTileID("grid-2")});
  EXPECT_EQ(coalesced.coalescedTileIDs, (std::vector{TavrinMosaicTileID("grid-10"), TavrinMosaicTileID("grid-2")}));
  EXPECT_EQ(coalesced.encodedSize, TavrinPixelSize(1280, 720));
  auto alone = unit("u", "t", TavrinPixelRect(0, 0, 1280, 720), TavrinPixelSize(640, 360));
  EXPECT_EQ(alone.coalescedTileIDs, std::vector{TavrinMosaicTileID("t")});
  EXPECT_EQ(alone.encodedSize, TavrinPixelSize(640, 360));
  auto zeroWide = unit("u", "t", TavrinPixelRect(0, 0, 0, 720), TavrinPixelSize(0, 0));
  EXPECT_EQ(zeroWide.encodedSize, TavrinPixelSize(0, 720));

  EXPECT_EQ(TavrinMosaicTileID("  x\n").rawValue(), "x");
  EXPECT_EQ(TavrinMosaicTileID("   ").rawValue(), "tile-0");
  EXPECT_EQ(TavrinMosaicCodecUnitID("").rawValue(), "primary");
  EXPECT_EQ(TavrinMosaicTransportGroupID(" ").rawValue(), "transport-primary");
  EXPECT_EQ(TavrinMosaicPresentationGroupID("").rawValue(), "presentation-primary");
  EXPECT_LT(TavrinMosaicTileID("grid-10"), TavrinMosaicTileID("grid-2"));
  EXPECT_EQ(tilePriorityFromRawValue(20), TavrinMosaicTilePriority::focusedContent);
  for (std::int64_t raw : {25, 15, 70, -10}) EXPECT_FALSE(tilePriorityFromRawValue(raw)) << raw;
  EXPECT_EQ(allTilePriorities().size(), 7u);
}

TEST(TavrinMosaicTilePlanTest, ConstructorDropsUnusableTilesAndUnits) {
  TavrinMediaTopologyID id{UUID::random()};
  TavrinPixelRect good(0, 0, 100, 100);
  TavrinMosaicTilePlan plan(id, 1, TavrinMosaicTilePlanKind::semantic, TavrinPixelSize(200, 100),
                            {tile("b", good), tile("flat", TavrinPixelRect(0, 0, 100, 0)), tile("a", good)},
                            {unit("ua", "a", good, TavrinPixelSize(50, 50)), unit("orphan", "nope", good, TavrinPixelSize(1, 1)),
                             unit("onflat", "flat", good, TavrinPixelSize(1, 1)),
                             unit("zero", "b", TavrinPixelRect(0, 0, 0, 10), TavrinPixelSize(0, 0)),
                             unit("ub", "b", good, TavrinPixelSize(100, 100))});
  ASSERT_EQ(plan.tiles.size(), 2u);
  EXPECT_EQ(plan.tiles[0].id.rawValue(), "b");  // given order kept
  ASSERT_EQ(plan.codecUnits.size(), 2u);
  EXPECT_EQ(plan.codecUnits[0].id.rawValue(), "ua");
  EXPECT_EQ(plan.codecUnits[1].id.rawValue(), "ub");
  EXPECT_EQ(plan.tile(TavrinMosaicTileID("a"))->id.rawValue(), "a");
  EXPECT_EQ(plan.tile(TavrinMosaicTileID("flat")), nullptr);
  EXPECT_EQ(plan.codecUnit(TavrinMosaicCodecUnitID("ub"))->tileID.rawValue(), "b");

  auto topology = plan.mediaTopology();
  EXPECT_EQ(topology.kind, TavrinMediaTopologyKind::mosaic);
  EXPECT_EQ(topology.id, id);
  ASSERT_EQ(topology.units.size(), 2u);
  EXPECT_EQ(topology.units[1].id.rawValue(), "ub");
}

TEST(TavrinMosaicTilePlanTest, FingerprintsAndLaneIdentifiers) {
  auto u = unit("u", "t", TavrinPixelRect(0, 0, 960, 540), TavrinPixelSize(960, 540));
  EXPECT_EQ(u.identityFingerprint(), 2524090434u);
  EXPECT_EQ(u.stableLaneID().rawValue(), "lane-content-a035b317");
  auto renamed = u;
  renamed.id = TavrinMosaicCodecUnitID("other");
  renamed.transportGroupID = TavrinMosaicTransportGroupID("g");
  EXPECT_EQ(renamed.identityFingerprint(), u.identityFingerprint());
  auto moved = u;
  moved.encodedSize = TavrinPixelSize(480, 270);
  EXPECT_NE(moved.identityFingerprint(), u.identityFingerprint());

  auto full = unit("display-lane-full-display", "t", TavrinPixelRect(0, 0, 960, 540), TavrinPixelSize(960, 540));
  auto lane = full.stableLaneID().rawValue();
  EXPECT_EQ(lane.rfind("lane-full-display-", 0), 0u);
  auto resized = full;
  resized.sourceRect.width = 10;
  resized.codec = TavrinVideoCodec::h264;
  resized.presentationGroupID = TavrinMosaicPresentationGroupID("p");
  EXPECT_EQ(resized.stableLaneID().rawValue(), lane);
  auto shifted = full;
  shifted.presentationRect.x = 1;
  EXPECT_NE(shifted.stableLaneID().rawValue(), lane);
  auto byTile = unit("x", "bootstrap-full-display", TavrinPixelRect(0, 0, 1, 1), TavrinPixelSize(1, 1));
  EXPECT_EQ(byTile.stableLaneID().rawValue().rfind("lane-full-display-", 0), 0u);
}

TEST(TavrinMosaicTilePlanTest, JsonStoresWhatItReads) {
  TavrinMediaTopologyID id{UUID::random()};
  auto plan = TavrinMosaicTilePlan::fixedGrid(id, 2, TavrinPixelSize(64, 64), 2, 1, TavrinVideoCodec::hevc);
  auto json = plan.toJson();
  EXPECT_FALSE(json["tiles"][0].contains("parentTileID"));
  EXPECT_FALSE(json["tiles"][0].contains("subtileIndex"));
  EXPECT_EQ(json["tiles"][0]["priority"], Json(50));
  EXPECT_EQ(TavrinMosaicTilePlan::fromJson(json), plan);

  auto raw = json;
  raw["tiles"][0]["sourceRect"]["width"] = 0;
  raw["tiles"][0]["subtileIndex"] = -4;
  raw["tiles"][0]["id"] = "  padded ";
  raw["codecUnits"][0]["tileID"] = "missing";
  auto decoded = TavrinMosaicTilePlan::fromJson(raw);
  EXPECT_EQ(decoded.tiles.size(), 2u);
  EXPECT_EQ(decoded.tiles[0].subtileIndex, -4);
  EXPECT_EQ(decoded.tiles[0].id.rawValue(), "padded");
  EXPECT_EQ(decoded.codecUnits.size(), 2u);

  struct Bad {
    const char* name;
    void (*edit)(Json&);
  };
  const Bad bad[] = {
      {"priority 25", [](Json& j) { j["tiles"][0]["priority"] = 25; }},
      {"unknown class", [](Json& j) { j["tiles"][0]["semanticClass"] = "Video"; }},
      {"missing text flag", [](Json& j) { j["tiles"][0].erase("textSensitive"); }},
      {"null group", [](Json& j) { j["codecUnits"][0]["transportGroupID"] = nullptr; }},
      {"unknown strategy", [](Json& j) { j["tiles"][1]["codecStrategy"] = "columns"; }},
      {"epoch too large", [](Json& j) { j["epoch"] = 4294967296ll; }},
      {"coalesced not a list", [](Json& j) { j["codecUnits"][0]["coalescedTileIDs"] = "grid-0"; }},
      {"unknown commit policy", [](Json& j) { j["codecUnits"][1]["commitPolicy"] = "eventual"; }},
  };
  for (const auto& row : bad) {
    SCOPED_TRACE(row.name);
    auto copy = json;
    row.edit(copy);
    EXPECT_THROW((void)TavrinMosaicTilePlan::fromJson(copy), JsonDecodingError);
  }
}

TEST(TavrinMosaicTilePlanTest, AppWindowIdentifiers) {
  EXPECT_EQ(appWindowTileID(0).rawValue(), "app.window.0");
  EXPECT_EQ(appWindowCodecUnitID(42).rawValue(), "app.window.42");
  struct Row {
    const char* tile;
    bool belongs;
  };
  const Row rows[] = {{"app.window.4", true}, {"app.window.4.title", true}, {"app.window.42", false},
                      {"app.window.4-x", false}, {"app.window.", false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.tile);
    EXPECT_EQ(belongsToAppWindow(TavrinMosaicTileID(row.tile), 4), row.belongs);
  }
}

}  // namespace
