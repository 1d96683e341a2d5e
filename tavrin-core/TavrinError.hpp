// The product's general error: 13 cases, each with a fixed English
// description (errorDescription, also what()). The diagnostics domain and
// type name are "TavrinCore.TavrinError"; the code is the case's position.
//
//   throw TavrinError::protocolError("Continuous input batch is truncated.");
//   catch (const TavrinError& e) { if (e.kind() == TavrinError::Kind::timeout) ... }
#pragma once

#include <exception>
#include <optional>
#include <string>

#include "platform/foundation/Error.hpp"
#include "tavrin-core/TavrinConnectionRejection.hpp"

namespace tavrin {

class TavrinError : public platform::foundation::Error {
 public:
  enum class Kind {
    connectionFailed = 0,    // carries an error
    connectionRejected = 1,  // carries a TavrinConnectionRejection
    encodingError = 2,       // carries an error
    decodingError = 3,       // carries an error
    protocolError = 4,       // carries a text
    captureSetupFailed = 5,  // carries a text
    alreadyAdvertising = 6,
    notAdvertising = 7,
    authenticationFailed = 8,
    streamNotFound = 9,
    windowNotFound = 10,
    permissionDenied = 11,
    timeout = 12,
  };

  static constexpr const char* typeNameText = "TavrinCore.TavrinError";

  [[nodiscard]] static TavrinError connectionFailed(std::exception_ptr error);
  [[nodiscard]] static TavrinError connectionRejected(TavrinConnectionRejection rejection);
  [[nodiscard]] static TavrinError encodingError(std::exception_ptr error);
  [[nodiscard]] static TavrinError decodingError(std::exception_ptr error);
  [[nodiscard]] static TavrinError protocolError(std::string message);
  [[nodiscard]] static TavrinError captureSetupFailed(std::string message);
  [[nodiscard]] static TavrinError alreadyAdvertising();
  [[nodiscard]] static TavrinError notAdvertising();
  [[nodiscard]] static TavrinError authenticationFailed();
  [[nodiscard]] static TavrinError streamNotFound();
  [[nodiscard]] static TavrinError windowNotFound();
  [[nodiscard]] static TavrinError permissionDenied();
  [[nodiscard]] static TavrinError timeout();

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  /// The localized description; never empty.
  [[nodiscard]] const std::string& errorDescription() const noexcept { return description(); }
  /// The wrapped error of connectionFailed, encodingError and decodingError; null otherwise.
  [[nodiscard]] const std::exception_ptr& underlyingError() const noexcept { return underlying_; }
  /// The text of protocolError and captureSetupFailed; empty otherwise.
  [[nodiscard]] const std::string& message() const noexcept { return message_; }
  /// The rejection of connectionRejected; no value otherwise.
  [[nodiscard]] const std::optional<TavrinConnectionRejection>& rejection() const noexcept { return rejection_; }

 private:
  TavrinError(Kind kind, std::string description, std::exception_ptr underlying, std::string message,
              std::optional<TavrinConnectionRejection> rejection);

  Kind kind_;
  std::exception_ptr underlying_;
  std::string message_;
  std::optional<TavrinConnectionRejection> rejection_;
};

}  // namespace tavrin
