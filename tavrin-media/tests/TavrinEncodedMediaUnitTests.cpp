#include "platform/foundation/Json.hpp"
#include "tavrin-media/TavrinEncodedMediaUnit.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "tavrin-media/TavrinApplication.hpp"
#include "tavrin-media/TavrinMediaSendProfile.hpp"

namespace {

using namespace tavrin::media;
using platform::foundation::Json;
using platform::foundation::JsonDecodingError;
using platform::foundation::UUID;

TavrinEncodedMediaUnit makeUnit(std::uint16_t stream, TavrinMediaTopologyID topology, std::uint32_t frame) {
  return {stream, topology, TavrinMediaUnitID("primary"), frame, TavrinPresentationTime(1.5),
          TavrinMediaDependency::keyframe, {1, 2, 3}};
}

TEST(TavrinEncodedMediaUnitTest, PresentationTimesAreNeverNegative) {
  struct Row {
    double in, out;
  };
  const Row rows[] = {{-0.5, 0}, {std::nan(""), 0}, {2.25, 2.25}, {0, 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.in);
    EXPECT_EQ(TavrinPresentationTime(row.in).rawValue, row.out);
    EXPECT_EQ(TavrinPresentationDeadline(row.in).rawValue, row.out);
  }
  EXPECT_EQ(TavrinPresentationTime::fromJson(Json(-3)).rawValue, 0);
  EXPECT_EQ(TavrinPresentationTime(-0.0), TavrinPresentationTime(0.0));
  EXPECT_EQ(std::hash<TavrinPresentationTime>{}(TavrinPresentationTime(-0.0)),
            std::hash<TavrinPresentationTime>{}(TavrinPresentationTime(0.0)));
  EXPECT_THROW((void)TavrinPresentationTime(INFINITY).toJson(), tavrin::JsonEncodingError);
}

TEST(TavrinEncodedMediaUnitTest, BatchKeepsOnlyItsOwnUnitsWhenBuilt) {
  TavrinMediaTopologyID t{UUID::random()}, other{UUID::random()};
  TavrinEncodedMediaBatch batch(7, t, {makeUnit(7, t, 1), makeUnit(8, t, 2), makeUnit(7, other, 3), makeUnit(7, t, 4)});
  ASSERT_EQ(batch.units.size(), 2u);
  EXPECT_EQ(batch.units[0].unitFrameNumber, 1u);
  EXPECT_EQ(batch.units[1].unitFrameNumber, 4u);
  EXPECT_TRUE(TavrinEncodedMediaBatch(7, t, {makeUnit(8, t, 1)}).isEmpty());

  TavrinEncodedMediaBatch raw;
  raw.streamID = 7;
  raw.topologyID = t;
  raw.units = {makeUnit(8, t, 1)};
  auto decoded = TavrinEncodedMediaBatch::fromJson(raw.toJson());
  EXPECT_EQ(decoded, raw);
  EXPECT_EQ(decoded.units.size(), 1u);
}

TEST(TavrinEncodedMediaUnitTest, UnitJsonIsStrict) {
  TavrinMediaTopologyID t{UUID::random()};
  auto json = makeUnit(3, t, 9).toJson();
  EXPECT_EQ(json["payload"], Json("AQID"));
  EXPECT_EQ(json["presentationTime"], Json(1.5));
  EXPECT_EQ(TavrinEncodedMediaUnit::fromJson(json), makeUnit(3, t, 9));
  for (auto [key, value] : {std::pair{"dependency", Json("Keyframe")}, std::pair{"streamID", Json(65536)},
                            std::pair{"unitFrameNumber", Json(4294967296ll)}, std::pair{"payload", Json("not base64!")},
                            std::pair{"mediaUnitID", Json(5)}}) {
    SCOPED_TRACE(key);
    auto bad = json;
    bad[key] = value;
    EXPECT_THROW((void)TavrinEncodedMediaUnit::fromJson(bad), JsonDecodingError);
  }
  auto missing = json;
  missing.erase("topologyID");
  EXPECT_THROW((void)TavrinEncodedMediaUnit::fromJson(missing), JsonDecodingError);
}

TEST(TavrinEncodedMediaUnitTest, PacketizerInputAndRecoveryRequests) {
  TavrinMediaTopologyID t{UUID::random()};
  EXPECT_EQ(TavrinPacketizerInput(makeUnit(1, t, 1), 0).maximumPayloadBytes, 1);
  EXPECT_EQ(TavrinPacketizerInput(makeUnit(1, t, 1), -100).maximumPayloadBytes, 1);
  EXPECT_EQ(TavrinPacketizerInput(makeUnit(1, t, 1), 1200).maximumPayloadBytes, 1200);
  auto emptyPayload = makeUnit(1, t, 1);
  emptyPayload.payload.clear();
  EXPECT_EQ(TavrinPacketizerInput(emptyPayload, 5).payloadByteCount(), 0);
  auto rawInput = TavrinPacketizerInput(makeUnit(1, t, 1), 5).toJson();
  rawInput["maximumPayloadBytes"] = 0;
  EXPECT_EQ(TavrinPacketizerInput::fromJson(rawInput).maximumPayloadBytes, 0);

  auto full = TavrinRecoveryScope::fullStream(3);
  EXPECT_FALSE(full.isUnitScoped());
  EXPECT_EQ(full.toJson().dump(), R"({"streamID":3})");
  EXPECT_FALSE((TavrinRecoveryScope{3, t, std::nullopt}).isUnitScoped());
  TavrinRecoveryScope unitScope{3, t, TavrinMediaUnitID("u")};
  EXPECT_TRUE(unitScope.isUnitScoped());
  EXPECT_EQ(TavrinRecoveryScope::fromJson(unitScope.toJson()), unitScope);
  EXPECT_EQ(TavrinRecoveryScope::fromJson(Json::parse(R"({"streamID":3,"topologyID":null})")), full);

  TavrinRecoveryRequest a{unitScope, TavrinRecoveryCause::resize}, b{unitScope, TavrinRecoveryCause::resize};
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<TavrinRecoveryRequest>{}(a), std::hash<TavrinRecoveryRequest>{}(b));
  EXPECT_NE(a, (TavrinRecoveryRequest{unitScope, TavrinRecoveryCause::manual}));
  EXPECT_EQ(TavrinRecoveryRequest::fromJson(a.toJson()), a);
  auto badCause = a.toJson();
  badCause["cause"] = "Resize";
  EXPECT_THROW((void)TavrinRecoveryRequest::fromJson(badCause), JsonDecodingError);
}

TEST(TavrinMediaSendProfileTest, ProfilesStrategiesAndBudgets) {
  auto all = allCases<TavrinMediaSendProfile>();
  ASSERT_EQ(all.size(), 12u);
  EXPECT_EQ(all.front(), TavrinMediaSendProfile::interactiveMedia);
  EXPECT_EQ(all.back(), TavrinMediaSendProfile::throughputProbe);
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(position(all[i]), i);
  EXPECT_EQ(rawValue(TavrinMediaSendProfile::proximityRealtimeDisplaySingleLane), "proximityRealtimeDisplaySingleLane");
  EXPECT_FALSE(fromRawValue<TavrinMediaSendProfile>("InteractiveMedia"));
  EXPECT_EQ(fromRawValue<TavrinMediaStrategy>("fullFrameHEVC"), TavrinMediaStrategy::fullFrameHEVC);
  EXPECT_FALSE(fromRawValue<TavrinMediaStrategy>("hevc"));

  EXPECT_EQ(TavrinDecodeBudgetPolicy(0, -4), TavrinDecodeBudgetPolicy(1, 1));
  TavrinDecodeBudgetPolicy kept(3, 2);
  EXPECT_EQ(kept.maximumQueuedFrames, 3);
  EXPECT_EQ(kept.maximumInFlightSubmissions, 2);
  EXPECT_EQ(TavrinDecodeBudgetPolicy::fromJson(Json::parse(R"({"maximumQueuedFrames":0,"maximumInFlightSubmissions":2})"))
                .maximumQueuedFrames,
            0);
  EXPECT_THROW((void)TavrinDecodeBudgetPolicy::fromJson(Json::parse(R"({"maximumQueuedFrames":1})")), JsonDecodingError);
  EXPECT_THROW((void)TavrinDecodeBudgetPolicy::fromJson(
                   Json::parse(R"({"maximumQueuedFrames":"1","maximumInFlightSubmissions":2})")),
               JsonDecodingError);
}

TEST(TavrinApplicationTest, IdentityIsIdAndBundleIdentifier) {
  TavrinApplication a{4, "com.example.a", "A", platform::foundation::Bytes{1}};
  TavrinApplication renamed{4, "com.example.a", "Other", std::nullopt};
  EXPECT_EQ(a, renamed);
  EXPECT_EQ(std::hash<TavrinApplication>{}(a), std::hash<TavrinApplication>{}(renamed));
  EXPECT_NE(a, (TavrinApplication{4, std::nullopt, "A", std::nullopt}));

  TavrinApplication bare{9, std::nullopt, "Bare", std::nullopt};
  EXPECT_EQ(platform::foundation::encodeJson(bare.toJson()), R"({"id":9,"name":"Bare"})");
  auto json = a.toJson();
  EXPECT_EQ(json["iconData"], Json("AQ=="));
  auto decoded = TavrinApplication::fromJson(json);
  EXPECT_EQ(decoded.iconData, a.iconData);
  EXPECT_EQ(decoded.name, "A");
  auto tooBig = json;
  tooBig["id"] = 2147483648ll;
  EXPECT_THROW((void)TavrinApplication::fromJson(tooBig), JsonDecodingError);
  EXPECT_THROW((void)TavrinApplication::fromJson(Json::parse(R"({"id":1})")), JsonDecodingError);
}

TEST(TavrinApplicationTest, CustomStreamDescriptorClampsOnlyWhenBuilt) {
  TavrinCustomStreamDescriptor d("camera", "Camera", {{"b", "2"}, {"a", "1"}}, 0, -3, 240, true);
  EXPECT_EQ(d.defaultWidth, 1);
  EXPECT_EQ(d.defaultHeight, 1);
  EXPECT_EQ(d.defaultFrameRate, 120);
  EXPECT_EQ(TavrinCustomStreamDescriptor("k", "K", {}, 10, 10, 0, false).defaultFrameRate, 1);
  auto json = d.toJson();
  json["defaultFrameRate"] = 240;
  auto decoded = TavrinCustomStreamDescriptor::fromJson(json);
  EXPECT_EQ(decoded.defaultFrameRate, 240);
  TavrinCustomStreamDescriptor reordered("camera", "Camera", {{"a", "1"}, {"b", "2"}}, 0, -3, 240, true);
  EXPECT_EQ(reordered, d);
  EXPECT_EQ(std::hash<TavrinCustomStreamDescriptor>{}(reordered), std::hash<TavrinCustomStreamDescriptor>{}(d));
  auto badMeta = json;
  badMeta["metadata"]["a"] = 1;
  EXPECT_THROW((void)TavrinCustomStreamDescriptor::fromJson(badMeta), JsonDecodingError);
  auto missing = json;
  missing.erase("supportsInput");
  EXPECT_THROW((void)TavrinCustomStreamDescriptor::fromJson(missing), JsonDecodingError);
}

}  // namespace
