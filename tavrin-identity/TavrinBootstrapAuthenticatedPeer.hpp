// A peer that passed the bootstrap control checks: the key identifier it
// presented, its P-256 public key (X9.63) and its endpoint's description.
// JSON writes and requires every member; bytes are Base64.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Bytes.hpp"
#include "platform/foundation/JsonFwd.hpp"
#include "platform/foundation/Hashing.hpp"
#include "platform/foundation/Hashing.hpp"

namespace tavrin::identity {

struct TavrinBootstrapAuthenticatedPeer {
  std::string keyID;
  platform::foundation::Bytes publicKey;
  std::string endpointDescription;

  friend bool operator==(const TavrinBootstrapAuthenticatedPeer&, const TavrinBootstrapAuthenticatedPeer&) = default;

  /// keyID is exactly the identifier of publicKey (an empty key included).
  [[nodiscard]] bool keyIDMatchesPublicKey() const;

  [[nodiscard]] platform::foundation::Json toJson() const;
  /// Every member required. Throws JsonDecodingError.
  [[nodiscard]] static TavrinBootstrapAuthenticatedPeer fromJson(const platform::foundation::Json& json);
};

}  // namespace tavrin::identity

template <>
struct std::hash<tavrin::identity::TavrinBootstrapAuthenticatedPeer> {
  std::size_t operator()(const tavrin::identity::TavrinBootstrapAuthenticatedPeer& v) const noexcept {
    std::size_t seed = 0;
    platform::foundation::hashCombine(seed, v.keyID);
    platform::foundation::hashCombine(seed, platform::foundation::hashBytes(v.publicKey));
    platform::foundation::hashCombine(seed, v.endpointDescription);
    return seed;
  }
};

