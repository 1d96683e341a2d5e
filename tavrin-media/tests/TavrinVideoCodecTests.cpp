#include "platform/foundation/Json.hpp"
#include "tavrin-media/TavrinVideoCodec.hpp"

#include <gtest/gtest.h>

namespace {

using namespace tavrin::media;
using platform::foundation::Json;
using platform::foundation::JsonDecodingError;
using Scope = TavrinVideoCodecStreamScope;
using P = TavrinMediaPathProfile;

TEST(TavrinVideoCodecTest, FourCharacterRawValuesComparedExactly) {
  EXPECT_EQ(fromRawValue<TavrinVideoCodec>("ap4h"), TavrinVideoCodec::proRes4444);
  for (const char* text : {"AP4H", "hevc", "pyrowave", ""}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(fromRawValue<TavrinVideoCodec>(text));
  }
  EXPECT_EQ(toJson(TavrinVideoCodec::pyrowave), Json("pyrw"));
  EXPECT_EQ(enumFromJson<TavrinVideoCodec>(Json("pyrw"), "codec"), TavrinVideoCodec::pyrowave);
  try {
    (void)enumFromJson<TavrinVideoCodec>(Json("pyrowave"), "codec");
    ADD_FAILURE();
  } catch (const JsonDecodingError& e) {
    EXPECT_EQ(e.description(), "Cannot initialize TavrinVideoCodec from invalid String value pyrowave");
  }
  EXPECT_EQ(allCases<TavrinVideoCodec>(),
            (std::vector{TavrinVideoCodec::hevc, TavrinVideoCodec::h264, TavrinVideoCodec::proRes4444,
                         TavrinVideoCodec::pyrowave}));
  EXPECT_EQ(displayName(TavrinVideoCodec::hevc), "HEVC (H.265)");
  EXPECT_EQ(displayName(TavrinVideoCodec::proRes4444), "ProRes 4444");
}

TEST(TavrinVideoCodecTest, ProfileTable) {
  struct Row {
    TavrinVideoCodec codec;
    TavrinVideoCodecRuntimeKind runtime;
    std::set<Scope> scopes;
    bool dependent, adaptive, catchUp, pacing, fec, parameterSets, standardDepth;
  };
  const std::set<Scope> all{Scope::desktopFullFrame, Scope::mosaicMediaUnit, Scope::window, Scope::appAtlas, Scope::custom};
  const std::set<Scope> plain{Scope::desktopFullFrame, Scope::window, Scope::custom};
  const Row rows[] = {
      {TavrinVideoCodec::hevc, TavrinVideoCodecRuntimeKind::videoToolbox, all, true, true, true, true, true, true, false},
      {TavrinVideoCodec::h264, TavrinVideoCodecRuntimeKind::videoToolbox, plain, true, true, true, true, true, true, false},
      {TavrinVideoCodec::proRes4444, TavrinVideoCodecRuntimeKind::videoToolbox, plain, true, false, false, true, true, true, false},
      {TavrinVideoCodec::pyrowave, TavrinVideoCodecRuntimeKind::pyrowave, {Scope::desktopFullFrame}, false, false, false, false,
       false, false, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(rawValue(row.codec)));
    auto p = profileOf(row.codec);
    EXPECT_EQ(p.codec(), row.codec);
    EXPECT_EQ(p.runtimeKind(), row.runtime);
    EXPECT_EQ(p.supportedScopes(), row.scopes);
    for (auto scope : allCases<Scope>()) EXPECT_EQ(p.supports(scope), row.scopes.contains(scope));
    EXPECT_EQ(p.encodedFramesDependOnPreviousFrames(), row.dependent);
    EXPECT_EQ(p.supportsAdaptiveQuality(), row.adaptive);
    EXPECT_EQ(p.supportsEncoderCatchUpQuality(), row.catchUp);
    EXPECT_EQ(p.supportsBitratePacing(), row.pacing);
    EXPECT_EQ(p.supportsForwardErrorCorrection(), row.fec);
    EXPECT_EQ(p.emitsParameterSets(), row.parameterSets);
    EXPECT_EQ(p.requiresStandardColorDepth(), row.standardDepth);
    EXPECT_EQ(usesVideoToolbox(row.codec), row.runtime == TavrinVideoCodecRuntimeKind::videoToolbox);
    EXPECT_EQ(encodesIndependentFrames(row.codec), !row.dependent);
    EXPECT_EQ(requiresStandardColorDepth(row.codec), row.standardDepth);
    EXPECT_EQ(p, profileOf(row.codec));
    for (auto other : allCases<TavrinVideoCodec>()) {
      if (other != row.codec) {
        EXPECT_FALSE(p == profileOf(other));
      }
    }
  }
}

TEST(TavrinVideoCodecTest, PathProfileSupport) {
  auto pyrowave = profileOf(TavrinVideoCodec::pyrowave);
  auto hevc = profileOf(TavrinVideoCodec::hevc);
  for (auto path : allCases<P>()) {
    SCOPED_TRACE(std::string(rawValue(path)));
    EXPECT_EQ(pyrowave.supports(std::optional(path)), path == P::wired || path == P::proximityWiredLike);
    EXPECT_TRUE(hevc.supports(std::optional(path)));
  }
  EXPECT_FALSE(pyrowave.supports(std::optional<P>()));
  EXPECT_TRUE(hevc.supports(std::optional<P>()));
  EXPECT_FALSE(hevc.allowedMediaPathProfiles().has_value());
}

}  // namespace
