// The errors of the bootstrap control protocol. Each case has a fixed
// sentence; the server sends the sentence of a failed check back as the
// reply's message, so the texts below are part of the protocol:
//
//   connectionFailed(t)   "Bootstrap control connection failed: " + t
//   protocolViolation(t)  "Bootstrap control protocol error: " + t
//   requestRejected(t)    "Bootstrap control request was rejected: " + t
//   invalidEndpoint       "Bootstrap control endpoint is invalid."
//   missingAuthSecret     "Bootstrap control requires an auth secret from peer metadata."
//   timedOut              "Bootstrap control request timed out."
#pragma once

#include <string>

#include "platform/foundation/Error.hpp"

namespace quarn {

class QuarnBootstrapControlError : public platform::foundation::Error {
 public:
  enum class Kind { connectionFailed, protocolViolation, requestRejected, invalidEndpoint, missingAuthSecret, timedOut };

  [[nodiscard]] static QuarnBootstrapControlError connectionFailed(std::string text);
  [[nodiscard]] static QuarnBootstrapControlError protocolViolation(std::string text);
  [[nodiscard]] static QuarnBootstrapControlError requestRejected(std::string text);
  [[nodiscard]] static QuarnBootstrapControlError invalidEndpoint();
  [[nodiscard]] static QuarnBootstrapControlError missingAuthSecret();
  [[nodiscard]] static QuarnBootstrapControlError timedOut();

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  /// The payload text of the three cases that carry one; empty otherwise.
  [[nodiscard]] const std::string& text() const noexcept { return text_; }
  [[nodiscard]] const std::string& errorDescription() const noexcept { return description(); }

  friend bool operator==(const QuarnBootstrapControlError& a, const QuarnBootstrapControlError& b) {
    return a.kind_ == b.kind_ && a.text_ == b.text_;
  }

 private:
  QuarnBootstrapControlError(Kind kind, std::string text);
  Kind kind_;
  std::string text_;
};

}  // namespace quarn
