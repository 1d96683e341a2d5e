#include "platform/foundation/Json.hpp"
#include "tavrin-media/TavrinAudioConfiguration.hpp"

#include <gtest/gtest.h>

namespace {

using namespace tavrin::media;
using Layout = TavrinAudioChannelLayout;
using Quality = TavrinAudioQuality;
using platform::foundation::Json;
using platform::foundation::JsonDecodingError;
using Bps = std::optional<std::int64_t>;

TEST(TavrinAudioConfigurationTest, NormalisesBitratesIntoTheLayoutRange) {
  struct Row {
    const char* name;
    Layout layout;
    Quality quality;
    Bps bitrate, ceiling;
    bool adaptive;
    Bps expectedBitrate, expectedCeiling;
    bool expectedAdaptive;
  };
  const Row rows[] = {
      {"clamped both ways", Layout::mono, Quality::high, 10'000, 20'000'000, false, 40'000, 10'000'000, false},
      {"ceiling raised to the bitrate", Layout::stereo, Quality::low, 500'000, 100'000, true, 500'000, 500'000, true},
      {"both to the minimum", Layout::stereo, Quality::low, 30'000, 50'000, false, 64'000, 64'000, false},
      {"ceiling alone", Layout::surround51, Quality::high, std::nullopt, 100'000, false, std::nullopt, 160'000, false},
      {"lossless drops everything", Layout::stereo, Quality::lossless, 256'000, 512'000, true, std::nullopt, std::nullopt, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TavrinAudioConfiguration c(true, row.layout, row.quality, row.bitrate, row.ceiling, row.adaptive);
    EXPECT_EQ(c.compressedBitrateBps, row.expectedBitrate);
    EXPECT_EQ(c.compressedBitrateCeilingBps, row.expectedCeiling);
    EXPECT_EQ(c.adaptiveCompressionEnabled, row.expectedAdaptive);
    // Decoding applies the same rule.
    Json j = {{"enabled", true}, {"channelLayout", std::string(rawValue(row.layout))},
              {"quality", std::string(rawValue(row.quality))}, {"adaptiveCompressionEnabled", row.adaptive}};
    if (row.bitrate) j["compressedBitrateBps"] = *row.bitrate;
    if (row.ceiling) j["compressedBitrateCeilingBps"] = *row.ceiling;
    EXPECT_EQ(TavrinAudioConfiguration::fromJson(j), c);
  }
  TavrinAudioConfiguration fiveArgs(false, Layout::mono, Quality::lossless, 50'000, true);
  EXPECT_EQ(fiveArgs.compressedBitrateBps, std::nullopt);
  EXPECT_FALSE(fiveArgs.adaptiveCompressionEnabled);
  TavrinAudioConfiguration assigned;
  assigned.compressedBitrateBps = 1;  // direct assignment does not re-normalise
  EXPECT_EQ(assigned.compressedBitrateBps, 1);
}

TEST(TavrinAudioConfigurationTest, JsonLeavesOutAbsentAndFalseFields) {
  const auto& d = TavrinAudioConfiguration::defaultConfiguration();
  EXPECT_EQ(platform::foundation::encodeJson(d.toJson()), R"({"enabled":true,"channelLayout":"stereo","quality":"high"})");
  TavrinAudioConfiguration full(true, Layout::surround51, Quality::low, 200'000, 300'000, true);
  EXPECT_EQ(platform::foundation::encodeJson(full.toJson()),
            R"({"enabled":true,"channelLayout":"surround51","quality":"low","compressedBitrateBps":200000,)"
            R"("compressedBitrateCeilingBps":300000,"adaptiveCompressionEnabled":true})");
  auto decoded = TavrinAudioConfiguration::fromJson(
      Json::parse(R"({"enabled":true,"channelLayout":"mono","quality":"low","compressedBitrateBps":1,"adaptiveCompressionEnabled":null})"));
  EXPECT_EQ(decoded.compressedBitrateBps, 40'000);
  EXPECT_EQ(decoded.compressedBitrateCeilingBps, std::nullopt);
  EXPECT_FALSE(decoded.adaptiveCompressionEnabled);

  const char* bad[] = {
      R"({"channelLayout":"mono","quality":"low"})",
      R"({"enabled":"yes","channelLayout":"mono","quality":"low"})",
      R"({"enabled":true,"channelLayout":"Mono","quality":"low"})",
      R"({"enabled":true,"channelLayout":"mono","quality":"High"})",
      R"({"enabled":true,"channelLayout":"mono"})",
      R"({"enabled":true,"channelLayout":"mono","quality":"low","compressedBitrateBps":"64000"})",
  };
  for (auto text : bad) {
    SCOPED_TRACE(text);
    EXPECT_THROW((void)TavrinAudioConfiguration::fromJson(Json::parse(text)), JsonDecodingError);
  }
}

TEST(TavrinAudioConfigurationTest, LayoutQualityAndCodecTables) {
  EXPECT_EQ(channelCount(Layout::surround51), 6);
  EXPECT_EQ(displayName(Layout::surround51), "Surround (5.1)");
  EXPECT_EQ(displayName(Quality::lossless), "Lossless");
  EXPECT_EQ(defaultCompressedBitrateBps(Quality::low, Layout::stereo), 96'000);
  EXPECT_EQ(defaultCompressedBitrateBps(Quality::high, Layout::surround51), 448'000);
  for (auto layout : allCases<Layout>()) EXPECT_EQ(defaultCompressedBitrateBps(Quality::lossless, layout), std::nullopt);
  EXPECT_FALSE(audioCodecFromRawValue(0));
  EXPECT_FALSE(audioCodecFromRawValue(3));
  EXPECT_EQ(audioCodecFromRawValue(2), TavrinAudioCodec::pcm16LE);
  EXPECT_EQ(toJson(TavrinAudioCodec::aacLC), Json(1));
  EXPECT_EQ(audioCodecFromJson(Json(1), "codec"), TavrinAudioCodec::aacLC);
  EXPECT_THROW((void)audioCodecFromJson(Json(3), "codec"), JsonDecodingError);
  EXPECT_THROW((void)audioCodecFromJson(Json(300), "codec"), JsonDecodingError);
}

}  // namespace
