#include "platform/foundation/Json.hpp"
#include "tavrin-media/TavrinMediaPathProfile.hpp"

#include <gtest/gtest.h>

namespace {

using namespace tavrin::media;
using Kind = tavrin::TavrinNetworkPathKind;
using P = TavrinMediaPathProfile;
using Names = std::vector<std::string>;

TEST(TavrinMediaPathProfileTest, SummaryNormalisesNamesAndSetsFlags) {
  auto empty = TavrinMediaPathInterfaceSummary::summarize(Names{" ", "\n\t", ""});
  EXPECT_TRUE(empty.names.empty());
  EXPECT_FALSE(empty.hasApplePrivateNCM || empty.hasAWDL || empty.hasLowLatencyWireless || empty.hasBridge ||
               empty.hasOverlay || empty.hasProximity || empty.hasNonProximityRouteInterface);

  auto awdl = TavrinMediaPathInterfaceSummary::summarize(Names{" AWDL0\n"});
  EXPECT_EQ(awdl.names, Names{"awdl0"});
  EXPECT_TRUE(awdl.hasAWDL && awdl.hasProximity);
  EXPECT_FALSE(awdl.hasNonProximityRouteInterface);

  auto thunderbolt = TavrinMediaPathInterfaceSummary::summarize(Names{"en0-Thunderbolt"});
  EXPECT_TRUE(thunderbolt.hasBridge);
  EXPECT_FALSE(thunderbolt.hasNonProximityRouteInterface);

  auto mixed = TavrinMediaPathInterfaceSummary::summarize(Names{"utun3", "en0", "anpi1", "llw0", "bridge100", "en0"});
  EXPECT_EQ(mixed.names, (Names{"anpi1", "bridge100", "en0", "en0", "llw0", "utun3"}));
  EXPECT_TRUE(mixed.hasApplePrivateNCM && mixed.hasLowLatencyWireless && mixed.hasBridge && mixed.hasOverlay &&
              mixed.hasNonProximityRouteInterface && mixed.hasProximity);
  EXPECT_FALSE(mixed.hasAWDL);
  // A non-ASCII capital that lower-cases onto an ASCII prefix still matches it.
  EXPECT_TRUE(TavrinMediaPathInterfaceSummary::summarize(Names{"\xE2\x84\xAA" "x"}).hasNonProximityRouteInterface);
}

TEST(TavrinMediaPathProfileTest, ClassifyTakesTheFirstRuleThatApplies) {
  struct Row {
    const char* name;
    Kind kind;
    Names names;
    TavrinPathInterfaceTypes types;
    P expected;
  };
  const Row rows[] = {
      {"cellular kind", Kind::cellular, {"anpi0"}, {}, P::vpnOrOverlay},
      {"cellular flag on wifi", Kind::wifi, {"en0"}, {.usesCellular = true}, P::vpnOrOverlay},
      {"vpn kind", Kind::vpn, {}, {}, P::vpnOrOverlay},
      {"overlay only", Kind::wifi, {"utun3"}, {}, P::vpnOrOverlay},
      {"overlay beside a route", Kind::wifi, {"en0", "utun3"}, {}, P::localWiFi},
      {"awdl: ncm", Kind::awdl, {"awdl0", "anpi0"}, {}, P::proximityWiredLike},
      {"awdl: bridge", Kind::awdl, {"bridge100"}, {}, P::wired},
      {"awdl: llw alone", Kind::awdl, {"llw0"}, {}, P::localWiFi},
      {"awdl: llw with awdl", Kind::awdl, {"awdl0", "llw0"}, {}, P::awdlRadio},
      {"awdl: flags ignored", Kind::awdl, {"awdl0"}, {.usesWired = true}, P::awdlRadio},
      {"ncm before wired", Kind::wired, {"anpi0"}, {}, P::proximityWiredLike},
      {"wired flag", Kind::unknown, {}, {.usesWired = true}, P::wired},
      {"loopback flag", Kind::unknown, {}, {.usesLoopback = true}, P::wired},
      {"loopback kind", Kind::loopback, {}, {}, P::wired},
      {"bridge name", Kind::unknown, {"bridge0"}, {}, P::wired},
      {"wifi flag", Kind::other, {}, {.usesWiFi = true}, P::localWiFi},
      {"unknown with overlay", Kind::unknown, {"en0", "utun1"}, {}, P::vpnOrOverlay},
      {"other flag", Kind::unknown, {"en0"}, {.usesOther = true}, P::other},
      {"unknown", Kind::unknown, {"en0"}, {}, P::unknown},
      {"other kind", Kind::other, {}, {}, P::other},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(classifyMediaPathProfile(row.kind, row.names, row.types), row.expected);
  }
}

TEST(TavrinMediaPathProfileTest, RealtimeProfileLooksAgainOnlyOnAwdl) {
  struct Row {
    const char* name;
    Kind kind;
    std::optional<P> given;
    Names names;
    P expected;
  };
  const Row rows[] = {
      {"given stands off awdl", Kind::wifi, P::wired, {"awdl0"}, P::wired},
      {"classified without flags", Kind::cellular, std::nullopt, {}, P::vpnOrOverlay},
      {"known wifi, no names", Kind::awdl, P::localWiFi, {}, P::localWiFi},
      {"known wifi, awdl name", Kind::awdl, P::localWiFi, {"awdl0"}, P::awdlRadio},
      {"known proximity, blank names", Kind::awdl, P::proximityWiredLike, {" "}, P::proximityWiredLike},
      {"known wired, no names", Kind::awdl, P::wired, {}, P::awdlRadio},
      {"names carry ncm", Kind::awdl, P::awdlRadio, {"anpi2"}, P::proximityWiredLike},
      {"names carry bridge", Kind::awdl, std::nullopt, {"Bridge1"}, P::wired},
      {"names carry llw", Kind::awdl, P::awdlRadio, {"llw0"}, P::localWiFi},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(resolveRealtimeMediaPathProfile(row.kind, row.given, row.names), row.expected);
  }
}

TEST(TavrinMediaPathProfileTest, PoliciesAndRawValues) {
  for (auto p : allCases<P>()) {
    SCOPED_TRACE(std::string(rawValue(p)));
    EXPECT_EQ(usesAwdlRadioPolicy(p), p == P::awdlRadio);
    EXPECT_EQ(usesLocalBulkTransportPolicy(p), p == P::localWiFi || p == P::wired || p == P::proximityWiredLike);
    EXPECT_EQ(usesRemoteTolerance(p), p == P::vpnOrOverlay);
    EXPECT_EQ(remoteTimingToleranceScale(p), p == P::vpnOrOverlay ? 2.0 : 1.0);
    EXPECT_EQ(enumFromJson<P>(toJson(p), "profile"), p);
  }
  EXPECT_EQ(rawValue(P::proximityWiredLike), "proximityWiredLike");
  EXPECT_FALSE(fromRawValue<P>("AWDLRadio"));
  EXPECT_FALSE(fromRawValue<P>(""));
}

}  // namespace
