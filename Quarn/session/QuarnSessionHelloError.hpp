// The errors of session hello validation, each with its fixed description.
// Diagnostics identity: domain and type name "Quarn.QuarnSessionHelloError",
// the code is the position of the case counted from 0.
#pragma once

#include "platform/foundation/Error.hpp"

namespace quarn {

class QuarnSessionHelloError : public platform::foundation::Error {
 public:
  enum class Case {
    invalidKeyID = 0,             // "The Quarn session key identifier does not match the presented public key."
    invalidSignature = 1,         // "The Quarn session signature is invalid."
    protocolVersionMismatch = 2,  // "The Quarn session protocol version is incompatible."
    replayRejected = 3,           // "The Quarn session hello was rejected as a replay."
  };

  explicit QuarnSessionHelloError(Case c);

  [[nodiscard]] static QuarnSessionHelloError invalidKeyID() { return QuarnSessionHelloError(Case::invalidKeyID); }
  [[nodiscard]] static QuarnSessionHelloError invalidSignature() { return QuarnSessionHelloError(Case::invalidSignature); }
  [[nodiscard]] static QuarnSessionHelloError protocolVersionMismatch() {
    return QuarnSessionHelloError(Case::protocolVersionMismatch);
  }
  [[nodiscard]] static QuarnSessionHelloError replayRejected() { return QuarnSessionHelloError(Case::replayRejected); }

  [[nodiscard]] Case errorCase() const noexcept { return case_; }
  /// The fixed description of a case.
  [[nodiscard]] static const char* descriptionOf(Case c);

  friend bool operator==(const QuarnSessionHelloError& a, const QuarnSessionHelloError& b) { return a.case_ == b.case_; }

 private:
  Case case_;
};

}  // namespace quarn
