// What a presentation shows, a request to present it (for whom, at what
// size), and the policy that combines a kind, an optional request and a
// focus preference. Optional fields are left out when absent and read as
// absent when missing or null; sizes travel as [width, height].
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "platform/foundation/Uuid.hpp"
#include "tavrin-core/TavrinGeometry.hpp"
#include "tavrin-core/TavrinJsonCoding.hpp"
#include "tavrin-media/TavrinMediaPathProfile.hpp"

namespace tavrin::media {

enum class StreamPresentationKind { appWindow, desktop, custom };
PLATFORM_RAW_VALUES(StreamPresentationKind, {StreamPresentationKind::appWindow, "appWindow"},
                  {StreamPresentationKind::desktop, "desktop"}, {StreamPresentationKind::custom, "custom"})

struct StreamPresentationRequest {
  platform::foundation::UUID id;
  StreamPresentationKind kind = StreamPresentationKind::desktop;
  std::optional<platform::foundation::UUID> ownerID;
  std::optional<Size> requestedSize;

  friend bool operator==(const StreamPresentationRequest&, const StreamPresentationRequest&) = default;

  /// Throws JsonEncodingError for a non-finite size.
  [[nodiscard]] Json toJson() const;
  [[nodiscard]] static StreamPresentationRequest fromJson(const Json& json);
};

struct TavrinPresentationPolicy {
  StreamPresentationKind kind = StreamPresentationKind::desktop;
  std::optional<StreamPresentationRequest> request;
  bool prefersPrimaryFocus = false;

  friend bool operator==(const TavrinPresentationPolicy&, const TavrinPresentationPolicy&) = default;

  [[nodiscard]] Json toJson() const;
  [[nodiscard]] static TavrinPresentationPolicy fromJson(const Json& json);
};

}  // namespace tavrin::media
