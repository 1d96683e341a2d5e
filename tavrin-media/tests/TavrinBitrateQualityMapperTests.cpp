#include "tavrin-media/TavrinBitrateQualityMapper.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {

using tavrin::media::TavrinBitrateQualityMapper;
using M = TavrinBitrateQualityMapper;

TEST(TavrinBitrateQualityMapperTest, TargetBitrateIsTheLowestThatReachesTheQuality) {
  struct Row {
    const char* name;
    float quality;
    std::int64_t width, height, fps, maximum;
    std::optional<std::int64_t> expected;
  };
  const Row rows[] = {
      {"0.12 bits per pixel", 0.5f, 1920, 1080, 60, 100'000'000, 14'929'920},
      {"frame rate counts as 60", 0.5f, 1920, 1080, 120, 100'000'000, 14'929'920},
      {"maximum too low", 0.5f, 1920, 1080, 60, 10'000'000, std::nullopt},
      {"floor reached by any bitrate", 0.06f, 1920, 1080, 60, 100'000'000, 1},
      {"negative target", -3.0f, 1920, 1080, 60, 100'000'000, 1},
      {"zero width", 0.5f, 0, 1080, 60, 100'000'000, std::nullopt},
      {"zero height", 0.5f, 1920, 0, 60, 100'000'000, std::nullopt},
      {"zero frame rate", 0.5f, 1920, 1080, 0, 100'000'000, std::nullopt},
      {"zero maximum", 0.5f, 1920, 1080, 60, 0, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(M::targetBitrateBps(row.quality, row.width, row.height, row.fps, row.maximum), row.expected);
  }
}

TEST(TavrinBitrateQualityMapperTest, TargetAboveTheCeilingClampsAndNaNCountsAsTheTop) {
  auto top = M::targetBitrateBps(0.94f, 1920, 1080, 60, 1'000'000'000);
  ASSERT_TRUE(top.has_value());
  EXPECT_EQ(M::targetBitrateBps(2.0f, 1920, 1080, 60, 1'000'000'000), top);
  EXPECT_EQ(M::targetBitrateBps(std::numeric_limits<float>::quiet_NaN(), 1920, 1080, 60, 1'000'000'000), top);
  EXPECT_GE(M::frameQuality(*top, 1920, 1080, 60), 0.94f);
  EXPECT_LT(M::frameQuality(*top - 1, 1920, 1080, 60), 0.94f);
  // The search never evaluates beyond the range: the largest maximum stays total.
  EXPECT_TRUE(M::targetBitrateBps(0.5f, 1, 1, 1, std::numeric_limits<std::int64_t>::max()).has_value());
}

TEST(TavrinBitrateQualityMapperTest, DerivedQualitiesAreExactInSinglePrecision) {
  struct Row {
    const char* name;
    std::int64_t bitrate, width, height, fps;
    float frame, keyframe;
  };
  const Row rows[] = {
      {"invalid bitrate", 0, 1920, 1080, 60, 0.8f, 0.8f * 0.72f},
      {"invalid size", 100'000'000, -1, 1080, 60, 0.8f, 0.8f * 0.72f},
      {"table capped, no bonus, no pressure", 100'000'000, 1920, 1080, 60, 0.8f, 0.688f},
      {"full bonus", 700'000'000, 1920, 1080, 60, 0.94f, 0.8648f},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto q = M::derivedQualities(row.bitrate, row.width, row.height, row.fps);
    EXPECT_EQ(q.frameQuality, row.frame);
    EXPECT_EQ(q.keyframeQuality, row.keyframe);
  }
  // Full pressure (0.03 bits per pixel and below): the keyframe ratio is 0.58.
  auto low = M::derivedQualities(3'732'480, 1920, 1080, 60);
  EXPECT_EQ(low.keyframeQuality, static_cast<float>(std::max(0.58 * static_cast<double>(low.frameQuality), 0.06)));
}

TEST(TavrinBitrateQualityMapperTest, PressureTableAndBitsPerPixel) {
  EXPECT_EQ(M::compressionPressure(0.03), 1.0);
  EXPECT_EQ(M::compressionPressure(0.01), 1.0);
  EXPECT_EQ(M::compressionPressure(std::nan("")), 1.0);
  EXPECT_EQ(M::compressionPressure(0.16), 0.0);
  EXPECT_EQ(M::compressionPressure(1.0), 0.0);
  EXPECT_EQ(M::compressionPressure(0.095), std::pow(0.5, 0.85));

  EXPECT_EQ(M::qualityForBitsPerPixel(0.0), 0.08);
  EXPECT_EQ(M::qualityForBitsPerPixel(0.25), 0.8);
  EXPECT_EQ(M::qualityForBitsPerPixel(9.0), 0.8);
  EXPECT_EQ(M::qualityForBitsPerPixel(std::nan("")), 0.8);
  EXPECT_DOUBLE_EQ(M::qualityForBitsPerPixel(0.1), 0.43);

  EXPECT_EQ(M::bitsPerPixelPerFrame(14'929'920, 1920, 1080, 120), 0.06);
  EXPECT_EQ(M::bitsPerPixelPerFrame(0, 1920, 1080, 60), std::nullopt);
  EXPECT_EQ(M::bitsPerPixelPerFrame(1, 1920, 1080, -1), std::nullopt);
  EXPECT_EQ(M::frameRateScale(240, 0.2), 1.0);
  EXPECT_EQ(M::frameRateScale(0, std::nullopt), 1.0);
  EXPECT_EQ(M::qualityReferenceFrameRate(0), 1);
  EXPECT_EQ(M::qualityReferenceFrameRate(144), 60);
  EXPECT_EQ(M::normalizedTargetBitrate(0), std::nullopt);
  EXPECT_EQ(M::normalizedTargetBitrate(5), 5);
  EXPECT_EQ(M::normalizedTargetBitrate(std::nullopt), std::nullopt);
}

TEST(TavrinBitrateQualityMapperTest, FrameQualityNeverFallsAsTheBitrateGrows) {
  float previous = 0;
  for (std::int64_t bitrate = 1'000'000; bitrate <= 1'200'000'000; bitrate += 7'000'000) {
    float q = M::frameQuality(bitrate, 1920, 1080, 60);
    ASSERT_GE(q, previous) << bitrate;
    previous = q;
  }
  EXPECT_EQ(previous, 0.94f);
}

}  // namespace
