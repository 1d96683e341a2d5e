// One trust record: a device the user trusted, with the identity key it had
// then. Built from an authenticated peer identity, or memberwise.
//
//   auto record = QuarnTrustedDevice::fromPeerIdentity(identity, Date::now());   // throws QuarnTrustStoreError
//   record.matches(laterIdentity);
#pragma once

#include <string>

#include "Quarn/peers/DeviceType.hpp"
#include "Quarn/security/QuarnPeerIdentity.hpp"
#include "platform/foundation/Bytes.hpp"
#include "platform/foundation/Date.hpp"
#include "platform/foundation/JsonFwd.hpp"
#include "platform/foundation/Uuid.hpp"

namespace quarn {

struct QuarnTrustedDevice {
  platform::foundation::UUID id{};
  std::string identityKeyID{};
  /// X9.63 form.
  platform::foundation::Bytes identityPublicKey{};
  std::string name{};
  DeviceType deviceType = DeviceType::unknown;
  platform::foundation::Date trustedAt{};

  friend bool operator==(const QuarnTrustedDevice&, const QuarnTrustedDevice&) = default;

  /// Throws missingAuthenticatedIdentity when the identity is not authenticated or lacks its
  /// key identifier or key, invalidIdentityKey when the identifier is not that of the key.
  [[nodiscard]] static QuarnTrustedDevice fromPeerIdentity(const QuarnPeerIdentity& identity,
                                                           platform::foundation::Date trustedAt);

  /// The identity is authenticated and carries this record's UUID, identifier and key bytes.
  [[nodiscard]] bool matches(const QuarnPeerIdentity& identity) const;

  /// Keys are the field names, all required; dates in seconds since 2001.
  [[nodiscard]] platform::foundation::Json toJson() const;
  [[nodiscard]] static QuarnTrustedDevice fromJson(const platform::foundation::Json& json);
};

}  // namespace quarn
