// The error of every operation of the network backends: a code from a closed
// set and a human-readable detail. Its description is the detail alone.
//
//   throw QuarnNetworkError(QuarnNetworkErrorCode::invalidConfiguration,
//                           "Receive limit must be at least one byte.");
//
// Diagnostics identity: domain and type name "QuarnNetworking.QuarnNetworkError",
// code the position of the error code (0 cancelled ... 8 other).
//
// A backend also keeps what the platform reported where the closed set is
// too coarse (its cause): the POSIX code of a failed socket operation, or a
// host name that did not resolve. A port already in use is code other with
// the cause EADDRINUSE, which a caller may retry. The cause is not coded,
// compared or hashed: two errors with the same code and detail are equal.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Error.hpp"
#include "platform/foundation/JsonFwd.hpp"
#include "platform/foundation/PosixErrorCode.hpp"

namespace quarn::networking {

enum class QuarnNetworkErrorCode {
  cancelled,
  closed,
  connectionRefused,
  invalidConfiguration,
  networkDown,
  timedOut,
  unreachable,
  unsupported,
  other,
};

/// The case name, "connectionRefused".
[[nodiscard]] std::string_view rawValue(QuarnNetworkErrorCode code);
/// No value for any other text.
[[nodiscard]] std::optional<QuarnNetworkErrorCode> networkErrorCodeFromRawValue(std::string_view text);

/// What the platform reported behind a backend's error.
struct QuarnNetworkErrorCause {
  /// The failed socket operation's POSIX code (Darwin numbering).
  std::optional<platform::foundation::PosixErrorCode> posixCode{};
  /// The host name did not resolve.
  bool nameResolution = false;
};

class QuarnNetworkError : public platform::foundation::Error {
 public:
  static constexpr const char* typeNameText = "QuarnNetworking.QuarnNetworkError";

  QuarnNetworkError(QuarnNetworkErrorCode code, std::string detail, QuarnNetworkErrorCause cause = {});

  [[nodiscard]] QuarnNetworkErrorCode networkCode() const noexcept { return networkCode_; }
  [[nodiscard]] const QuarnNetworkErrorCause& cause() const noexcept { return cause_; }
  [[nodiscard]] const std::string& detail() const noexcept { return description(); }

  /// {"code":"timedOut","detail":"..."}
  [[nodiscard]] platform::foundation::Json toJson() const;
  /// Both keys required; an unknown code text fails.
  [[nodiscard]] static QuarnNetworkError fromJson(const platform::foundation::Json& json);

  friend bool operator==(const QuarnNetworkError& a, const QuarnNetworkError& b) {
    return a.networkCode_ == b.networkCode_ && a.detail() == b.detail();
  }

 private:
  QuarnNetworkErrorCode networkCode_;
  QuarnNetworkErrorCause cause_;
};

}  // namespace quarn::networking

template <>
struct std::hash<quarn::networking::QuarnNetworkError> {
  std::size_t operator()(const quarn::networking::QuarnNetworkError& e) const noexcept;
};
