// Desktop audio resolution, the heartbeat timeout switch and the stream
// statistics' derived values.
#include <gtest/gtest.h>

#include "TavrinKit/model/TavrinDesktopStreamAudio.hpp"
#include "TavrinKit/model/TavrinStreamStatistics.hpp"
#include "platform/foundation/NumberFormatting.hpp"

namespace {

using namespace tavrin::kit;
namespace heartbeat = tavrin::kit::TavrinBackgroundHeartbeatConfiguration;
using tavrin::media::TavrinAudioConfiguration;
using tavrin::media::TavrinDesktopStreamMode;

TEST(TavrinStreamModelRulesTest, HeartbeatTimeout) {
  EXPECT_EQ(heartbeat::durationSeconds({}), 300);
  struct Row {
    const char* value;
    double expected;
  };
  const Row rows[] = {{"", 300},     {" 45 \n", 45}, {"0", 1},      {"-10", 1},   {"0.5", 1},     {"1.5", 1.5},
                      {"7200", 3600}, {"1e2", 100},   {"inf", 300},  {"nan", 300}, {"12s", 300},   {"0x10", 300},
                      {"\t", 300},    {"2.5", 2.5},   {"1e999", 300}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value);
    EXPECT_EQ(heartbeat::durationSeconds({{std::string(heartbeat::environmentKey), row.value}}), row.expected);
  }
}

TEST(TavrinStreamModelRulesTest, SecondaryDisplaysCarryNoAudio) {
  TavrinAudioConfiguration audio(true, tavrin::media::TavrinAudioChannelLayout::stereo,
                                 tavrin::media::TavrinAudioQuality::high, 128'000, false);
  auto secondary = resolvedForDesktopStreamMode(audio, TavrinDesktopStreamMode::secondary);
  EXPECT_FALSE(secondary.enabled);
  EXPECT_EQ(secondary.compressedBitrateBps, audio.compressedBitrateBps);
  secondary.enabled = true;
  EXPECT_EQ(secondary, audio);
  EXPECT_EQ(resolvedForDesktopStreamMode(audio, TavrinDesktopStreamMode::unified), audio);
}

TEST(TavrinStreamModelRulesTest, StatisticsDropRateAndLatencyText) {
  TavrinStreamStatistics s;
  EXPECT_EQ(s.dropRate(), 0);
  s.processedFrames = 90;
  s.droppedFrames = 10;
  EXPECT_DOUBLE_EQ(s.dropRate(), 0.1);
  s.averageLatencyMs = 12.345;
  platform::foundation::setCurrentLocaleIdentifier("en_US");
  EXPECT_EQ(s.formattedLatency(), "12.3 ms");
  platform::foundation::setCurrentLocaleIdentifier("de_DE");
  EXPECT_EQ(s.formattedLatency(), "12,3 ms");
  s.averageLatencyMs = 0;
  EXPECT_EQ(s.formattedLatency(), "0,0 ms");
  platform::foundation::setCurrentLocaleIdentifier(std::nullopt);
}

}  // namespace
