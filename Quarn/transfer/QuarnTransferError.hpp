// The one error of the transfer engine. Every broken rule of the protocol and
// every exceeded limit is a protocolViolation carrying a fixed sentence of its
// own; the other cases have fixed descriptions.
//
//   throw QuarnTransferError::protocolViolation("Duplicate outgoing Quarn transfer identifier.");
//   catch (const QuarnTransferError& e) { if (e.kind() == QuarnTransferError::Kind::declined) ... }
//
// Diagnostics identity: domain and type name "Quarn.QuarnTransferError"; the
// code is the position of the case (0 protocolViolation ... 6 integrityMismatch).
#pragma once

#include <string>

#include "platform/foundation/Error.hpp"

namespace quarn {

class QuarnTransferError : public platform::foundation::Error {
 public:
  enum class Kind {
    protocolViolation = 0,  // carries a text
    declined = 1,
    cancelled = 2,
    missingControlStream = 3,
    missingTransferState = 4,
    invalidDataStreamLabel = 5,
    integrityMismatch = 6,
  };

  static constexpr const char* typeNameText = "Quarn.QuarnTransferError";

  /// The description is `message` itself.
  [[nodiscard]] static QuarnTransferError protocolViolation(std::string message);
  [[nodiscard]] static QuarnTransferError declined();
  [[nodiscard]] static QuarnTransferError cancelled();
  [[nodiscard]] static QuarnTransferError missingControlStream();
  [[nodiscard]] static QuarnTransferError missingTransferState();
  [[nodiscard]] static QuarnTransferError invalidDataStreamLabel();
  [[nodiscard]] static QuarnTransferError integrityMismatch();

  [[nodiscard]] Kind kind() const noexcept { return kind_; }

  /// Same case, and for protocolViolation the same message.
  friend bool operator==(const QuarnTransferError& a, const QuarnTransferError& b) {
    return a.kind_ == b.kind_ && a.description() == b.description();
  }

 private:
  QuarnTransferError(Kind kind, std::string description);
  Kind kind_;
};

}  // namespace quarn
