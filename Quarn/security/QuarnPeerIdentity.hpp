// The identity of a connected peer as an authenticated session presents it.
// Only an authenticated identity (isIdentityAuthenticated with a key
// identifier and a public key) can become a trust record or match one.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "Quarn/peers/DeviceType.hpp"
#include "platform/foundation/Bytes.hpp"
#include "platform/foundation/JsonFwd.hpp"
#include "platform/foundation/Uuid.hpp"

namespace quarn {

struct QuarnPeerIdentity {
  platform::foundation::UUID deviceID{};
  std::string name{};
  DeviceType deviceType = DeviceType::unknown;
  std::optional<std::string> iCloudUserID{};
  std::optional<std::string> identityKeyID{};
  /// X9.63 form.
  std::optional<platform::foundation::Bytes> identityPublicKey{};
  bool isIdentityAuthenticated = false;
  std::map<std::string, std::string> advertisementMetadata{};
  std::string endpoint{};

  friend bool operator==(const QuarnPeerIdentity&, const QuarnPeerIdentity&) = default;

  /// Keys are the field names; the three optional ones are left out when absent.
  [[nodiscard]] platform::foundation::Json toJson() const;
  /// Throws JsonDecodingError when a required key is missing or of the wrong type.
  [[nodiscard]] static QuarnPeerIdentity fromJson(const platform::foundation::Json& json);
};

}  // namespace quarn
