// A client's stream options, shown and changed on the host as well: the
// client reports the options in force (kind remoteClientStreamOptionsState),
// and the host sends changes and stop requests (kind
// remoteClientStreamOptionsCommand), each present field one request.
#pragma once

#include <optional>
#include <string>

#include "platform/foundation/JsonFwd.hpp"
#include "tavrin-wire/desktop/TavrinDesktopCursorPresentation.hpp"

namespace tavrin::wire {

struct RemoteClientStreamOptionsStateMessage {
  TavrinStreamOptionsDisplayMode displayMode = TavrinStreamOptionsDisplayMode::inStream;
  bool statusOverlayEnabled = false;
  bool desktopCursorLockAvailable = false;
  TavrinDesktopCursorLockMode desktopCursorLockMode = TavrinDesktopCursorLockMode::off;

  [[nodiscard]] Json toJson() const;
  /// All four keys required.
  [[nodiscard]] static RemoteClientStreamOptionsStateMessage fromJson(const Json& json);
};

struct RemoteClientStreamOptionsCommandMessage {
  std::optional<TavrinStreamOptionsDisplayMode> displayMode;
  std::optional<bool> statusOverlayEnabled;
  std::optional<TavrinDesktopCursorPresentation> desktopCursorPresentation;
  std::optional<TavrinDesktopCursorLockMode> desktopCursorLockMode;
  std::optional<std::string> stopAppBundleIdentifier;
  std::optional<bool> stopDesktopStream;

  /// Only the present fields; a command with nothing present is {}.
  [[nodiscard]] Json toJson() const;
  [[nodiscard]] static RemoteClientStreamOptionsCommandMessage fromJson(const Json& json);
};

}  // namespace tavrin::wire
