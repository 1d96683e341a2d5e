#include "platform/foundation/Json.hpp"
#include "tavrin-media/TavrinStreamSettings.hpp"

#include <gtest/gtest.h>

namespace {

using namespace tavrin::media;
using Pref = TavrinCodecLowPowerModePreference;
using platform::foundation::Json;
using platform::foundation::JsonDecodingError;

TEST(TavrinStreamSettingsTest, LowPowerPreferenceResolution) {
  EXPECT_EQ(resolvedForBatteryPolicySupport(Pref::onlyOnBattery, false), Pref::automatic);
  EXPECT_EQ(resolvedForBatteryPolicySupport(Pref::onlyOnBattery, true), Pref::onlyOnBattery);
  EXPECT_EQ(resolvedForBatteryPolicySupport(Pref::on, false), Pref::on);
  EXPECT_EQ(resolvedForBatteryPolicySupport(Pref::automatic, false), Pref::automatic);

  struct Row {
    Pref pref;
    bool systemLowPower;
    std::optional<bool> onBattery;
    bool expected;
  };
  const Row rows[] = {
      {Pref::automatic, true, std::nullopt, true}, {Pref::automatic, false, true, false},
      {Pref::on, false, false, true},              {Pref::onlyOnBattery, true, std::nullopt, false},
      {Pref::onlyOnBattery, false, true, true},    {Pref::onlyOnBattery, true, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(rawValue(row.pref)) + (row.systemLowPower ? " lpm" : ""));
    EXPECT_EQ(resolvesToLowPowerMode(row.pref, row.systemLowPower, row.onBattery), row.expected);
  }
  EXPECT_EQ(availableLowPowerModeOptions(false), (std::vector{Pref::automatic, Pref::on}));
  EXPECT_EQ(availableLowPowerModeOptions(true), (std::vector{Pref::automatic, Pref::on, Pref::onlyOnBattery}));
  EXPECT_EQ(rawValue(Pref::automatic), "auto");
  EXPECT_EQ(displayName(Pref::on), "Always");
  EXPECT_FALSE(fromRawValue<Pref>("Auto"));
  EXPECT_FALSE(fromRawValue<Pref>("AUTO"));
}

TEST(TavrinStreamSettingsTest, TablesOfTheVocabulary) {
  EXPECT_EQ(captureQueueDepth(TavrinHostBufferDepth::minimal), std::nullopt);
  EXPECT_EQ(captureQueueDepth(TavrinHostBufferDepth::standard), std::nullopt);
  EXPECT_EQ(captureQueueDepth(TavrinHostBufferDepth::high), 8);
  EXPECT_EQ(captureQueueDepth(TavrinHostBufferDepth::maximum), 8);
  EXPECT_EQ(displayName(TavrinHostBufferDepth::maximum), "Maximum Buffer");
  EXPECT_EQ(detailDescription(TavrinHostBufferDepth::standard), "Tavrin's default buffer depth for the selected latency mode.");

  EXPECT_EQ(contentAspectRatio(TavrinDisplaySizePreset::medium), 1.6);
  EXPECT_EQ(contentAspectRatio(TavrinDisplaySizePreset::standard), 4.0 / 3.0);
  EXPECT_EQ(contentAspectRatio(TavrinDisplaySizePreset::large), 16.0 / 9.0);
  EXPECT_EQ(pixelResolution(TavrinDisplaySizePreset::large), (tavrin::Size{5120, 2880}));
  EXPECT_EQ(logicalResolution(TavrinDisplaySizePreset::standard), (tavrin::Size{1376, 1032}));
  EXPECT_EQ(subtitle(TavrinDisplaySizePreset::medium), "Best for Apple Vision Pro and Mac");
  EXPECT_EQ(footerDescription(TavrinDisplaySizePreset::large), "Scale app streams for a Studio Display-sized display.");
  EXPECT_EQ(displaySizePresetDefaultsKey, "streamSizePreset");

  for (auto s : allCases<TavrinDisplayP3CoverageStatus>())
    EXPECT_EQ(requiresCanonicalCoverageWarning(s),
              s == TavrinDisplayP3CoverageStatus::sRGBFallback || s == TavrinDisplayP3CoverageStatus::unresolved);
  EXPECT_EQ(displayName(TavrinDisplayP3CoverageStatus::wideGamutEquivalent), "Wide Gamut Equivalent");
  EXPECT_EQ(displayName(TavrinDesktopStreamMode::secondary), "Secondary Display");

  EXPECT_EQ(TavrinInteractionCadence::frameInterval120Nanoseconds, 8'333'333);
  EXPECT_EQ(TavrinInteractionCadence::frameInterval120Duration.count(), 8'333'333);
  EXPECT_EQ(TavrinInteractionCadence::frameInterval120Seconds, 0.008333333333333333);
  EXPECT_EQ(TavrinInteractionCadence::targetFPS120, 120);
}

TEST(TavrinStreamSettingsTest, JsonIsTheRawTextAndUnknownTextsFail) {
  EXPECT_EQ(toJson(TavrinEncoderRateControlStrategy::averageBitRateDataRateLimits), Json("averageBitRateDataRateLimits"));
  EXPECT_EQ(enumFromJson<TavrinHostBufferingPolicy>(Json("freshestFrame"), "p"), TavrinHostBufferingPolicy::freshestFrame);
  EXPECT_EQ(enumFromJson<TavrinAdaptiveStreamPriority>(Json("balanced"), "p"), TavrinAdaptiveStreamPriority::balanced);
  EXPECT_THROW((void)enumFromJson<TavrinHostBufferDepth>(Json("Minimal"), "d"), JsonDecodingError);
  EXPECT_THROW((void)enumFromJson<TavrinDesktopStreamMode>(Json(nullptr), "d"), JsonDecodingError);
}

}  // namespace
