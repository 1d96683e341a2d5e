// What the settings screens and cursor handling of desktop streams need on
// top of the wire types: localized labels and footers, whether a stream
// locks the client's cursor and whether the user may change that, and the
// cursor pictures (name and hot spot) of each cursor type.
#pragma once

#include <string>

#include "tavrin-core/TavrinGeometry.hpp"
#include "tavrin-media/TavrinStreamSettings.hpp"
#include "tavrin-wire/CursorMessages.hpp"
#include "tavrin-wire/desktop/TavrinDesktopCursorPresentation.hpp"

namespace tavrin::kit {

[[nodiscard]] std::string displayName(tavrin::wire::TavrinStreamOptionsDisplayMode mode);
[[nodiscard]] std::string displayName(tavrin::wire::TavrinDesktopCursorLockMode mode);
[[nodiscard]] std::string footerDescription(tavrin::wire::TavrinDesktopCursorLockMode mode);
[[nodiscard]] std::string displayName(tavrin::wire::TavrinDesktopCursorSource source);
[[nodiscard]] std::string footerDescription(tavrin::wire::TavrinDesktopCursorSource source);

/// on: always; secondaryOnly: secondary streams only; off: never.
[[nodiscard]] bool locksClientCursor(tavrin::wire::TavrinDesktopCursorLockMode mode,
                                     tavrin::media::TavrinDesktopStreamMode streamMode);
/// The host flag for the host cursor; else the Tavrin-cursor flag, forced on for secondary streams.
[[nodiscard]] bool locksClientCursor(const tavrin::wire::TavrinDesktopCursorPresentation& presentation,
                                     tavrin::media::TavrinDesktopStreamMode streamMode);
/// False exactly when the lock is forced on: a secondary stream without the host cursor.
[[nodiscard]] bool canToggleLockClientCursor(const tavrin::wire::TavrinDesktopCursorPresentation& presentation,
                                             tavrin::media::TavrinDesktopStreamMode streamMode);

/// "cursor_" and the case name.
[[nodiscard]] std::string imageName(tavrin::wire::TavrinCursorType type);
/// The hot spot in the picture's coordinates.
[[nodiscard]] tavrin::Point hotspot(tavrin::wire::TavrinCursorType type);

}  // namespace tavrin::kit
