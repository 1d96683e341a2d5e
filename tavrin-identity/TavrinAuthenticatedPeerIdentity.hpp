// The product's view of a connected peer: who it is, what it calls itself,
// its device, account and identity key, and whether that key was
// authenticated. Trust providers take it as their input. JSON leaves absent
// optional members out; bytes are Base64.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Bytes.hpp"
#include "platform/foundation/JsonFwd.hpp"
#include "tavrin-identity/TavrinDeviceType.hpp"
#include "tavrin-identity/TavrinPeerID.hpp"
#include "platform/foundation/Hashing.hpp"
#include "platform/foundation/Hashing.hpp"

namespace tavrin::identity {

struct TavrinAuthenticatedPeerIdentity {
  TavrinPeerID peerID;
  std::string displayName;
  std::optional<TavrinDeviceType> deviceType{};
  std::optional<std::string> iCloudUserID{};
  std::optional<std::string> identityKeyID{};
  std::optional<platform::foundation::Bytes> identityPublicKey{};
  bool isIdentityAuthenticated = false;
  std::optional<std::string> endpointDescription{};

  /// The same record with peerID formed from deviceID and appID.
  [[nodiscard]] static TavrinAuthenticatedPeerIdentity make(
      platform::foundation::UUID deviceID, std::optional<std::string> appID, std::string displayName,
      std::optional<TavrinDeviceType> deviceType, std::optional<std::string> iCloudUserID,
      std::optional<std::string> identityKeyID, std::optional<platform::foundation::Bytes> identityPublicKey,
      bool isIdentityAuthenticated, std::optional<std::string> endpointDescription);

  friend bool operator==(const TavrinAuthenticatedPeerIdentity&, const TavrinAuthenticatedPeerIdentity&) = default;

  [[nodiscard]] const platform::foundation::UUID& deviceID() const { return peerID.deviceID; }
  /// Authenticated, with a key identifier and a key present (empty ones count as present).
  [[nodiscard]] bool hasAuthenticatedIdentityKey() const;
  /// hasAuthenticatedIdentityKey() and the identifier is exactly that of the key.
  [[nodiscard]] bool hasConsistentAuthenticatedIdentityKey() const;

  [[nodiscard]] platform::foundation::Json toJson() const;
  /// "peerID", "displayName" and "isIdentityAuthenticated" required; an unknown
  /// "deviceType" fails. Throws JsonDecodingError.
  [[nodiscard]] static TavrinAuthenticatedPeerIdentity fromJson(const platform::foundation::Json& json);
};

}  // namespace tavrin::identity

template <>
struct std::hash<tavrin::identity::TavrinAuthenticatedPeerIdentity> {
  std::size_t operator()(const tavrin::identity::TavrinAuthenticatedPeerIdentity& v) const noexcept {
    std::size_t seed = 0;
    platform::foundation::hashCombine(seed, v.peerID);
    platform::foundation::hashCombine(seed, v.displayName);
    platform::foundation::hashCombine(seed, v.deviceType);
    platform::foundation::hashCombine(seed, v.iCloudUserID);
    platform::foundation::hashCombine(seed, v.identityKeyID);
    platform::foundation::hashCombine(seed, v.identityPublicKey ? platform::foundation::hashBytes(*v.identityPublicKey) + 1 : 0);
    platform::foundation::hashCombine(seed, v.isIdentityAuthenticated);
    platform::foundation::hashCombine(seed, v.endpointDescription);
    return seed;
  }
};
