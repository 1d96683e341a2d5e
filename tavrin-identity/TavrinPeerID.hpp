// A peer of the product: a device, and optionally one application on it.
// The application identifier is kept as given: a peer with an empty
// application identifier differs from one without.
#pragma once

#include <optional>
#include <string>

#include "platform/foundation/JsonFwd.hpp"
#include "platform/foundation/Uuid.hpp"
#include "platform/foundation/Hashing.hpp"

namespace tavrin::identity {

struct TavrinPeerID {
  platform::foundation::UUID deviceID;
  std::optional<std::string> appID{};

  friend bool operator==(const TavrinPeerID&, const TavrinPeerID&) = default;

  /// {"deviceID": UUID text, "appID" only when present}.
  [[nodiscard]] platform::foundation::Json toJson() const;
  /// "deviceID" required; a missing or null "appID" gives none. Throws JsonDecodingError.
  [[nodiscard]] static TavrinPeerID fromJson(const platform::foundation::Json& json);
};

}  // namespace tavrin::identity

template <>
struct std::hash<tavrin::identity::TavrinPeerID> {
  std::size_t operator()(const tavrin::identity::TavrinPeerID& peer) const noexcept {
    std::size_t seed = 0;
    platform::foundation::hashCombine(seed, peer.deviceID);
    platform::foundation::hashCombine(seed, peer.appID.has_value());
    if (peer.appID) platform::foundation::hashCombine(seed, *peer.appID);
    return seed;
  }
};
