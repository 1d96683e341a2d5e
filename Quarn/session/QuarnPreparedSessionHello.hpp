// A signed hello together with the private half of its key-agreement key.
// The caller keeps the key until the session keys have been derived from it
// and the peer's hello. No JSON form.
#pragma once

#include "Quarn/session-records/QuarnSessionHello.hpp"
#include "platform/crypto/P256.hpp"

namespace quarn {

struct QuarnPreparedSessionHello {
  QuarnSessionHello hello;
  /// The private half of hello.identity().ephemeralPublicKey.
  platform::crypto::P256PrivateKey ephemeralPrivateKey;
};

}  // namespace quarn
