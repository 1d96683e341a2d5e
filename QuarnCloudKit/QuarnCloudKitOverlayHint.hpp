// A hint for reaching a peer over an overlay network: a host and, when
// given, the port of the peer's overlay probe listener. Peer records carry a
// list of them as JSON ("overlayHintsBlob"): [{"host": "...", "probePort": 9852}],
// "probePort" left out when there is none.
//
//   auto hint = QuarnCloudKitOverlayHint::make("  studio.overlay\n", 9852);   // host "studio.overlay"
//   auto hints = QuarnCloudKitOverlayHint::listFromJsonBytes(blob);             // none when any element fails
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Bytes.hpp"
#include "platform/foundation/JsonFwd.hpp"

namespace quarn::cloudkit {

struct QuarnCloudKitOverlayHint {
  std::string host;
  std::optional<std::uint16_t> probePort;

  /// The host trimmed of white space and line breaks at both ends (an empty host stays empty).
  [[nodiscard]] static QuarnCloudKitOverlayHint make(std::string_view host, std::optional<std::uint16_t> probePort);

  [[nodiscard]] platform::foundation::Json toJson() const;
  /// "host" required and kept as it stands; "probePort" missing or null gives none, any
  /// value that is not an integer from 0 to 65535 throws JsonDecodingError.
  [[nodiscard]] static QuarnCloudKitOverlayHint fromJson(const platform::foundation::Json& json);

  /// The JSON array of a list, in order.
  [[nodiscard]] static platform::foundation::Bytes listToJsonBytes(const std::vector<QuarnCloudKitOverlayHint>& hints);
  /// The list of a JSON array; none when the bytes are not such an array or any element fails.
  [[nodiscard]] static std::optional<std::vector<QuarnCloudKitOverlayHint>> listFromJsonBytes(
      platform::foundation::ByteView bytes);

  friend bool operator==(const QuarnCloudKitOverlayHint&, const QuarnCloudKitOverlayHint&) = default;
};

}  // namespace quarn::cloudkit

template <>
struct std::hash<quarn::cloudkit::QuarnCloudKitOverlayHint> {
  std::size_t operator()(const quarn::cloudkit::QuarnCloudKitOverlayHint& hint) const noexcept;
};
