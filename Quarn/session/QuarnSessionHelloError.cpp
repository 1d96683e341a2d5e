#include "Quarn/session/QuarnSessionHelloError.hpp"

namespace quarn {

namespace {
constexpr const char* kHelloErrorTypeName = "Quarn.QuarnSessionHelloError";
}

const char* QuarnSessionHelloError::descriptionOf(Case c) {
  switch (c) {
    case Case::invalidKeyID: return "The Quarn session key identifier does not match the presented public key.";
    case Case::invalidSignature: return "The Quarn session signature is invalid.";
    case Case::protocolVersionMismatch: return "The Quarn session protocol version is incompatible.";
    case Case::replayRejected: return "The Quarn session hello was rejected as a replay.";
  }
  return "The Quarn session signature is invalid.";
}

QuarnSessionHelloError::QuarnSessionHelloError(Case c)
    : Error(descriptionOf(c), kHelloErrorTypeName, static_cast<std::int64_t>(c), kHelloErrorTypeName), case_(c) {}

}  // namespace quarn
