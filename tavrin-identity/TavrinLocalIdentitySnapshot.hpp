// This device's own identity as the product shows it: key identifier and
// public key (X9.63, may be empty). JSON writes and requires both members.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Bytes.hpp"
#include "platform/foundation/JsonFwd.hpp"
#include "platform/foundation/Hashing.hpp"
#include "platform/foundation/Hashing.hpp"

namespace tavrin::identity {

struct TavrinLocalIdentitySnapshot {
  std::string keyID;
  /// May be empty.
  platform::foundation::Bytes publicKey;

  friend bool operator==(const TavrinLocalIdentitySnapshot&, const TavrinLocalIdentitySnapshot&) = default;

  [[nodiscard]] bool hasPublicKey() const { return !publicKey.empty(); }
  /// False without a key; otherwise keyID is exactly the identifier of publicKey.
  [[nodiscard]] bool keyIDMatchesPublicKey() const;

  [[nodiscard]] platform::foundation::Json toJson() const;
  [[nodiscard]] static TavrinLocalIdentitySnapshot fromJson(const platform::foundation::Json& json);
};

}  // namespace tavrin::identity

template <>
struct std::hash<tavrin::identity::TavrinLocalIdentitySnapshot> {
  std::size_t operator()(const tavrin::identity::TavrinLocalIdentitySnapshot& v) const noexcept {
    std::size_t seed = 0;
    platform::foundation::hashCombine(seed, v.keyID);
    platform::foundation::hashCombine(seed, platform::foundation::hashBytes(v.publicKey));
    return seed;
  }
};

