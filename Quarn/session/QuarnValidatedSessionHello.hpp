// What hello validation returns: the peer's identity as the session presents
// it, and the validated hello unchanged. No JSON form.
#pragma once

#include "Quarn/security/QuarnPeerIdentity.hpp"
#include "Quarn/session-records/QuarnSessionHello.hpp"

namespace quarn {

struct QuarnValidatedSessionHello {
  QuarnPeerIdentity peerIdentity;
  QuarnSessionHello hello;

  friend bool operator==(const QuarnValidatedSessionHello&, const QuarnValidatedSessionHello&) = default;
};

}  // namespace quarn
