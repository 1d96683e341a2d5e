// Pictures of the host and the host application's restart, each a request
// from the client and a reply from the host: the hardware icon (kinds
// hostHardwareIconRequest and hostHardwareIcon, capped at 4 MiB), the desktop
// wallpaper (hostWallpaperRequest and hostWallpaper, capped at 96 MiB) and
// the restart result (hostApplicationRestartResult; the request has no body).
// Image bytes travel as Base64, so an image fills at least four thirds of its
// size in the payload.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/Bytes.hpp"
#include "platform/foundation/JsonFwd.hpp"
#include "platform/foundation/Uuid.hpp"

namespace tavrin::wire {

using platform::foundation::Bytes;
using platform::foundation::Json;
using platform::foundation::UUID;

struct HostHardwareIconRequestMessage {
  std::int64_t preferredMaxPixelSize = 0;

  [[nodiscard]] Json toJson() const;
  [[nodiscard]] static HostHardwareIconRequestMessage fromJson(const Json& json);
};

struct HostHardwareIconMessage {
  Bytes pngData;
  std::optional<std::string> iconName;
  std::optional<std::string> hardwareModelIdentifier;
  std::optional<std::string> hardwareMachineFamily;

  [[nodiscard]] Json toJson() const;
  [[nodiscard]] static HostHardwareIconMessage fromJson(const Json& json);
};

struct HostWallpaperRequestMessage {
  UUID requestID;
  std::int64_t preferredMaxPixelWidth = 0;
  std::int64_t preferredMaxPixelHeight = 0;

  [[nodiscard]] Json toJson() const;
  [[nodiscard]] static HostWallpaperRequestMessage fromJson(const Json& json);
};

struct HostWallpaperMessage {
  std::optional<UUID> requestID;
  std::optional<Bytes> imageData;
  std::int64_t pixelWidth = 0;
  std::int64_t pixelHeight = 0;
  std::optional<std::string> errorMessage;

  [[nodiscard]] Json toJson() const;
  [[nodiscard]] static HostWallpaperMessage fromJson(const Json& json);
};

struct HostApplicationRestartResultMessage {
  bool accepted = false;
  std::string message;

  [[nodiscard]] Json toJson() const;
  [[nodiscard]] static HostApplicationRestartResultMessage fromJson(const Json& json);
};

}  // namespace tavrin::wire
