#include "tavrin-wire/TavrinRuntimeCapabilities.hpp"

#include <gtest/gtest.h>

#include "platform/foundation/Json.hpp"

namespace tavrin::wire {
namespace {

namespace pf = platform::foundation;
using F = TavrinControlFeature;
using Family = TavrinMediaPacketFamily;

const std::vector<Family> mosaicFirst{Family::mosaicMediaUnit(), Family::fixedHeaderFullFrame()};

TEST(TavrinRuntimeCapabilitiesTest, BuildersListTheirFeaturesAndFamilies) {
  EXPECT_EQ(TavrinRuntimeCapabilities::baselineControlFeatures().size(), 19u);
  EXPECT_FALSE(TavrinRuntimeCapabilities::baselineControlFeatures().contains(F::featureEnvelopeChannel()));

  auto client = TavrinRuntimeCapabilities::client({TavrinVideoCodec::hevc}, false);
  EXPECT_EQ(client.controlFeatures().size(), 16u);
  EXPECT_EQ(client.mediaPacketFamilies(), std::set{Family::fixedHeaderFullFrame()});
  auto full = TavrinRuntimeCapabilities::client({TavrinVideoCodec::hevc, TavrinVideoCodec::h264, TavrinVideoCodec::proRes4444,
                                                 TavrinVideoCodec::pyrowave},
                                                true);
  EXPECT_EQ(full.controlFeatures().size(), 19u);
  EXPECT_EQ(full.mediaPacketFamilies().size(), 2u);
  auto host = TavrinRuntimeCapabilities::host({TavrinVideoCodec::hevc, TavrinVideoCodec::h264});
  EXPECT_EQ(host.controlFeatures().size(), 18u);
  EXPECT_EQ(host.mediaPacketFamilies().size(), 2u);
  EXPECT_EQ(host.mediaTopologies(), std::set{TavrinMediaTopologyKind::singleUnit});
  EXPECT_EQ(TavrinRuntimeCapabilities::currentMosaicOnly().mediaTopologies(), std::set{TavrinMediaTopologyKind::mosaic});
  EXPECT_EQ(TavrinRuntimeCapabilities::currentMosaicOnly().mediaPacketFamilies(), std::set{Family::mosaicMediaUnit()});
  EXPECT_TRUE(TavrinRuntimeCapabilities::currentCombined().supportsControlFeature(F::pyrowaveVideoCodec()));
  EXPECT_TRUE(TavrinRuntimeCapabilities::fullFrameBaseline({}).codecs().empty());
  EXPECT_EQ(TavrinRuntimeCapabilities::currentFullFrameBaseline().inputFeatures().size(), 5u);
  EXPECT_EQ(TavrinRuntimeCapabilities::currentFullFrameBaseline().diagnosticsFeatures().size(), 3u);
}

TEST(TavrinRuntimeCapabilitiesTest, EncodesSortedArraysAndGatedCodecsApart) {
  EXPECT_EQ(pf::encodeJson(TavrinRuntimeCapabilities::currentCombined().toJson()),
            R"({"protocolVersions":[260604,260714],"controlFeatures":["app-streaming","audio-streaming","capture-deep-recovery-status",)"
            R"("host-metadata","host-power-status","media-encryption-policy","media-header-authentication",)"
            R"("mosaic-tile-ack-feedback","mosaic-unit-keyframe-recovery","pyrowave-video-codec","remote-access-authorization",)"
            R"("session-bootstrap","shared-clipboard","software-update","stream-lifecycle","stream-media-family-selection",)"
            R"("token-bound-media-key-derivation","wake-proxy","wired-tcp-large-media-packets"],)"
            R"("mediaPacketFamilies":["fixed-header-full-frame","mosaic-media-unit"],"mediaTopologies":["singleUnit"],)"
            R"("codecs":["ap4h","avc1","hvc1"],"featureGatedCodecs":["pyrw"],)"
            R"("inputFeatures":["host-system-action","keyboard","pointer","priority-input","stylus"],)"
            R"("diagnosticsFeatures":["media-feedback","stream-metrics","support-logs"]})");
  auto noGated = TavrinRuntimeCapabilities::host({TavrinVideoCodec::hevc}).toJson();
  EXPECT_FALSE(noGated.contains("featureGatedCodecs"));
  EXPECT_FALSE(TavrinRuntimeCapabilities().toJson().contains("featureGatedCodecs"));
  EXPECT_EQ(pf::encodeJson(TavrinRuntimeCapabilities().toJson()),
            R"({"protocolVersions":[],"controlFeatures":[],"mediaPacketFamilies":[],"mediaTopologies":[],"codecs":[],)"
            R"("inputFeatures":[],"diagnosticsFeatures":[]})");
  TavrinRuntimeCapabilities topologies({}, {}, {}, {TavrinMediaTopologyKind::singleUnit, TavrinMediaTopologyKind::atlas,
                                                   TavrinMediaTopologyKind::replay, TavrinMediaTopologyKind::mosaic,
                                                   TavrinMediaTopologyKind::multiUnit},
                                       {}, {}, {});
  EXPECT_EQ(pf::encodeJson(topologies.toJson()["mediaTopologies"]), R"(["atlas","mosaic","multiUnit","replay","singleUnit"])");
}

TEST(TavrinRuntimeCapabilitiesTest, DecodingSkipsWhatItCannotRead) {
  auto caps = TavrinRuntimeCapabilities::fromJson(pf::parseJson(
      R"({"codecs":["hvc1","zzzz",7,null],"featureGatedCodecs":["pyrw","avc1","HVC1","nope"],)"
      R"("protocolVersions":[260604,"260714",1.5,3.0,1e300,null],"controlFeatures":["future-feature",1,"wake-proxy"],)"
      R"("mediaTopologies":["mosaic","Mosaic",{}],"inputFeatures":null,"unknownKey":{"a":1}})"));
  EXPECT_EQ(caps.codecs(), (std::set{TavrinVideoCodec::hevc, TavrinVideoCodec::h264, TavrinVideoCodec::pyrowave}));
  EXPECT_EQ(caps.protocolVersions(), (std::set{TavrinProtocolVersion(3), TavrinProtocolVersion(260604)}));
  EXPECT_EQ(caps.controlFeatures(), (std::set{F("future-feature"), F::wakeProxy()}));
  EXPECT_EQ(caps.mediaTopologies(), std::set{TavrinMediaTopologyKind::mosaic});
  EXPECT_TRUE(caps.inputFeatures().empty());
  // An unknown feature survives a round trip in its sorted place and can be negotiated.
  auto again = TavrinRuntimeCapabilities::fromJson(caps.toJson());
  EXPECT_EQ(again, caps);
  EXPECT_EQ(pf::encodeJson(caps.toJson()["controlFeatures"]), R"(["future-feature","wake-proxy"])");
  EXPECT_TRUE(caps.negotiated(again).supportsControlFeature(F("future-feature")));

  EXPECT_EQ(TavrinRuntimeCapabilities::fromJson(pf::parseJson(R"({"codecs":["hvc1","abcd"]})")).codecs(),
            std::set{TavrinVideoCodec::hevc});
  for (const char* bad : {"[]", "3", R"({"codecs":"hvc1"})", R"({"protocolVersions":{}})", R"({"featureGatedCodecs":[1]})",
                          R"({"diagnosticsFeatures":true})"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW((void)TavrinRuntimeCapabilities::fromJson(pf::parseJson(bad)), pf::JsonDecodingError);
  }
}

TEST(TavrinRuntimeCapabilitiesTest, NegotiatesBySetIntersection) {
  auto empty = TavrinRuntimeCapabilities::fromJson(pf::parseJson("{}"));
  EXPECT_EQ(empty, TavrinRuntimeCapabilities());
  EXPECT_EQ(TavrinRuntimeCapabilities::currentCombined().negotiated(empty), TavrinRuntimeCapabilities());
  EXPECT_EQ(empty.selectedMediaPacketFamilyForSend(std::nullopt, TavrinMediaTopologyKind::singleUnit, {}, mosaicFirst),
            std::nullopt);

  auto host = TavrinRuntimeCapabilities::currentCombined();
  auto client = TavrinRuntimeCapabilities::client({TavrinVideoCodec::hevc}, false);
  auto both = host.negotiated(client);
  EXPECT_EQ(both, client.negotiated(host));
  EXPECT_EQ(both.mediaPacketFamilies(), std::set{Family::fixedHeaderFullFrame()});
  EXPECT_FALSE(both.supportsControlFeature(F::mosaicUnitKeyframeRecovery()));
  EXPECT_FALSE(both.supportsControlFeature(F::mosaicTileAckFeedback()));
  EXPECT_EQ(both.codecs(), std::set{TavrinVideoCodec::hevc});
}

TEST(TavrinRuntimeCapabilitiesTest, SelectsTheSendFamily) {
  auto combined = TavrinRuntimeCapabilities::currentCombined();
  EXPECT_EQ(combined.selectedMediaPacketFamilyForSend(std::nullopt, TavrinMediaTopologyKind::singleUnit, {}, mosaicFirst),
            Family::fixedHeaderFullFrame());
  EXPECT_EQ(combined.selectedMediaPacketFamilyForSend(std::nullopt, TavrinMediaTopologyKind::mosaic, {}, mosaicFirst),
            std::nullopt);
  EXPECT_EQ(combined.selectedMediaPacketFamilyForSend(combined, TavrinMediaTopologyKind::singleUnit, {}, mosaicFirst),
            Family::mosaicMediaUnit());
  EXPECT_EQ(combined.selectedMediaPacketFamilyForSend(combined, TavrinMediaTopologyKind::singleUnit, {F::agentLane()},
                                                      mosaicFirst),
            std::nullopt);
  auto peerWithout = TavrinRuntimeCapabilities::client({TavrinVideoCodec::hevc}, true);
  EXPECT_EQ(combined.selectedMediaPacketFamilyForSend(peerWithout, TavrinMediaTopologyKind::singleUnit,
                                                      {F::pyrowaveVideoCodec()}, mosaicFirst),
            std::nullopt);
  TavrinRuntimeCapabilities oldPeer({TavrinProtocolVersion(1)}, combined.controlFeatures(), combined.mediaPacketFamilies(),
                                    combined.mediaTopologies(), {}, {}, {});
  EXPECT_EQ(combined.selectedMediaPacketFamilyForSend(oldPeer, TavrinMediaTopologyKind::singleUnit, {}, mosaicFirst),
            std::nullopt);
  EXPECT_EQ(combined.preferredMediaPacketFamily(combined, {}), std::nullopt);
  EXPECT_EQ(combined.preferredMediaPacketFamily(combined, {Family("other"), Family::fixedHeaderFullFrame()}),
            Family::fixedHeaderFullFrame());
}

TEST(TavrinRuntimeCapabilitiesTest, FeatureEnvelopeNeedsTheChannelFeature) {
  for (const auto& caps : {TavrinRuntimeCapabilities::currentCombined(), TavrinRuntimeCapabilities::currentMosaicOnly(),
                           TavrinRuntimeCapabilities::currentFullFrameBaseline(),
                           TavrinRuntimeCapabilities::client({}, true)}) {
    EXPECT_FALSE(caps.supportsFeatureEnvelope(F::sharedClipboard()));
    auto extended = caps.withAdditionalControlFeatures({F::featureEnvelopeChannel()});
    EXPECT_TRUE(extended.supportsFeatureEnvelope(F::sharedClipboard()));
    EXPECT_FALSE(extended.supportsFeatureEnvelope(F::agentLane()));
    EXPECT_EQ(extended.codecs(), caps.codecs());
  }
}

TEST(TavrinFeatureIdentifiersTest, AnyTextIsAnIdentifierOrderedByCharacterCode) {
  EXPECT_LT(F("Z"), F("a"));
  EXPECT_LT(F("a"), F("\xC3\xA9"));
  EXPECT_EQ(F::fromJson(Json("x y")), F("x y"));
  EXPECT_THROW((void)F::fromJson(Json(3)), pf::JsonDecodingError);
  EXPECT_EQ(std::hash<F>{}(F("wake-proxy")), std::hash<F>{}(F::wakeProxy()));
}

}  // namespace
}  // namespace tavrin::wire
