#include "Quarn/security/QuarnSessionSecurityError.hpp"

namespace quarn {

namespace {
constexpr const char* kSecurityErrorTypeName = "Quarn.QuarnSessionSecurityError";
}

const char* QuarnSessionSecurityError::descriptionOf(Case c) {
  switch (c) {
    case Case::invalidRemoteEphemeralKey: return "The peer presented an invalid ephemeral session key.";
    case Case::decryptFailed: return "Failed to decrypt the Quarn session payload.";
    case Case::replayDetected: return "The encrypted Quarn session payload was already received.";
    case Case::sequenceExhausted: return "The encrypted Quarn session sequence space is exhausted.";
  }
  return "Failed to decrypt the Quarn session payload.";
}

QuarnSessionSecurityError::QuarnSessionSecurityError(Case c)
    : Error(descriptionOf(c), kSecurityErrorTypeName, static_cast<std::int64_t>(c), kSecurityErrorTypeName), case_(c) {}

}  // namespace quarn
