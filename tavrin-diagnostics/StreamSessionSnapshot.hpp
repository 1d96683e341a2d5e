// A stream session and one presentation of a stream, as seen at one moment:
// identifiers, kinds, stream numbers and the links between them. Both travel
// in JSON under their field names; absent optional fields are left out and a
// missing or null key reads as absent.
//
//   StreamSessionSnapshot session{id, TavrinStreamKind::desktop, 1, 2, std::nullopt, {}};
//   // {"id":"…","kind":{"desktop":{}},"streamID":1,"mediaStreamID":2,"presentationIDs":[]}
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/foundation/JsonFwd.hpp"
#include "platform/foundation/Uuid.hpp"
#include "tavrin-media/TavrinPresentationPolicy.hpp"
#include "tavrin-media/TavrinStreamKind.hpp"

namespace tavrin::diagnostics {

struct StreamSessionSnapshot {
  platform::foundation::UUID id;
  media::TavrinStreamKind kind = media::TavrinStreamKind::desktop;
  std::uint16_t streamID = 0;
  std::uint16_t mediaStreamID = 0;
  std::optional<platform::foundation::UUID> appSessionID;
  std::vector<platform::foundation::UUID> presentationIDs;

  friend bool operator==(const StreamSessionSnapshot&, const StreamSessionSnapshot&) = default;

  [[nodiscard]] platform::foundation::Json toJson() const;
  /// Requires id, kind, streamID, mediaStreamID (0 to 65535) and presentationIDs;
  /// throws JsonDecodingError.
  [[nodiscard]] static StreamSessionSnapshot fromJson(const platform::foundation::Json& json);
};

struct StreamPresentationSnapshot {
  platform::foundation::UUID id;
  media::StreamPresentationKind kind = media::StreamPresentationKind::desktop;
  std::optional<platform::foundation::UUID> ownerID;
  std::optional<platform::foundation::UUID> sessionID;
  std::optional<std::uint16_t> streamID;
  std::optional<std::uint16_t> mediaStreamID;

  friend bool operator==(const StreamPresentationSnapshot&, const StreamPresentationSnapshot&) = default;

  [[nodiscard]] platform::foundation::Json toJson() const;
  /// Requires id and kind; throws JsonDecodingError.
  [[nodiscard]] static StreamPresentationSnapshot fromJson(const platform::foundation::Json& json);
};

}  // namespace tavrin::diagnostics
