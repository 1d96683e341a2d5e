// The desktop media plan resolver as one table per side: inputs, then the
// plan's codec, family and reason and every rejection with its text.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "tavrin-wire/desktop/TavrinDesktopMediaPlanResolver.hpp"

namespace tavrin::wire {
namespace {

using media::TavrinMediaPathProfile;
using media::TavrinVideoCodec;
using Path = TavrinMediaPathProfile;
using Codec = TavrinVideoCodec;

const TavrinMediaPacketFamily kFull = TavrinMediaPacketFamily::fixedHeaderFullFrame();
const TavrinMediaPacketFamily kMosaic = TavrinMediaPacketFamily::mosaicMediaUnit();

TavrinRuntimeCapabilities negotiated(std::set<Codec> codecs, std::set<TavrinMediaPacketFamily> families,
                                     bool pyrowaveFeature = false) {
  std::set<TavrinControlFeature> features{TavrinControlFeature::streamLifecycle()};
  if (pyrowaveFeature) features.insert(TavrinControlFeature::pyrowaveVideoCodec());
  return TavrinRuntimeCapabilities({}, features, std::move(families), {}, std::move(codecs), {}, {});
}

TavrinVideoCodecCandidate disabled(Codec codec, std::string why) {
  return {.codec = codec, .isEnabled = false, .disabledReason = std::move(why)};
}

using Rejections = std::vector<TavrinVideoCodecCandidateRejection>;

struct ClientRow {
  const char* name;
  bool mosaicEnabled;
  std::vector<TavrinVideoCodecCandidate> preferred;
  std::optional<TavrinRuntimeCapabilities> caps;
  std::optional<Path> path;
  Codec fallback;
  Codec codec;
  TavrinMediaPacketFamily family;
  std::string reason;
  Rejections rejections;
};

TEST(TavrinDesktopMediaPlanResolverTest, ClientPlans) {
  const auto all = negotiated({Codec::hevc, Codec::h264, Codec::proRes4444, Codec::pyrowave}, {kFull, kMosaic}, true);
  const auto fullOnly = negotiated({Codec::hevc, Codec::h264, Codec::pyrowave}, {kFull}, true);
  const std::vector<ClientRow> rows{
      {"no preferences, no capabilities: hevc in the wanted family", true, {}, std::nullopt, Path::wired, Codec::h264,
       Codec::hevc, kMosaic, "fallback", {}},
      {"no preferences, no capabilities, full frame wanted", false, {}, std::nullopt, std::nullopt, Codec::proRes4444,
       Codec::hevc, kFull, "fallback", {}},
      {"no preferences: the fallback codec when it passes", false, {}, all, Path::wired, Codec::h264, Codec::h264, kFull,
       "fallback", {}},
      {"disabled h264 is not the fallback either", false, {disabled(Codec::h264, "user-turned-off")},
       negotiated({Codec::hevc}, {kFull}), Path::localWiFi, Codec::h264, Codec::hevc, kFull, "user-turned-off",
       {{Codec::h264, "user-turned-off"}}},
      {"unavailable with its own text", false, {{.codec = Codec::proRes4444, .isAvailable = false, .unavailableReason = "no-encoder"}, {Codec::hevc}},
       all, Path::wired, Codec::hevc, Codec::hevc, kFull, "eligible", {{Codec::proRes4444, "no-encoder"}}},
      {"default texts", false, {{.codec = Codec::h264, .isEnabled = false}, {.codec = Codec::hevc, .isAvailable = false}},
       std::nullopt, Path::wired, Codec::hevc, Codec::hevc, kFull, "preference-disabled",
       {{Codec::h264, "preference-disabled"}, {Codec::hevc, "codec-unavailable"}}},
      {"missing capabilities", false, {{Codec::h264}}, std::nullopt, Path::wired, Codec::hevc, Codec::hevc, kFull,
       "missing-negotiated-capabilities", {{Codec::h264, "missing-negotiated-capabilities"}}},
      {"mosaic wanted: h264 lacks the scope and takes full frame", true, {{Codec::h264}}, all, Path::wired, Codec::hevc,
       Codec::h264, kFull, "eligible", {}},
      {"mosaic wanted: hevc takes mosaic", true, {{Codec::hevc}}, all, Path::wired, Codec::hevc, Codec::hevc, kMosaic,
       "eligible", {}},
      {"mosaic wanted, only full frame negotiated: hevc drops to it", true, {{Codec::hevc}}, fullOnly, Path::wired,
       Codec::hevc, Codec::hevc, kFull, "eligible", {}},
      {"no family negotiated rejects everything", true, {{Codec::hevc}, {Codec::h264}},
       negotiated({Codec::hevc, Codec::h264}, {}), Path::wired, Codec::h264, Codec::hevc, kFull,
       "media-family-not-negotiated",
       {{Codec::hevc, "media-family-not-negotiated"}, {Codec::h264, "media-family-not-negotiated"}}},
      {"only mosaic negotiated, h264 wants full frame", false, {{Codec::h264}}, negotiated({Codec::h264}, {kMosaic}),
       Path::wired, Codec::hevc, Codec::hevc, kFull, "media-family-not-negotiated",
       {{Codec::h264, "media-family-not-negotiated"}}},
      {"pyrowave on wi-fi", false, {{Codec::pyrowave}}, all, Path::localWiFi, Codec::hevc, Codec::hevc, kFull,
       "path-not-supported", {{Codec::pyrowave, "path-not-supported"}}},
      {"pyrowave without a path", false, {{Codec::pyrowave}}, all, std::nullopt, Codec::hevc, Codec::hevc, kFull,
       "path-not-supported", {{Codec::pyrowave, "path-not-supported"}}},
      {"pyrowave wired", false, {{Codec::pyrowave}, {Codec::hevc}}, fullOnly, Path::wired, Codec::hevc, Codec::pyrowave,
       kFull, "eligible", {}},
      {"pyrowave proximity, mosaic wanted: full frame", true, {{Codec::pyrowave}}, all, Path::proximityWiredLike,
       Codec::hevc, Codec::pyrowave, kFull, "eligible", {}},
      {"pyrowave without its feature", false, {{Codec::pyrowave}, {Codec::h264}},
       negotiated({Codec::pyrowave, Codec::h264}, {kFull}), Path::wired, Codec::hevc, Codec::h264, kFull, "eligible",
       {{Codec::pyrowave, "feature-not-negotiated"}}},
      {"codec not negotiated", false, {{Codec::proRes4444}, {Codec::h264}}, fullOnly, Path::wired, Codec::hevc,
       Codec::h264, kFull, "eligible", {{Codec::proRes4444, "codec-not-negotiated"}}},
      {"the first candidate that passes ends the search", false, {{Codec::h264}, {Codec::pyrowave}}, all, Path::wired,
       Codec::hevc, Codec::h264, kFull, "eligible", {}},
      {"fallback not negotiated gives hevc", false, {{Codec::pyrowave}}, fullOnly, Path::localWiFi, Codec::proRes4444,
       Codec::hevc, kFull, "path-not-supported", {{Codec::pyrowave, "path-not-supported"}}},
      {"fallback pyrowave needs its path", false, {}, all, Path::localWiFi, Codec::pyrowave, Codec::hevc, kFull,
       "fallback", {}},
      {"fallback pyrowave on a wired path", false, {}, all, Path::wired, Codec::pyrowave, Codec::pyrowave, kFull,
       "fallback", {}},
      {"fallback proRes takes mosaic down to full frame", true, {}, all, Path::wired, Codec::proRes4444,
       Codec::proRes4444, kFull, "fallback", {}},
      {"hevc fallback without the families it wants still gets full frame", true, {{Codec::h264}},
       negotiated({Codec::h264}, {}), Path::wired, Codec::h264, Codec::hevc, kFull, "media-family-not-negotiated",
       {{Codec::h264, "media-family-not-negotiated"}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto selection = TavrinDesktopMediaPlanResolver::resolveClientPlan(row.mosaicEnabled, row.preferred,
                                                                              row.caps, row.path, row.fallback);
    EXPECT_EQ(selection.plan.codec(), row.codec);
    EXPECT_EQ(selection.plan.codecProfile(), media::TavrinVideoCodecProfile::profile(row.codec));
    EXPECT_EQ(selection.plan.mediaPacketFamily(), row.family);
    EXPECT_EQ(selection.plan.selectionReason(), row.reason);
    EXPECT_EQ(selection.rejectedCandidates, row.rejections);
    EXPECT_EQ(selection.firstRejectionReason(),
              row.rejections.empty() ? std::nullopt : std::optional(row.rejections.front().reason));
  }
}

struct HostRow {
  const char* name;
  std::optional<Codec> requested;
  TavrinMediaPacketFamily family;
  Path path;
  std::set<Codec> available;
  Codec codec;
  TavrinMediaPacketFamily planFamily;
  std::string reason;
  Rejections rejections;
};

TEST(TavrinDesktopMediaPlanResolverTest, HostPlans) {
  const std::set<Codec> every{Codec::hevc, Codec::h264, Codec::proRes4444, Codec::pyrowave};
  const std::vector<HostRow> rows{
      {"proRes asked with mosaic gets full frame", Codec::proRes4444, kMosaic, Path::wired, every, Codec::proRes4444,
       kFull, "requested", {}},
      {"nothing asked: hevc, still requested", std::nullopt, kMosaic, Path::localWiFi, every, Codec::hevc, kMosaic,
       "requested", {}},
      {"an unknown family is full frame", Codec::hevc, TavrinMediaPacketFamily("future-family"), Path::wired, every,
       Codec::hevc, kFull, "requested", {}},
      {"pyrowave on wi-fi", Codec::pyrowave, kFull, Path::localWiFi, every, Codec::hevc, kFull, "path-not-supported",
       {{Codec::pyrowave, "path-not-supported"}}},
      {"pyrowave wired", Codec::pyrowave, kMosaic, Path::wired, every, Codec::pyrowave, kFull, "requested", {}},
      {"cannot encode now", Codec::h264, kMosaic, Path::wired, {Codec::hevc}, Codec::hevc, kMosaic, "codec-unavailable",
       {{Codec::h264, "codec-unavailable"}}},
      {"path checked before availability", Codec::pyrowave, kFull, Path::vpnOrOverlay, {}, Codec::hevc, kFull,
       "path-not-supported", {{Codec::pyrowave, "path-not-supported"}}},
      {"hevc itself unavailable still falls back to hevc", Codec::hevc, kFull, Path::wired, {}, Codec::hevc, kFull,
       "codec-unavailable", {{Codec::hevc, "codec-unavailable"}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::map<Codec, int> asked;
    const auto selection = TavrinDesktopMediaPlanResolver::resolveHostPlan(
        row.requested, row.family, row.path, [&](Codec codec) {
          ++asked[codec];
          return row.available.contains(codec);
        });
    EXPECT_EQ(selection.plan.codec(), row.codec);
    EXPECT_EQ(selection.plan.mediaPacketFamily(), row.planFamily);
    EXPECT_EQ(selection.plan.selectionReason(), row.reason);
    EXPECT_EQ(selection.rejectedCandidates, row.rejections);
    for (const auto& [codec, count] : asked) EXPECT_LE(count, 2);
  }
}

TEST(TavrinDesktopMediaPlanResolverTest, PyrowaveForcesItsEncoderSettingsAndApplyWritesOnlyThem) {
  const auto caps = negotiated({Codec::pyrowave}, {kFull}, true);
  const auto pyrowave =
      TavrinDesktopMediaPlanResolver::resolveClientPlan(false, {{Codec::pyrowave}}, caps, Path::wired).plan;
  EXPECT_EQ(pyrowave.colorDepthOverride(), media::TavrinStreamColorDepth::standard);
  EXPECT_EQ(pyrowave.allowRuntimeQualityAdjustment(), false);
  EXPECT_EQ(pyrowave.allowEncoderCatchUpQualityAdjustment(), false);
  EXPECT_EQ(pyrowave.upscalingMode(), media::TavrinUpscalingMode::off);
  EXPECT_TRUE(pyrowave.clearsBitrateAdaptationCeiling());

  StartDesktopStreamMessage request{.displayWidth = 1920, .displayHeight = 1080, .targetFrameRate = 60};
  request.colorDepth = media::TavrinStreamColorDepth::ultra;
  request.allowRuntimeQualityAdjustment = true;
  request.allowEncoderCatchUpQualityAdjustment = true;
  request.upscalingMode = media::TavrinUpscalingMode::spatial;
  request.bitrateAdaptationCeiling = 80'000'000;
  request.mediaPacketFamily = kMosaic;
  request.bitrate = 50'000'000;
  const auto original = request;

  for (auto codec : {Codec::hevc, Codec::h264, Codec::proRes4444}) {
    SCOPED_TRACE(std::string(rawValue(codec)));
    const auto plan = TavrinDesktopMediaPlanResolver::resolveHostPlan(codec, kFull, Path::wired,
                                                                      [](Codec) { return true; }).plan;
    EXPECT_FALSE(plan.colorDepthOverride() || plan.allowRuntimeQualityAdjustment() ||
                 plan.allowEncoderCatchUpQualityAdjustment() || plan.upscalingMode());
    EXPECT_FALSE(plan.clearsBitrateAdaptationCeiling());
    auto written = original;
    plan.apply(written);
    auto expected = original;
    expected.codec = codec;
    expected.mediaPacketFamily = kFull;
    EXPECT_EQ(written, expected);
  }

  auto written = original;
  pyrowave.apply(written);
  auto expected = original;
  expected.codec = Codec::pyrowave;
  expected.mediaPacketFamily = kFull;
  expected.colorDepth = media::TavrinStreamColorDepth::standard;
  expected.allowRuntimeQualityAdjustment = false;
  expected.allowEncoderCatchUpQualityAdjustment = false;
  expected.upscalingMode = media::TavrinUpscalingMode::off;
  expected.bitrateAdaptationCeiling.reset();
  EXPECT_EQ(written, expected);
}

}  // namespace
}  // namespace tavrin::wire
