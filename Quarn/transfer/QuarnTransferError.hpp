// The one error of the transfer engine. Every broken rule of the protocol and
// every exceeded limit is a protocolViolation carrying a fixed sentence of its
// own; the other cases have fixed descriptions.
//
//   throw QuarnTransferError::duplicateOutgoingTransfer();   // a protocolViolation with its sentence
//   catch (const QuarnTransferError& e) { if (e.kind() == QuarnTransferError::Kind::declined) ... }
//
// Diagnostics identity: domain and type name "Quarn.QuarnTransferError"; the
// code is the position of the case (0 protocolViolation ... 6 integrityMismatch).
#pragma once

#include <cstdint>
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

  // The protocol's sentences, each a protocolViolation of its own.
  // Offers and control messages:
  /// "Quarn transfer offer exceeds the configured object size limit."
  [[nodiscard]] static QuarnTransferError offerTooLarge();
  /// "Quarn transfer logical name exceeds the configured limit."
  [[nodiscard]] static QuarnTransferError logicalNameTooLong();
  /// "Quarn transfer content type exceeds the configured limit."
  [[nodiscard]] static QuarnTransferError contentTypeTooLong();
  /// "Quarn transfer metadata contains too many entries."
  [[nodiscard]] static QuarnTransferError tooManyMetadataEntries();
  /// "Quarn transfer metadata exceeds the configured byte limit."
  [[nodiscard]] static QuarnTransferError metadataTooLarge();
  /// "Quarn transfer SHA-256 digest is malformed."
  [[nodiscard]] static QuarnTransferError malformedDigest();
  /// "Transfer control message exceeds the configured encoded byte limit."
  [[nodiscard]] static QuarnTransferError controlMessageTooLarge();
  /// "Missing Quarn transfer offer payload."
  [[nodiscard]] static QuarnTransferError missingOfferPayload();
  /// "Missing Quarn transfer accept state."
  [[nodiscard]] static QuarnTransferError missingAcceptState();
  /// "Duplicate outgoing Quarn transfer identifier."
  [[nodiscard]] static QuarnTransferError duplicateOutgoingTransfer();
  /// "Duplicate incoming Quarn transfer identifier."
  [[nodiscard]] static QuarnTransferError duplicateIncomingTransfer();
  /// "Too many active outgoing Quarn transfers."
  [[nodiscard]] static QuarnTransferError tooManyOutgoingTransfers();
  /// "Too many active incoming Quarn transfers."
  [[nodiscard]] static QuarnTransferError tooManyIncomingTransfers();
  /// "Incoming Quarn transfer offer buffer is full."
  [[nodiscard]] static QuarnTransferError offerBufferFull();
  /// "Incoming Quarn transfer offer stream is unavailable."
  [[nodiscard]] static QuarnTransferError offerStreamUnavailable();
  // Acceptance and resumption:
  /// "Outgoing Quarn transfer was already accepted."
  [[nodiscard]] static QuarnTransferError outgoingAlreadyAccepted();
  /// "Incoming Quarn transfer was already accepted."
  [[nodiscard]] static QuarnTransferError incomingAlreadyAccepted();
  /// "Invalid Quarn transfer resume offset " + resumeOffset + " for byteLength " + byteLength + "."
  [[nodiscard]] static QuarnTransferError invalidResumeOffset(std::uint64_t resumeOffset, std::uint64_t byteLength);
  // Sources and received data:
  /// "Transfer source length did not match the advertised byte length."
  [[nodiscard]] static QuarnTransferError sourceLengthMismatch();
  /// "Transfer source ended before the advertised byte length."
  [[nodiscard]] static QuarnTransferError sourceEndedEarly();
  /// "Transfer source returned more bytes than the granted or advertised range."
  [[nodiscard]] static QuarnTransferError sourceReturnedTooMuch();
  /// "Incoming Quarn transfer payload must not be empty."
  [[nodiscard]] static QuarnTransferError emptyIncomingPayload();
  /// "Incoming Quarn transfer offset exceeds the offer length."
  [[nodiscard]] static QuarnTransferError incomingOffsetBeyondLength();
  /// "Incoming Quarn transfer payload exceeds the advertised byte length."
  [[nodiscard]] static QuarnTransferError incomingPayloadBeyondLength();
  /// "Incoming Quarn transfer resume prefix could not be read back."
  [[nodiscard]] static QuarnTransferError resumePrefixUnreadable();
  /// "Received Quarn transfer byte count did not match the offer length."
  [[nodiscard]] static QuarnTransferError receivedByteCountMismatch();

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
