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

// The protocol's sentences.

QuarnTransferError QuarnTransferError::offerTooLarge() {
  return protocolViolation("Quarn transfer offer exceeds the configured object size limit.");
}

QuarnTransferError QuarnTransferError::logicalNameTooLong() {
  return protocolViolation("Quarn transfer logical name exceeds the configured limit.");
}

QuarnTransferError QuarnTransferError::contentTypeTooLong() {
  return protocolViolation("Quarn transfer content type exceeds the configured limit.");
}

QuarnTransferError QuarnTransferError::tooManyMetadataEntries() {
  return protocolViolation("Quarn transfer metadata contains too many entries.");
}

QuarnTransferError QuarnTransferError::metadataTooLarge() {
  return protocolViolation("Quarn transfer metadata exceeds the configured byte limit.");
}

QuarnTransferError QuarnTransferError::malformedDigest() {
  return protocolViolation("Quarn transfer SHA-256 digest is malformed.");
}

QuarnTransferError QuarnTransferError::controlMessageTooLarge() {
  return protocolViolation("Transfer control message exceeds the configured encoded byte limit.");
}

QuarnTransferError QuarnTransferError::missingOfferPayload() {
  return protocolViolation("Missing Quarn transfer offer payload.");
}

QuarnTransferError QuarnTransferError::missingAcceptState() {
  return protocolViolation("Missing Quarn transfer accept state.");
}

QuarnTransferError QuarnTransferError::duplicateOutgoingTransfer() {
  return protocolViolation("Duplicate outgoing Quarn transfer identifier.");
}

QuarnTransferError QuarnTransferError::duplicateIncomingTransfer() {
  return protocolViolation("Duplicate incoming Quarn transfer identifier.");
}

QuarnTransferError QuarnTransferError::tooManyOutgoingTransfers() {
  return protocolViolation("Too many active outgoing Quarn transfers.");
}

QuarnTransferError QuarnTransferError::tooManyIncomingTransfers() {
  return protocolViolation("Too many active incoming Quarn transfers.");
}

QuarnTransferError QuarnTransferError::offerBufferFull() {
  return protocolViolation("Incoming Quarn transfer offer buffer is full.");
}

QuarnTransferError QuarnTransferError::offerStreamUnavailable() {
  return protocolViolation("Incoming Quarn transfer offer stream is unavailable.");
}

QuarnTransferError QuarnTransferError::outgoingAlreadyAccepted() {
  return protocolViolation("Outgoing Quarn transfer was already accepted.");
}

QuarnTransferError QuarnTransferError::incomingAlreadyAccepted() {
  return protocolViolation("Incoming Quarn transfer was already accepted.");
}

QuarnTransferError QuarnTransferError::invalidResumeOffset(std::uint64_t resumeOffset, std::uint64_t byteLength) {
  return protocolViolation("Invalid Quarn transfer resume offset " + std::to_string(resumeOffset) + " for byteLength " +
                           std::to_string(byteLength) + ".");
}

QuarnTransferError QuarnTransferError::sourceLengthMismatch() {
  return protocolViolation("Transfer source length did not match the advertised byte length.");
}

QuarnTransferError QuarnTransferError::sourceEndedEarly() {
  return protocolViolation("Transfer source ended before the advertised byte length.");
}

QuarnTransferError QuarnTransferError::sourceReturnedTooMuch() {
  return protocolViolation("Transfer source returned more bytes than the granted or advertised range.");
}

QuarnTransferError QuarnTransferError::emptyIncomingPayload() {
  return protocolViolation("Incoming Quarn transfer payload must not be empty.");
}

QuarnTransferError QuarnTransferError::incomingOffsetBeyondLength() {
  return protocolViolation("Incoming Quarn transfer offset exceeds the offer length.");
}

QuarnTransferError QuarnTransferError::incomingPayloadBeyondLength() {
  return protocolViolation("Incoming Quarn transfer payload exceeds the advertised byte length.");
}

QuarnTransferError QuarnTransferError::resumePrefixUnreadable() {
  return protocolViolation("Incoming Quarn transfer resume prefix could not be read back.");
}

QuarnTransferError QuarnTransferError::receivedByteCountMismatch() {
  return protocolViolation("Received Quarn transfer byte count did not match the offer length.");
}

}  // namespace quarn
