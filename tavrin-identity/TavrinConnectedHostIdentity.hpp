// A client's record of the host it is connected to: the host UUID it
// accepted, the host's identity key identifier, and up to two further UUIDs
// under which the same host has been seen.
#pragma once

#include <optional>
#include <set>
#include <string>

#include "platform/foundation/Uuid.hpp"

namespace tavrin::identity {

struct TavrinConnectedHostIdentity {
  platform::foundation::UUID acceptedHostID;
  std::string identityKeyID;
  std::optional<platform::foundation::UUID> provisionalHostID;
  std::optional<platform::foundation::UUID> advertisedHostID;

  friend bool operator==(const TavrinConnectedHostIdentity&, const TavrinConnectedHostIdentity&) = default;

  /// Every UUID the host is known by: one to three members.
  [[nodiscard]] std::set<platform::foundation::UUID> uuidAliases() const {
    std::set<platform::foundation::UUID> out{acceptedHostID};
    if (provisionalHostID) out.insert(*provisionalHostID);
    if (advertisedHostID) out.insert(*advertisedHostID);
    return out;
  }
};

}  // namespace tavrin::identity
