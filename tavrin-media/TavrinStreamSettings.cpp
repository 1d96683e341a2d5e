#include "tavrin-media/TavrinStreamSettings.hpp"

#include "platform/foundation/Localization.hpp"

namespace tavrin::media {

using platform::foundation::localizedString;

std::string displayName(TavrinCodecLowPowerModePreference value) {
  switch (value) {
    case TavrinCodecLowPowerModePreference::automatic:
      return localizedString("Auto");
    case TavrinCodecLowPowerModePreference::on:
      return localizedString("Always");
    case TavrinCodecLowPowerModePreference::onlyOnBattery:
      return localizedString("On Battery");
  }
  return {};
}

std::vector<TavrinCodecLowPowerModePreference> availableLowPowerModeOptions(bool supportsBatteryPolicy) {
  if (supportsBatteryPolicy) return allCases<TavrinCodecLowPowerModePreference>();
  return {TavrinCodecLowPowerModePreference::automatic, TavrinCodecLowPowerModePreference::on};
}

TavrinCodecLowPowerModePreference resolvedForBatteryPolicySupport(TavrinCodecLowPowerModePreference value,
                                                                bool supportsBatteryPolicy) {
  if (value == TavrinCodecLowPowerModePreference::onlyOnBattery && !supportsBatteryPolicy)
    return TavrinCodecLowPowerModePreference::automatic;
  return value;
}

bool resolvesToLowPowerMode(TavrinCodecLowPowerModePreference value, bool isSystemLowPowerModeEnabled,
                            std::optional<bool> isOnBattery) {
  switch (value) {
    case TavrinCodecLowPowerModePreference::automatic:
      return isSystemLowPowerModeEnabled;
    case TavrinCodecLowPowerModePreference::on:
      return true;
    case TavrinCodecLowPowerModePreference::onlyOnBattery:
      return isOnBattery.value_or(false);
  }
  return false;
}

std::string displayName(TavrinDesktopStreamMode value) {
  return localizedString(value == TavrinDesktopStreamMode::unified ? "Unified" : "Secondary Display");
}

std::string displayName(TavrinDisplayP3CoverageStatus value) {
  switch (value) {
    case TavrinDisplayP3CoverageStatus::strictCanonical:
      return localizedString("Display P3");
    case TavrinDisplayP3CoverageStatus::wideGamutEquivalent:
      return localizedString("Wide Gamut Equivalent");
    case TavrinDisplayP3CoverageStatus::sRGBFallback:
      return localizedString("sRGB Fallback");
    case TavrinDisplayP3CoverageStatus::unresolved:
      return localizedString("Unresolved");
  }
  return {};
}

Size pixelResolution(TavrinDisplaySizePreset value) {
  switch (value) {
    case TavrinDisplaySizePreset::standard:
      return {2752, 2064};
    case TavrinDisplaySizePreset::medium:
      return {3840, 2400};
    case TavrinDisplaySizePreset::large:
      return {5120, 2880};
  }
  return {};
}

Size logicalResolution(TavrinDisplaySizePreset value) {
  switch (value) {
    case TavrinDisplaySizePreset::standard:
      return {1376, 1032};
    case TavrinDisplaySizePreset::medium:
      return {1920, 1200};
    case TavrinDisplaySizePreset::large:
      return {2560, 1440};
  }
  return {};
}

double contentAspectRatio(TavrinDisplaySizePreset value) {
  auto size = pixelResolution(value);
  return size.width / size.height;
}

std::string displayName(TavrinDisplaySizePreset value) {
  switch (value) {
    case TavrinDisplaySizePreset::standard:
      return localizedString("Standard");
    case TavrinDisplaySizePreset::medium:
      return localizedString("Medium");
    case TavrinDisplaySizePreset::large:
      return localizedString("Large");
  }
  return {};
}

std::string subtitle(TavrinDisplaySizePreset value) {
  switch (value) {
    case TavrinDisplaySizePreset::standard:
      return localizedString("Best for Mac");
    case TavrinDisplaySizePreset::medium:
      return localizedString("Best for Apple Vision Pro and Mac");
    case TavrinDisplaySizePreset::large:
      return localizedString("Best for large or high-resolution displays");
  }
  return {};
}

std::string footerDescription(TavrinDisplaySizePreset value) {
  switch (value) {
    case TavrinDisplaySizePreset::standard:
      return localizedString("Scale app streams for a Mac-sized display.");
    case TavrinDisplaySizePreset::medium:
      return localizedString("Scale app streams for a MacBook-sized display.");
    case TavrinDisplaySizePreset::large:
      return localizedString("Scale app streams for a Studio Display-sized display.");
  }
  return {};
}

std::string displayName(TavrinHostBufferDepth value) {
  switch (value) {
    case TavrinHostBufferDepth::minimal:
      return localizedString("Minimal Buffer");
    case TavrinHostBufferDepth::standard:
      return localizedString("Standard Buffer");
    case TavrinHostBufferDepth::high:
      return localizedString("High Buffer");
    case TavrinHostBufferDepth::maximum:
      return localizedString("Maximum Buffer");
  }
  return {};
}

std::string detailDescription(TavrinHostBufferDepth value) {
  switch (value) {
    case TavrinHostBufferDepth::minimal:
      return localizedString("Lowest added buffering. Best for latency, least tolerant of ProMotion encode jitter.");
    case TavrinHostBufferDepth::standard:
      return localizedString("Tavrin's default buffer depth for the selected latency mode.");
    case TavrinHostBufferDepth::high:
      return localizedString("Adds a deeper capture and encoder cushion for higher refresh rates.");
    case TavrinHostBufferDepth::maximum:
      return localizedString("Uses the largest bounded buffer cushion for custom high-refresh streams.");
  }
  return {};
}

}  // namespace tavrin::media
