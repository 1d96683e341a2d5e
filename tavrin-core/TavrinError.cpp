#include "tavrin-core/TavrinError.hpp"

#include <utility>

namespace tavrin {

namespace {

std::string withPayload(const char* prefix, const std::exception_ptr& error) {
  return std::string(prefix) + platform::foundation::describe(error);
}

}  // namespace

TavrinError::TavrinError(Kind kind, std::string description, std::exception_ptr underlying, std::string message,
                         std::optional<TavrinConnectionRejection> rejection)
    : Error(std::move(description), typeNameText, static_cast<std::int64_t>(kind), typeNameText),
      kind_(kind),
      underlying_(std::move(underlying)),
      message_(std::move(message)),
      rejection_(std::move(rejection)) {}

TavrinError TavrinError::connectionFailed(std::exception_ptr error) {
  auto text = withPayload("Connection failed: ", error);
  return TavrinError(Kind::connectionFailed, std::move(text), std::move(error), {}, std::nullopt);
}

TavrinError TavrinError::connectionRejected(TavrinConnectionRejection rejection) {
  auto text = rejection.userMessage();
  return TavrinError(Kind::connectionRejected, std::move(text), nullptr, {}, std::move(rejection));
}

TavrinError TavrinError::encodingError(std::exception_ptr error) {
  auto text = withPayload("Encoding error: ", error);
  return TavrinError(Kind::encodingError, std::move(text), std::move(error), {}, std::nullopt);
}

TavrinError TavrinError::decodingError(std::exception_ptr error) {
  auto text = withPayload("Decoding error: ", error);
  return TavrinError(Kind::decodingError, std::move(text), std::move(error), {}, std::nullopt);
}

TavrinError TavrinError::protocolError(std::string message) {
  auto text = "Protocol error: " + message;
  return TavrinError(Kind::protocolError, std::move(text), nullptr, std::move(message), std::nullopt);
}

TavrinError TavrinError::captureSetupFailed(std::string message) {
  auto text = "Capture setup failed: " + message;
  return TavrinError(Kind::captureSetupFailed, std::move(text), nullptr, std::move(message), std::nullopt);
}

TavrinError TavrinError::alreadyAdvertising() {
  return TavrinError(Kind::alreadyAdvertising, "Already advertising service", nullptr, {}, std::nullopt);
}
TavrinError TavrinError::notAdvertising() {
  return TavrinError(Kind::notAdvertising, "Not currently advertising", nullptr, {}, std::nullopt);
}
TavrinError TavrinError::authenticationFailed() {
  return TavrinError(Kind::authenticationFailed, "Authentication failed", nullptr, {}, std::nullopt);
}
TavrinError TavrinError::streamNotFound() {
  return TavrinError(Kind::streamNotFound, "Stream not found", nullptr, {}, std::nullopt);
}
TavrinError TavrinError::windowNotFound() {
  return TavrinError(Kind::windowNotFound, "Window not found", nullptr, {}, std::nullopt);
}
TavrinError TavrinError::permissionDenied() {
  return TavrinError(Kind::permissionDenied, "Permission denied", nullptr, {}, std::nullopt);
}
TavrinError TavrinError::timeout() {
  return TavrinError(Kind::timeout, "Operation timed out", nullptr, {}, std::nullopt);
}

}  // namespace tavrin
