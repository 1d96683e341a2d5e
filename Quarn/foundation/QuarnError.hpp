// The library's general error. Every layer of Quarn throws it; each case has
// a fixed English description that replies and logs quote verbatim.
//
//   throw QuarnError::protocolError("Bootstrap control server cancelled.");
//   throw QuarnError::timeout();
//   catch (const QuarnError& e) { if (e.kind() == QuarnError::Kind::timeout) ... }
//
// Diagnostics identity: domain and type name "Quarn.QuarnError"; the code is
// the position of the case (0 connectionFailed ... 10 timeout).
#pragma once

#include <exception>
#include <string>

#include "platform/foundation/Error.hpp"

namespace quarn {

class QuarnError : public platform::foundation::Error {
 public:
  enum class Kind {
    connectionFailed = 0,  // carries an error
    encodingError = 1,     // carries an error
    decodingError = 2,     // carries an error
    protocolError = 3,     // carries a text
    alreadyAdvertising = 4,
    notAdvertising = 5,
    authenticationFailed = 6,
    sessionNotFound = 7,
    resourceNotFound = 8,
    permissionDenied = 9,
    timeout = 10,
  };

  static constexpr const char* typeNameText = "Quarn.QuarnError";

  [[nodiscard]] static QuarnError connectionFailed(std::exception_ptr error);
  [[nodiscard]] static QuarnError encodingError(std::exception_ptr error);
  [[nodiscard]] static QuarnError decodingError(std::exception_ptr error);
  [[nodiscard]] static QuarnError protocolError(std::string message);
  [[nodiscard]] static QuarnError alreadyAdvertising();
  [[nodiscard]] static QuarnError notAdvertising();
  [[nodiscard]] static QuarnError authenticationFailed();
  [[nodiscard]] static QuarnError sessionNotFound();
  [[nodiscard]] static QuarnError resourceNotFound();
  [[nodiscard]] static QuarnError permissionDenied();
  [[nodiscard]] static QuarnError timeout();

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  /// The wrapped error of connectionFailed, encodingError and decodingError; null otherwise.
  [[nodiscard]] const std::exception_ptr& underlyingError() const noexcept { return underlying_; }
  /// The text of protocolError; empty otherwise.
  [[nodiscard]] const std::string& protocolMessage() const noexcept { return message_; }

  /// Whether this is protocolError carrying exactly `message`.
  [[nodiscard]] bool isProtocolError(const std::string& message) const {
    return kind_ == Kind::protocolError && message_ == message;
  }

 private:
  QuarnError(Kind kind, std::string description, std::exception_ptr underlying, std::string message);

  Kind kind_;
  std::exception_ptr underlying_;
  std::string message_;
};

}  // namespace quarn
