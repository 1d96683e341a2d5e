#include "Quarn/transfer/QuarnTransferError.hpp"

#include <utility>

namespace quarn {

QuarnTransferError::QuarnTransferError(Kind kind, std::string description)
    : Error(std::move(description), typeNameText, static_cast<std::int64_t>(kind), typeNameText), kind_(kind) {}

QuarnTransferError QuarnTransferError::protocolViolation(std::string message) {
  return QuarnTransferError(Kind::protocolViolation, std::move(message));
}

QuarnTransferError QuarnTransferError::declined() {
  return QuarnTransferError(Kind::declined, "The Quarn transfer was declined.");
}

QuarnTransferError QuarnTransferError::cancelled() {
  return QuarnTransferError(Kind::cancelled, "The Quarn transfer was cancelled.");
}

QuarnTransferError QuarnTransferError::missingControlStream() {
  return QuarnTransferError(Kind::missingControlStream, "The Quarn transfer control stream is unavailable.");
}

QuarnTransferError QuarnTransferError::missingTransferState() {
  return QuarnTransferError(Kind::missingTransferState, "The Quarn transfer state could not be resolved.");
}

QuarnTransferError QuarnTransferError::invalidDataStreamLabel() {
  return QuarnTransferError(Kind::invalidDataStreamLabel, "The Quarn transfer data stream label is invalid.");
}

QuarnTransferError QuarnTransferError::integrityMismatch() {
  return QuarnTransferError(Kind::integrityMismatch, "The Quarn transfer failed integrity validation.");
}

}  // namespace quarn
