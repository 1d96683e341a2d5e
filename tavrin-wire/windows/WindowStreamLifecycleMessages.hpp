// The bodies that carry a window stream through its life: the host's window
// list (windowList) and its changes (windowUpdate), the started report
// (streamStarted), the ready report of a stream of any kind (streamReady,
// optionally with the accepted desktop geometry) and the stop request
// (stopStream). One bad window fails a whole list or update.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/JsonFwd.hpp"
#include "platform/foundation/RawValues.hpp"
#include "platform/foundation/Uuid.hpp"
#include "tavrin-media/TavrinVideoCodec.hpp"
#include "tavrin-media/TavrinWindow.hpp"

namespace tavrin::wire {

using platform::foundation::Json;
using platform::foundation::UUID;

struct WindowListMessage {
  std::vector<media::TavrinWindow> windows;

  [[nodiscard]] Json toJson() const;
  [[nodiscard]] static WindowListMessage fromJson(const Json& json);
};

struct WindowUpdateMessage {
  std::vector<media::TavrinWindow> added;
  std::vector<std::uint32_t> removed;
  std::vector<media::TavrinWindow> updated;

  /// The three lists always, also when empty.
  [[nodiscard]] Json toJson() const;
  [[nodiscard]] static WindowUpdateMessage fromJson(const Json& json);
};

struct StreamStartedMessage {
  std::uint16_t streamID = 0;
  std::uint32_t windowID = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::int64_t frameRate = 0;
  media::TavrinVideoCodec codec = media::TavrinVideoCodec::hevc;
  std::optional<UUID> startupAttemptID;
  std::optional<std::int64_t> minWidth;
  std::optional<std::int64_t> minHeight;
  std::optional<std::uint16_t> dimensionToken;
  std::optional<std::int64_t> acceptedMediaMaxPacketSize;

  [[nodiscard]] Json toJson() const;
  [[nodiscard]] static StreamStartedMessage fromJson(const Json& json);
};

enum class TavrinStartupStreamKind { window, desktop, custom, appAtlas };
PLATFORM_RAW_VALUES(TavrinStartupStreamKind, {TavrinStartupStreamKind::window, "window"},
                    {TavrinStartupStreamKind::desktop, "desktop"}, {TavrinStartupStreamKind::custom, "custom"},
                    {TavrinStartupStreamKind::appAtlas, "appAtlas"})

/// One accepted desktop geometry: logical size, display pixels, encoded pixels and refresh target.
class StreamReadyDesktopGeometryContract {
 public:
  /// An empty scene identity is stored as none; a refresh target below 1 as 1.
  StreamReadyDesktopGeometryContract(UUID contractID, std::optional<std::string> sceneIdentity,
                                     std::int64_t logicalWidth, std::int64_t logicalHeight,
                                     std::int64_t displayPixelWidth, std::int64_t displayPixelHeight,
                                     std::int64_t encodedPixelWidth, std::int64_t encodedPixelHeight,
                                     std::optional<std::int64_t> refreshTargetHz);

  [[nodiscard]] const UUID& contractID() const noexcept { return contractID_; }
  [[nodiscard]] const std::optional<std::string>& sceneIdentity() const noexcept { return sceneIdentity_; }
  [[nodiscard]] std::int64_t logicalWidth() const noexcept { return logicalWidth_; }
  [[nodiscard]] std::int64_t logicalHeight() const noexcept { return logicalHeight_; }
  [[nodiscard]] std::int64_t displayPixelWidth() const noexcept { return displayPixelWidth_; }
  [[nodiscard]] std::int64_t displayPixelHeight() const noexcept { return displayPixelHeight_; }
  [[nodiscard]] std::int64_t encodedPixelWidth() const noexcept { return encodedPixelWidth_; }
  [[nodiscard]] std::int64_t encodedPixelHeight() const noexcept { return encodedPixelHeight_; }
  [[nodiscard]] const std::optional<std::int64_t>& refreshTargetHz() const noexcept { return refreshTargetHz_; }

  friend bool operator==(const StreamReadyDesktopGeometryContract&, const StreamReadyDesktopGeometryContract&) = default;

  [[nodiscard]] Json toJson() const;
  /// Stores what it reads, without the initialiser's two normalisations.
  [[nodiscard]] static StreamReadyDesktopGeometryContract fromJson(const Json& json);

 private:
  StreamReadyDesktopGeometryContract() = default;

  UUID contractID_;
  std::optional<std::string> sceneIdentity_;
  std::int64_t logicalWidth_ = 0;
  std::int64_t logicalHeight_ = 0;
  std::int64_t displayPixelWidth_ = 0;
  std::int64_t displayPixelHeight_ = 0;
  std::int64_t encodedPixelWidth_ = 0;
  std::int64_t encodedPixelHeight_ = 0;
  std::optional<std::int64_t> refreshTargetHz_;
};

struct StreamReadyMessage {
  std::uint16_t streamID = 0;
  UUID startupAttemptID;
  TavrinStartupStreamKind kind = TavrinStartupStreamKind::window;
  std::optional<StreamReadyDesktopGeometryContract> desktopGeometryContract;

  [[nodiscard]] Json toJson() const;
  /// "startupAttemptID" is required here.
  [[nodiscard]] static StreamReadyMessage fromJson(const Json& json);
};

enum class StopStreamOrigin { clientWindowClosed, remoteCommand };
PLATFORM_RAW_VALUES(StopStreamOrigin, {StopStreamOrigin::clientWindowClosed, "clientWindowClosed"},
                    {StopStreamOrigin::remoteCommand, "remoteCommand"})

struct StopStreamMessage {
  using Origin = StopStreamOrigin;

  std::uint16_t streamID = 0;
  bool minimizeWindow = false;
  std::optional<Origin> origin;

  [[nodiscard]] Json toJson() const;
  /// "minimizeWindow" is required although it defaults to false when building.
  [[nodiscard]] static StopStreamMessage fromJson(const Json& json);
};

}  // namespace tavrin::wire

template <>
struct std::hash<tavrin::wire::StreamReadyDesktopGeometryContract> {
  std::size_t operator()(const tavrin::wire::StreamReadyDesktopGeometryContract& c) const noexcept;
};
