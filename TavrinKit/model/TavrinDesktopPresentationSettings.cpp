#include "TavrinKit/model/TavrinDesktopPresentationSettings.hpp"

#include "platform/foundation/Localization.hpp"

namespace tavrin::kit {

using platform::foundation::localizedString;
using tavrin::media::TavrinDesktopStreamMode;
using tavrin::wire::TavrinCursorType;
using tavrin::wire::TavrinDesktopCursorLockMode;
using tavrin::wire::TavrinDesktopCursorSource;
using tavrin::wire::TavrinStreamOptionsDisplayMode;

std::string displayName(TavrinStreamOptionsDisplayMode mode) {
  constexpr const char* comment = "Stream options display mode shown in settings.";
  return mode == TavrinStreamOptionsDisplayMode::inStream ? localizedString("Command Bar", comment)
                                                          : localizedString("Lumet Menu Bar", comment);
}

std::string displayName(TavrinDesktopCursorLockMode mode) {
  switch (mode) {
    case TavrinDesktopCursorLockMode::on: return localizedString("On", "Enabled option label.");
    case TavrinDesktopCursorLockMode::secondaryOnly:
      return localizedString("Secondary Only", "Cursor lock mode for secondary displays only.");
    case TavrinDesktopCursorLockMode::off: return localizedString("Off", "Disabled option label.");
  }
  return {};
}

std::string footerDescription(TavrinDesktopCursorLockMode mode) {
  switch (mode) {
    case TavrinDesktopCursorLockMode::on:
      return localizedString(
          "Desktop streams lock the client cursor. App streams never lock the client cursor. Tavrin unlocks the "
          "client cursor if relative mouse input is unavailable.",
          "Settings footer explaining cursor lock behavior when cursor locking is enabled.");
    case TavrinDesktopCursorLockMode::secondaryOnly:
      return localizedString(
          "Secondary displays lock the client cursor. App streams never lock the client cursor. Tavrin unlocks the "
          "client cursor if relative mouse input is unavailable.",
          "Settings footer explaining cursor lock behavior for secondary-display streams.");
    case TavrinDesktopCursorLockMode::off:
      return localizedString(
          "Desktop streams leave the client cursor unlocked. App streams never lock the client cursor.",
          "Settings footer explaining cursor lock behavior when cursor locking is disabled.");
  }
  return {};
}

std::string displayName(TavrinDesktopCursorSource source) {
  switch (source) {
    case TavrinDesktopCursorSource::client:
      return localizedString("Client", "Cursor source option that uses the client device cursor.");
    case TavrinDesktopCursorSource::simulated:
      return localizedString("Simulated", "Cursor source option that draws Tavrin's software cursor.");
    case TavrinDesktopCursorSource::host:
      return localizedString("Host", "Cursor source option that uses the host Mac cursor.");
  }
  return {};
}

std::string footerDescription(TavrinDesktopCursorSource source) {
  switch (source) {
    case TavrinDesktopCursorSource::client:
      return localizedString("Client uses your local cursor.", "Settings footer explaining the client cursor source.");
    case TavrinDesktopCursorSource::simulated:
      return localizedString("Simulated draws Tavrin's software cursor.",
                             "Settings footer explaining the simulated cursor source.");
    case TavrinDesktopCursorSource::host:
      return localizedString("Host captures the real Mac cursor inside the stream.",
                             "Settings footer explaining the host cursor source.");
  }
  return {};
}

bool locksClientCursor(TavrinDesktopCursorLockMode mode, TavrinDesktopStreamMode streamMode) {
  switch (mode) {
    case TavrinDesktopCursorLockMode::on: return true;
    case TavrinDesktopCursorLockMode::secondaryOnly: return streamMode == TavrinDesktopStreamMode::secondary;
    case TavrinDesktopCursorLockMode::off: return false;
  }
  return false;
}

bool locksClientCursor(const tavrin::wire::TavrinDesktopCursorPresentation& presentation,
                       TavrinDesktopStreamMode streamMode) {
  if (presentation.source == TavrinDesktopCursorSource::host) return presentation.lockClientCursorWhenUsingHostCursor;
  return presentation.lockClientCursorWhenUsingTavrinCursor || streamMode == TavrinDesktopStreamMode::secondary;
}

bool canToggleLockClientCursor(const tavrin::wire::TavrinDesktopCursorPresentation& presentation,
                               TavrinDesktopStreamMode streamMode) {
  return !(streamMode == TavrinDesktopStreamMode::secondary && presentation.source != TavrinDesktopCursorSource::host);
}

std::string imageName(TavrinCursorType type) { return "cursor_" + std::string(tavrin::wire::cursorTypeName(type)); }

tavrin::Point hotspot(TavrinCursorType type) {
  // In case order.
  static constexpr tavrin::Point kHotspots[] = {
      {5, 5},   {10, 11}, {11, 11}, {16, 17}, {16, 17}, {13, 8},  {12, 12}, {12, 12},
      {15, 12}, {12, 13}, {12, 11}, {12, 14}, {5, 5},   {5, 5},   {11, 3},  {5, 5},
      {5, 5},   {11, 11}, {11, 11}, {11, 11}, {11, 11}, {11, 11}, {11, 11}};
  const auto index = static_cast<std::size_t>(tavrin::wire::rawValue(type));
  return index < std::size(kHotspots) ? kHotspots[index] : tavrin::Point{5, 5};
}

}  // namespace tavrin::kit
