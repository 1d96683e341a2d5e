// The errors of session record sealing and opening, each with its fixed
// description. Diagnostics identity: domain and type name
// "Quarn.QuarnSessionSecurityError", code the position of the case from 0.
#pragma once

#include "platform/foundation/Error.hpp"

namespace quarn {

class QuarnSessionSecurityError : public platform::foundation::Error {
 public:
  enum class Case {
    invalidRemoteEphemeralKey = 0,  // "The peer presented an invalid ephemeral session key."
    decryptFailed = 1,              // "Failed to decrypt the Quarn session payload."
    replayDetected = 2,             // "The encrypted Quarn session payload was already received."
    sequenceExhausted = 3,          // "The encrypted Quarn session sequence space is exhausted."
  };

  explicit QuarnSessionSecurityError(Case c);

  [[nodiscard]] Case errorCase() const noexcept { return case_; }
  [[nodiscard]] static const char* descriptionOf(Case c);

  friend bool operator==(const QuarnSessionSecurityError& a, const QuarnSessionSecurityError& b) {
    return a.case_ == b.case_;
  }

 private:
  Case case_;
};

}  // namespace quarn
