#include "Quarn/foundation/QuarnError.hpp"

#include <utility>

namespace quarn {

namespace {

std::string withPayload(const char* prefix, const std::exception_ptr& error) {
  return std::string(prefix) + platform::foundation::describe(error);
}

}  // namespace

QuarnError::QuarnError(Kind kind, std::string description, std::exception_ptr underlying, std::string message)
    : Error(std::move(description), typeNameText, static_cast<std::int64_t>(kind), typeNameText),
      kind_(kind),
      underlying_(std::move(underlying)),
      message_(std::move(message)) {}

QuarnError QuarnError::connectionFailed(std::exception_ptr error) {
  auto text = withPayload("Connection failed: ", error);
  return QuarnError(Kind::connectionFailed, std::move(text), std::move(error), {});
}

QuarnError QuarnError::encodingError(std::exception_ptr error) {
  auto text = withPayload("Encoding error: ", error);
  return QuarnError(Kind::encodingError, std::move(text), std::move(error), {});
}

QuarnError QuarnError::decodingError(std::exception_ptr error) {
  auto text = withPayload("Decoding error: ", error);
  return QuarnError(Kind::decodingError, std::move(text), std::move(error), {});
}

QuarnError QuarnError::protocolError(std::string message) {
  auto text = "Protocol error: " + message;
  return QuarnError(Kind::protocolError, std::move(text), nullptr, std::move(message));
}

QuarnError QuarnError::alreadyAdvertising() {
  return QuarnError(Kind::alreadyAdvertising, "Already advertising service", nullptr, {});
}
QuarnError QuarnError::notAdvertising() {
  return QuarnError(Kind::notAdvertising, "Not currently advertising", nullptr, {});
}
QuarnError QuarnError::authenticationFailed() {
  return QuarnError(Kind::authenticationFailed, "Authentication failed", nullptr, {});
}
QuarnError QuarnError::sessionNotFound() {
  return QuarnError(Kind::sessionNotFound, "Session not found", nullptr, {});
}
QuarnError QuarnError::resourceNotFound() {
  return QuarnError(Kind::resourceNotFound, "Resource not found", nullptr, {});
}
QuarnError QuarnError::permissionDenied() {
  return QuarnError(Kind::permissionDenied, "Permission denied", nullptr, {});
}
QuarnError QuarnError::timeout() { return QuarnError(Kind::timeout, "Operation timed out", nullptr, {}); }

}  // namespace quarn
