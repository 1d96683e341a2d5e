// The name of one peer: a device, or one application on a device. Peer
// tables are keyed by it. A peer without an application equals the bare
// device UUID.
//
//   QuarnPeerID device(uuid);                 // appID absent
//   QuarnPeerID app(uuid, "  viewer ");       // appID "viewer"
//   device == uuid;                           // true
//   app.rawValue();                           // "<lower-case uuid>#viewer"
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/foundation/JsonFwd.hpp"
#include "platform/foundation/Uuid.hpp"

namespace quarn {

struct QuarnPeerID {
  platform::foundation::UUID deviceID;
  std::optional<std::string> appID;

  /// The application identifier is trimmed of white space and line breaks; an empty result means none.
  explicit QuarnPeerID(platform::foundation::UUID deviceID, std::optional<std::string> appID = std::nullopt);

  /// The lower-case device UUID, then "#" and the appID when there is one.
  [[nodiscard]] std::string rawValue() const;
  /// The same text as rawValue().
  [[nodiscard]] std::string uuidString() const { return rawValue(); }

  friend bool operator==(const QuarnPeerID&, const QuarnPeerID&) = default;
  friend bool operator==(const QuarnPeerID& peer, const platform::foundation::UUID& id) {
    return !peer.appID && peer.deviceID == id;
  }

  /// {"deviceID": UUID text, "appID": text (left out when absent)}.
  [[nodiscard]] platform::foundation::Json toJson() const;
  /// Takes both values as they are (no trimming); throws JsonDecodingError.
  [[nodiscard]] static QuarnPeerID fromJson(const platform::foundation::Json& json);

 private:
  struct Decoded {};
  QuarnPeerID(Decoded, platform::foundation::UUID deviceID, std::optional<std::string> appID);
};

}  // namespace quarn

template <>
struct std::hash<quarn::QuarnPeerID> {
  std::size_t operator()(const quarn::QuarnPeerID& peer) const noexcept {
    std::size_t h = std::hash<platform::foundation::UUID>{}(peer.deviceID);
    auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); };
    mix(peer.appID ? 1 : 0);
    if (peer.appID) mix(std::hash<std::string>{}(*peer.appID));
    return h;
  }
};
