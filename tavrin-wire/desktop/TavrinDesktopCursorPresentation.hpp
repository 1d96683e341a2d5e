// How a desktop stream shows the pointer, and where a client offers its
// stream options:
// - TavrinDesktopCursorSource: the client's own cursor, a software cursor
//   the client draws ("simulated"), or the host's cursor inside the video;
// - TavrinDesktopCursorPresentation: a source and two lock preferences for
//   the client cursor, one for the client or simulated cursor and one for
//   the host cursor;
// - TavrinDesktopCursorLockMode: lock always, for secondary displays only
//   (raw value "secondary_only"), or never;
// - TavrinStreamOptionsDisplayMode: options inside the stream or in the
//   host's menu bar.
//
//   auto p = TavrinDesktopCursorPresentation::simulatedCursor();
//   p.setLockClientCursorPreference(true, TavrinDesktopCursorSource::host);
#pragma once

#include <functional>
#include <optional>

#include "platform/foundation/JsonFwd.hpp"
#include "platform/foundation/RawValues.hpp"

namespace tavrin::wire {

using platform::foundation::Json;

enum class TavrinStreamOptionsDisplayMode { inStream, hostMenuBar };
PLATFORM_RAW_VALUES(TavrinStreamOptionsDisplayMode, {TavrinStreamOptionsDisplayMode::inStream, "inStream"},
                    {TavrinStreamOptionsDisplayMode::hostMenuBar, "hostMenuBar"})

enum class TavrinDesktopCursorLockMode { on, secondaryOnly, off };
PLATFORM_RAW_VALUES(TavrinDesktopCursorLockMode, {TavrinDesktopCursorLockMode::on, "on"},
                    {TavrinDesktopCursorLockMode::secondaryOnly, "secondary_only"},
                    {TavrinDesktopCursorLockMode::off, "off"})

enum class TavrinDesktopCursorSource { client, simulated, host };
PLATFORM_RAW_VALUES(TavrinDesktopCursorSource, {TavrinDesktopCursorSource::client, "client"},
                    {TavrinDesktopCursorSource::simulated, "simulated"}, {TavrinDesktopCursorSource::host, "host"})

struct TavrinDesktopCursorPresentation {
  TavrinDesktopCursorSource source = TavrinDesktopCursorSource::client;
  bool lockClientCursorWhenUsingTavrinCursor = false;
  bool lockClientCursorWhenUsingHostCursor = false;

  /// Source simulated; lock off for the simulated cursor, on for the host cursor.
  [[nodiscard]] static constexpr TavrinDesktopCursorPresentation simulatedCursor() {
    return {TavrinDesktopCursorSource::simulated, false, true};
  }

  /// Anything but the client cursor.
  [[nodiscard]] bool hidesLocalCursor() const noexcept { return source != TavrinDesktopCursorSource::client; }
  [[nodiscard]] bool capturesHostCursor() const noexcept { return source == TavrinDesktopCursorSource::host; }
  [[nodiscard]] bool rendersSyntheticClientCursor() const noexcept {
    return source == TavrinDesktopCursorSource::simulated;
  }
  /// Anything but the simulated cursor.
  [[nodiscard]] bool requiresCursorPositionUpdates() const noexcept {
    return source != TavrinDesktopCursorSource::simulated;
  }

  /// The lock flag of the given source (the record's own when none): the
  /// Tavrin-cursor flag for client and simulated, the host flag for host.
  [[nodiscard]] bool lockClientCursorPreference(std::optional<TavrinDesktopCursorSource> forSource = std::nullopt) const;
  /// Stores into the flag that lockClientCursorPreference() reads; never changes the source.
  void setLockClientCursorPreference(bool value, std::optional<TavrinDesktopCursorSource> forSource = std::nullopt);

  friend bool operator==(const TavrinDesktopCursorPresentation&, const TavrinDesktopCursorPresentation&) = default;

  /// All three keys always.
  [[nodiscard]] Json toJson() const;
  /// All three keys required; throws JsonDecodingError.
  [[nodiscard]] static TavrinDesktopCursorPresentation fromJson(const Json& json);
};

}  // namespace tavrin::wire

template <>
struct std::hash<tavrin::wire::TavrinDesktopCursorPresentation> {
  std::size_t operator()(const tavrin::wire::TavrinDesktopCursorPresentation& p) const noexcept;
};
