// The state of the host's user session as the host tells a client (kind
// sessionStateUpdate): ready, waiting for credentials (with or without a
// user identifier), or unavailable, with the host's session token. The
// message's requiresUserIdentifier is carried as the host sets it, not
// derived from the state.
#pragma once

#include <string>

#include "platform/foundation/JsonFwd.hpp"
#include "platform/foundation/RawValues.hpp"

namespace tavrin::wire {

using platform::foundation::Json;

enum class TavrinHostSessionAvailability { ready, credentialsRequired, credentialsAndUserIdentifierRequired, unavailable };
PLATFORM_RAW_VALUES(TavrinHostSessionAvailability, {TavrinHostSessionAvailability::ready, "ready"},
                    {TavrinHostSessionAvailability::credentialsRequired, "credentialsRequired"},
                    {TavrinHostSessionAvailability::credentialsAndUserIdentifierRequired,
                     "credentialsAndUserIdentifierRequired"},
                    {TavrinHostSessionAvailability::unavailable, "unavailable"})

[[nodiscard]] constexpr bool isReady(TavrinHostSessionAvailability state) noexcept {
  return state == TavrinHostSessionAvailability::ready;
}
/// True for every state but ready, unavailable included.
[[nodiscard]] constexpr bool requiresCredentials(TavrinHostSessionAvailability state) noexcept {
  return state != TavrinHostSessionAvailability::ready;
}
[[nodiscard]] constexpr bool requiresUserIdentifier(TavrinHostSessionAvailability state) noexcept {
  return state == TavrinHostSessionAvailability::credentialsAndUserIdentifierRequired;
}

struct SessionStateUpdateMessage {
  TavrinHostSessionAvailability state = TavrinHostSessionAvailability::unavailable;
  /// Opaque to this record.
  std::string sessionToken;
  bool requiresUserIdentifier = false;

  [[nodiscard]] Json toJson() const;
  /// All three keys required.
  [[nodiscard]] static SessionStateUpdateMessage fromJson(const Json& json);
};

}  // namespace tavrin::wire
