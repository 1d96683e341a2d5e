// The encoder configuration's colour layers and presets, and the overrides' JSON.
#include <gtest/gtest.h>

#include "TavrinKit/model/TavrinEncoderConfiguration.hpp"
#include "platform/foundation/Json.hpp"

namespace {

using namespace tavrin::kit;
using Config = TavrinEncoderConfiguration;
using PF = tavrin::media::TavrinPixelFormat;
using CD = tavrin::media::TavrinStreamColorDepth;
using BD = tavrin::media::TavrinVideoBitDepth;
using CS = tavrin::media::TavrinColorSpace;

void expectColour(const Config& c, CD depth, BD bits, CS space, PF format) {
  EXPECT_EQ(c.colorDepth, depth);
  EXPECT_EQ(c.bitDepth, bits);
  EXPECT_EQ(c.colorSpace, space);
  EXPECT_EQ(c.pixelFormat, format);
}

TEST(TavrinEncoderConfigurationTest, ColourLayers) {
  Config ultra(Config::Codec::hevc, 60, 1800, CD::ultra, 2.0, std::nullopt, std::nullopt);
  expectColour(ultra, CD::ultra, BD::tenBit, CS::displayP3, PF::xf44);
  EXPECT_EQ(Config(Config::Codec::hevc, 60, 1800, CD::standard, CS::sRGB, 2.0, PF::ayuv16, {}, {}).bitDepth,
            BD::tenBit);
  EXPECT_EQ(Config(Config::Codec::hevc, 60, 1800, CD::ultra, CS::displayP3, 2.0, PF::bgra8, {}, {}).bitDepth,
            BD::eightBit);

  const auto& base = Config::balanced();
  expectColour(base.withInternalOverrides({}, {}, {}, BD::tenBit, CD::ultra, {}, {}), CD::pro, BD::tenBit,
               CS::displayP3, PF::p010);
  expectColour(base.withInternalOverrides({}, PF::bgra8, {}, BD::tenBit, {}, {}, {}), CD::standard, BD::eightBit,
               CS::sRGB, PF::bgra8);
  expectColour(base.withInternalOverrides({}, {}, CS::sRGB, {}, CD::ultra, {}, {}), CD::ultra, BD::tenBit, CS::sRGB,
               PF::xf44);

  auto same = Config::highQuality().withOverrides({}, {}, {}, {});
  EXPECT_EQ(same.bitrate, 130'000'000);
  expectColour(same, CD::standard, BD::eightBit, CS::sRGB, PF::nv12);
  EXPECT_EQ(same.keyFrameInterval, 3600);
  EXPECT_EQ(Config::balanced().bitrate, 100'000'000);
  EXPECT_EQ(same.frameQuality, 0.8f);
  EXPECT_EQ(same.keyframeQuality, 0.65f);
  auto changed = same.withOverrides(60, CD::pro, 3, {});
  expectColour(changed, CD::pro, BD::tenBit, CS::displayP3, PF::p010);
  EXPECT_EQ(changed.captureQueueDepth, 3);
  EXPECT_EQ(changed.bitrate, 130'000'000);

  ultra.applyUpscalingPixelFormat();
  EXPECT_EQ(ultra.pixelFormat, PF::bgr10a2);
  auto standard = Config::balanced();
  standard.applyUpscalingPixelFormat();
  EXPECT_EQ(standard.pixelFormat, PF::bgra8);
  EXPECT_EQ(Config::descriptor(PF::ayuv16).colorDepth, CD::ultra);
  const auto ultraRow = Config::descriptor(PF::ayuv16);
  EXPECT_EQ(std::count(ultraRow.capturePixelFormats.begin(), ultraRow.capturePixelFormats.end(), PF::ayuv16), 0);
  EXPECT_EQ(Config::balanced().withTargetFrameRate(30).targetFrameRate, 30);
}

TEST(TavrinEncoderConfigurationTest, OverridesJson) {
  using platform::foundation::parseJson;
  auto minimal = TavrinEncoderOverrides::fromJson(parseJson(R"({"disableResolutionCap": false})"));
  EXPECT_EQ(minimal, TavrinEncoderOverrides{});
  EXPECT_EQ(minimal.toJson().dump(), R"({"disableResolutionCap":false})");
  EXPECT_THROW((void)TavrinEncoderOverrides::fromJson(parseJson("{}")), platform::foundation::JsonDecodingError);
  EXPECT_THROW((void)TavrinEncoderOverrides::fromJson(parseJson(R"({"disableResolutionCap": null})")),
               platform::foundation::JsonDecodingError);
  EXPECT_EQ(TavrinEncoderOverrides::fromJson(parseJson(R"({"disableResolutionCap": true, "codec": null})")).codec,
            std::nullopt);
  EXPECT_THROW((void)TavrinEncoderOverrides::fromJson(parseJson(R"({"disableResolutionCap": true, "codec": "vp9"})")),
               platform::foundation::JsonDecodingError);
  EXPECT_THROW((void)TavrinEncoderOverrides::fromJson(parseJson(R"({"disableResolutionCap": true, "bitrate": "1"})")),
               platform::foundation::JsonDecodingError);

  TavrinEncoderOverrides full;
  full.codec = tavrin::media::TavrinVideoCodec::h264;
  full.colorDepth = CD::pro;
  full.bitrate = 5'000'000;
  full.latencyMode = tavrin::media::TavrinStreamLatencyMode::balanced;
  full.allowRuntimeQualityAdjustment = false;
  full.disableResolutionCap = true;
  full.upscalingMode = tavrin::media::TavrinUpscalingMode::spatial;
  full.compressionQualityCeiling = 0.5f;
  full.encoderMaxWidth = 3840;
  EXPECT_EQ(TavrinEncoderOverrides::fromJson(full.toJson()), full);
  full.compressionQualityCeiling = NAN;
  EXPECT_THROW((void)full.toJson(), platform::foundation::JsonEncodingError);
}

}  // namespace

namespace {
TEST(TavrinEncoderConfigurationTest, SingleValueMappings) {
  using Config = tavrin::kit::TavrinEncoderConfiguration;
  EXPECT_EQ(Config::bitDepthFor(tavrin::media::TavrinPixelFormat::nv12), tavrin::media::TavrinVideoBitDepth::eightBit);
  EXPECT_EQ(Config::bitDepthFor(tavrin::media::TavrinPixelFormat::xf44), tavrin::media::TavrinVideoBitDepth::tenBit);
  EXPECT_EQ(Config::pixelFormatFor(tavrin::media::TavrinVideoBitDepth::tenBit), tavrin::media::TavrinPixelFormat::p010);
  EXPECT_EQ(Config::defaultColorDepth(tavrin::media::TavrinVideoBitDepth::eightBit),
            tavrin::media::TavrinStreamColorDepth::standard);
}
}  // namespace
