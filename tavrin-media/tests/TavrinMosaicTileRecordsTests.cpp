#include "platform/foundation/Json.hpp"
#include "tavrin-media/TavrinMosaicTileRecords.hpp"

#include <gtest/gtest.h>

namespace {

using namespace tavrin::media;
using Reason = TavrinMosaicTileDirtyReason;
using Reasons = std::vector<Reason>;
using platform::foundation::Json;
using platform::foundation::JsonDecodingError;
using platform::foundation::UUID;

TavrinMosaicTileID T(const char* id) { return TavrinMosaicTileID(id); }

TEST(TavrinMosaicTileRecordsTest, ConstructorsNormalise) {
  EXPECT_TRUE(TavrinMosaicTileSignature(1, 2, -5).isEmpty());
  EXPECT_EQ(TavrinMosaicTileSignature(1, 2, -5).sampleCount, 0);
  EXPECT_FALSE(TavrinMosaicTileSignature(1, 2, 1).isEmpty());
  EXPECT_FALSE(TavrinMosaicTileSignature::unclamped(1, 2, -5).isEmpty());

  EXPECT_EQ(TavrinMosaicTileVersionState(T("a"), 1, TavrinMosaicTileSignature(9, 9, 0), 0).signature, std::nullopt);
  EXPECT_TRUE(TavrinMosaicTileVersionState(T("a"), 1, TavrinMosaicTileSignature::unclamped(9, 9, -1), 0).signature);

  struct Row {
    Reasons in, out;
  };
  const Row rows[] = {
      {{Reason::staleRefresh, Reason::firstObservation, Reason::staleRefresh, Reason::captureMarkedDirty},
       {Reason::captureMarkedDirty, Reason::firstObservation, Reason::staleRefresh}},
      {{Reason::signatureChanged, Reason::firstObservation, Reason::signatureChanged, Reason::planEpochChanged},
       {Reason::firstObservation, Reason::planEpochChanged, Reason::signatureChanged}},
      {allCases<Reason>(),
       {Reason::captureMarkedDirty, Reason::firstObservation, Reason::forcedRefresh, Reason::keyframeRequired,
        Reason::planEpochChanged, Reason::signatureChanged, Reason::staleRefresh}},
      {{}, {}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(TavrinMosaicDirtyTileDecision(T("t"), std::nullopt, 1, false, row.in).reasons, row.out);
  }

  TavrinMediaTopologyID id{UUID::random()};
  TavrinMosaicEpochSummary summary(id, 1, 2, {T("grid-2"), T("grid-10"), T("grid-2")}, {}, {});
  EXPECT_EQ(summary.dirtyTileIDs, (std::vector{T("grid-10"), T("grid-2")}));

  TavrinMosaicDirtyTileClassifierResult result(
      summary, {TavrinMosaicDirtyTileDecision(T("grid-3"), 1, 1, false, {}),
                TavrinMosaicDirtyTileDecision(T("grid-1"), 7, 7, false, {}),
                TavrinMosaicDirtyTileDecision(T("grid-1"), 8, 8, false, {}),
                TavrinMosaicDirtyTileDecision(T("grid-2"), 1, 1, false, {})});
  std::vector<std::uint32_t> versions;
  for (const auto& d : result.decisions) versions.push_back(d.nextVersion);
  EXPECT_EQ(result.decisions[0].tileID, T("grid-1"));
  EXPECT_EQ(versions, (std::vector<std::uint32_t>{7, 8, 1, 1}));
}

TEST(TavrinMosaicTileRecordsTest, JsonFormsRoundTrip) {
  TavrinMediaTopologyID id{UUID::random()};
  TavrinMosaicEpochSummary summary(id, 4, 9, {T("grid-1")}, {{T("a"), 3}}, {{T("grid-1"), 4}});
  auto json = summary.toJson();
  EXPECT_EQ(json["reusedTileVersions"].dump(), R"(["a",3])");
  EXPECT_EQ(json["updatedTileVersions"].dump(), R"(["grid-1",4])");
  EXPECT_EQ(TavrinMosaicEpochSummary({id, 4, 9, {}, {}, {}}).toJson()["reusedTileVersions"].dump(), "[]");
  EXPECT_EQ(json["tilePlanID"]["rawValue"], id.rawValue.uuidString());
  EXPECT_EQ(TavrinMosaicEpochSummary::fromJson(json), summary);

  TavrinMosaicDirtyTileDecision noPrevious(T("t"), std::nullopt, 1, true, {Reason::firstObservation});
  auto decisionJson = noPrevious.toJson();
  EXPECT_FALSE(decisionJson.contains("previousVersion"));
  EXPECT_EQ(TavrinMosaicDirtyTileDecision::fromJson(decisionJson), noPrevious);
  auto twice = decisionJson;
  twice["reasons"] = Json::array({"staleRefresh", "staleRefresh"});
  EXPECT_EQ(TavrinMosaicDirtyTileDecision::fromJson(twice).reasons, (Reasons{Reason::staleRefresh, Reason::staleRefresh}));

  TavrinMosaicTileVersionState state(T("t"), 5, std::nullopt, 3);
  EXPECT_FALSE(state.toJson().contains("signature"));
  EXPECT_EQ(TavrinMosaicTileVersionState::fromJson(state.toJson()), state);
  auto withEmpty = state.toJson();
  withEmpty["signature"] = Json::parse(R"({"lumaHash":18446744073709551615,"chromaHash":0,"sampleCount":-1})");
  auto decodedState = TavrinMosaicTileVersionState::fromJson(withEmpty);
  ASSERT_TRUE(decodedState.signature);
  EXPECT_EQ(decodedState.signature->lumaHash, 18446744073709551615ull);
  EXPECT_EQ(decodedState.signature->sampleCount, -1);

  TavrinMosaicDirtyTileClassifierResult result(summary, {noPrevious});
  EXPECT_EQ(TavrinMosaicDirtyTileClassifierResult::fromJson(result.toJson()), result);

  auto repeated = json;
  repeated["reusedTileVersions"] = Json::array({"a", 1, "a", 2});
  EXPECT_EQ(TavrinMosaicEpochSummary::fromJson(repeated).reusedTileVersions.at(T("a")), 2u);
}

TEST(TavrinMosaicTileRecordsTest, DecodingRefusesMalformedRecords) {
  TavrinMediaTopologyID id{UUID::random()};
  auto summary = TavrinMosaicEpochSummary(id, 1, 1, {}, {}, {}).toJson();
  const Json badMaps[] = {Json::array({"a"}), Json::array({"a", 1, "b"}), Json::array({1, "a"}),
                          Json::array({"a", -1}), Json::array({"a", 4294967296ll}), Json::object()};
  for (const auto& map : badMaps) {
    SCOPED_TRACE(map.dump());
    auto bad = summary;
    bad["updatedTileVersions"] = map;
    EXPECT_THROW((void)TavrinMosaicEpochSummary::fromJson(bad), JsonDecodingError);
  }
  auto decision = TavrinMosaicDirtyTileDecision(T("t"), 1, 2, true, {}).toJson();
  for (auto [key, value] : {std::pair{"reasons", Json::array({"dirty"})}, std::pair{"isDirty", Json(1)},
                            std::pair{"nextVersion", Json(-1)}, std::pair{"tileID", Json(nullptr)}}) {
    SCOPED_TRACE(key);
    auto bad = decision;
    bad[key] = value;
    EXPECT_THROW((void)TavrinMosaicDirtyTileDecision::fromJson(bad), JsonDecodingError);
  }
  EXPECT_THROW((void)TavrinMosaicTileSignature::fromJson(Json::parse(R"({"lumaHash":1,"chromaHash":2})")), JsonDecodingError);
}

TEST(TavrinMosaicTileRecordsTest, SummaryEqualityAndHashIgnoreMapOrder) {
  TavrinMediaTopologyID id{UUID::random()};
  auto a = TavrinMosaicEpochSummary::fromJson(
      TavrinMosaicEpochSummary(id, 1, 1, {}, {{T("x"), 1}, {T("y"), 2}}, {}).toJson());
  auto reordered = a.toJson();
  reordered["reusedTileVersions"] = Json::array({"y", 2, "x", 1});
  auto b = TavrinMosaicEpochSummary::fromJson(reordered);
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<TavrinMosaicEpochSummary>{}(a), std::hash<TavrinMosaicEpochSummary>{}(b));
}

}  // namespace
