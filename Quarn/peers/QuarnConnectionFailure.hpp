// One small value for every way a connection can fail: a reason from a fixed
// list of seven, the POSIX error code when there is one (Darwin numbering,
// see PosixErrorCode.hpp), and the underlying error's text, trimmed.
// Transports, the node and the overlay directory classify the errors of
// their connections with it and throw or report the result.
//
//   catch (...) {
//     auto failure = QuarnConnectionFailure::classify(std::current_exception());
//     if (failure.reason() == QuarnConnectionFailureReason::timedOut) ...
//   }
//
// Classification is a pure function; it never fails and never throws.
#pragma once

#include <array>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Error.hpp"
#include "platform/foundation/JsonFwd.hpp"
#include "platform/foundation/PosixErrorCode.hpp"

namespace quarn {

enum class QuarnConnectionFailureReason {
  cancelled,
  closed,
  timedOut,
  transportLoss,
  connectionRefused,
  addressUnavailable,
  other,
};

inline constexpr std::array<QuarnConnectionFailureReason, 7> allConnectionFailureReasons{
    QuarnConnectionFailureReason::cancelled,     QuarnConnectionFailureReason::closed,
    QuarnConnectionFailureReason::timedOut,      QuarnConnectionFailureReason::transportLoss,
    QuarnConnectionFailureReason::connectionRefused, QuarnConnectionFailureReason::addressUnavailable,
    QuarnConnectionFailureReason::other};

/// The case name, "transportLoss".
[[nodiscard]] std::string_view rawValue(QuarnConnectionFailureReason reason);
/// Exact, case-sensitive match; any other text gives no value.
[[nodiscard]] std::optional<QuarnConnectionFailureReason> connectionFailureReasonFromRawValue(std::string_view text);
/// The fallback description: "Connection lost.", "Connection failed.", ...
[[nodiscard]] std::string_view failureText(QuarnConnectionFailureReason reason);
[[nodiscard]] platform::foundation::Json toJson(QuarnConnectionFailureReason reason);
/// Throws JsonDecodingError for a non-string or a text that names no case.
[[nodiscard]] QuarnConnectionFailureReason connectionFailureReasonFromJson(const platform::foundation::Json& json);

/// The reason of a POSIX error code: EPIPE, ENETDOWN, ENETUNREACH, ENETRESET,
/// ECONNABORTED, ECONNRESET, ENOTCONN, EHOSTDOWN and EHOSTUNREACH are
/// transport loss; EADDRNOTAVAIL address unavailable; ETIMEDOUT timed out;
/// ECONNREFUSED refused; ECANCELED cancelled; every other code other.
[[nodiscard]] QuarnConnectionFailureReason reasonForPosixCode(platform::foundation::PosixErrorCode code);

/// Diagnostics identity: domain and type name "Quarn.QuarnConnectionFailure",
/// code the position of the reason.
class QuarnConnectionFailure : public platform::foundation::Error {
 public:
  static constexpr const char* typeNameText = "Quarn.QuarnConnectionFailure";

  /// Stores the reason and code; trims a given detail, which stays present
  /// (possibly empty). The description is the detail when not empty, else
  /// the reason's text.
  QuarnConnectionFailure(QuarnConnectionFailureReason reason,
                         std::optional<platform::foundation::PosixErrorCode> posixCode = std::nullopt,
                         std::optional<std::string> detail = std::nullopt);

  [[nodiscard]] QuarnConnectionFailureReason reason() const noexcept { return reason_; }
  [[nodiscard]] const std::optional<platform::foundation::PosixErrorCode>& posixCode() const noexcept {
    return posixCode_;
  }
  [[nodiscard]] const std::optional<std::string>& detail() const noexcept { return detail_; }
  /// The same text as description().
  [[nodiscard]] const std::string& errorDescription() const noexcept { return description(); }

  /// Classifies any error. In order: a QuarnConnectionFailure is returned
  /// unchanged; QuarnError.connectionFailed is unwrapped and its inner error
  /// classified; QuarnError.timeout is timedOut; a cancellation is cancelled;
  /// a QuarnNetworkError goes by its code; an error in the POSIX domain
  /// (PosixError, std::system_error, boost::system::system_error with an
  /// errno) goes by the POSIX table; anything else is other. The detail is
  /// the error's trimmed description.
  [[nodiscard]] static QuarnConnectionFailure classify(const std::exception_ptr& error);
  [[nodiscard]] static QuarnConnectionFailure classify(const std::exception& error);
  /// The reason of the POSIX table, the code, and the trimmed detail or none.
  [[nodiscard]] static QuarnConnectionFailure classify(platform::foundation::PosixErrorCode code,
                                                       std::optional<std::string> detail);

 private:
  QuarnConnectionFailureReason reason_;
  std::optional<platform::foundation::PosixErrorCode> posixCode_;
  std::optional<std::string> detail_;
};

}  // namespace quarn
