// The host's record of one client streaming one application's windows:
// what was requested, what runs (window streams, hidden windows, per-stream
// activity and bitrates) and the session's state. A disconnected session stays
// reserved; the record tells whether that reservation has run out.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/foundation/Date.hpp"
#include "platform/foundation/Uuid.hpp"
#include "tavrin-core/TavrinGeometry.hpp"
#include "tavrin-media/TavrinAppAtlasLayout.hpp"

namespace tavrin::kit {

/// disconnected(reservationExpiresAt), starting, streaming or closing.
struct AppStreamState {
  enum class Kind { disconnected, starting, streaming, closing };

  [[nodiscard]] static AppStreamState disconnected(platform::foundation::Date reservationExpiresAt) {
    return AppStreamState{Kind::disconnected, reservationExpiresAt};
  }
  [[nodiscard]] static AppStreamState starting() { return AppStreamState{Kind::starting, std::nullopt}; }
  [[nodiscard]] static AppStreamState streaming() { return AppStreamState{Kind::streaming, std::nullopt}; }
  [[nodiscard]] static AppStreamState closing() { return AppStreamState{Kind::closing, std::nullopt}; }

  Kind kind = Kind::starting;
  /// Present exactly for `disconnected`.
  std::optional<platform::foundation::Date> reservationExpiresAt;

  friend bool operator==(const AppStreamState&, const AppStreamState&) = default;
};

struct WindowStreamInfo {
  std::uint16_t streamID = 0;
  std::uint16_t mediaStreamID = 0;
  std::int64_t slotIndex = 0;
  std::optional<std::string> title;
  std::int64_t width = 0;
  std::int64_t height = 0;
  bool isResizable = false;
  bool isPaused = false;
  bool isActive = false;
  std::vector<std::uint32_t> capturedClusterWindowIDs;
  std::optional<tavrin::media::TavrinAppAtlasRegion> atlasRegion;
  platform::foundation::Date startTime;
};

struct AppStreamHiddenWindowInfo {
  std::optional<std::string> title;
  std::int64_t width = 0;
  std::int64_t height = 0;
  bool isResizable = false;
};

struct TavrinAppStreamSession {
  struct Fields {
    platform::foundation::UUID id{};
    std::string bundleIdentifier{};
    std::string appName{};
    std::string appPath{};
    platform::foundation::UUID clientID{};
    std::string clientName{};
    tavrin::Size requestedDisplayResolution{};
    std::optional<double> requestedClientScaleFactor{};
    std::int64_t maxVisibleSlots = 1;
    std::optional<std::int64_t> bitrateBudgetBps{};
    AppStreamState state{};
    std::map<std::uint32_t, WindowStreamInfo> windowStreams{};
    std::map<std::uint32_t, AppStreamHiddenWindowInfo> hiddenWindows{};
    std::set<std::uint32_t> knownWindowIDs{};
    std::map<std::uint16_t, bool> streamActivityByStreamID{};
    std::map<std::uint16_t, std::int64_t> streamBitrateTargetsByStreamID{};
    platform::foundation::Date startTime{};
    std::optional<platform::foundation::Date> disconnectedAt{};
  };

  /// Every field as given, except maxVisibleSlots raised to at least 1.
  explicit TavrinAppStreamSession(Fields fields);

  const platform::foundation::UUID id;
  const std::string bundleIdentifier;
  const std::string appName;
  const std::string appPath;
  const platform::foundation::UUID clientID;
  const std::string clientName;
  const tavrin::Size requestedDisplayResolution;
  const std::optional<double> requestedClientScaleFactor;
  /// At least 1 at creation; later assignments are kept as they are.
  std::int64_t maxVisibleSlots;
  std::optional<std::int64_t> bitrateBudgetBps;
  AppStreamState state;
  std::map<std::uint32_t, WindowStreamInfo> windowStreams;
  std::map<std::uint32_t, AppStreamHiddenWindowInfo> hiddenWindows;
  std::set<std::uint32_t> knownWindowIDs;
  std::map<std::uint16_t, bool> streamActivityByStreamID;
  std::map<std::uint16_t, std::int64_t> streamBitrateTargetsByStreamID;
  const platform::foundation::Date startTime;
  std::optional<platform::foundation::Date> disconnectedAt;

  /// Disconnected, whatever the date.
  [[nodiscard]] bool isReserved() const { return state.kind == AppStreamState::Kind::disconnected; }
  /// Disconnected and `now` later than the reservation's end.
  [[nodiscard]] bool reservationExpired(platform::foundation::Date now) const;
  /// The same at the current time.
  [[nodiscard]] bool reservationExpired() const { return reservationExpired(platform::foundation::Date::now()); }
};

}  // namespace tavrin::kit
