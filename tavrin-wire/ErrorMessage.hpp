// The body of the control kind error: a machine-readable code, a text for
// people and, for a failure tied to an application, its bundle identifier.
// Two codes stand for the host's runtime conditions (session locked, waiting
// for host approval) and convert to and from them.
//
//   ErrorMessage{errorCode(TavrinRuntimeConditionError::sessionLocked()), "Locked", std::nullopt};
#pragma once

#include <optional>
#include <string>

#include "platform/foundation/JsonFwd.hpp"
#include "platform/foundation/RawValues.hpp"
#include "tavrin-core/TavrinRuntimeConditionError.hpp"

namespace tavrin::wire {

using platform::foundation::Json;

enum class ErrorMessageCode {
  unknown,
  invalidMessage,
  streamNotFound,
  windowNotFound,
  appStreamStartupFailed,
  encodingError,
  decodingError,
  networkError,
  authRequired,
  permissionDenied,
  virtualDisplayStartFailed,
  virtualDisplayResizeFailed,
  sessionLocked,
  waitingForHostApproval,
};
PLATFORM_RAW_VALUES(ErrorMessageCode, {ErrorMessageCode::unknown, "unknown"},
                    {ErrorMessageCode::invalidMessage, "invalidMessage"},
                    {ErrorMessageCode::streamNotFound, "streamNotFound"},
                    {ErrorMessageCode::windowNotFound, "windowNotFound"},
                    {ErrorMessageCode::appStreamStartupFailed, "appStreamStartupFailed"},
                    {ErrorMessageCode::encodingError, "encodingError"},
                    {ErrorMessageCode::decodingError, "decodingError"},
                    {ErrorMessageCode::networkError, "networkError"},
                    {ErrorMessageCode::authRequired, "authRequired"},
                    {ErrorMessageCode::permissionDenied, "permissionDenied"},
                    {ErrorMessageCode::virtualDisplayStartFailed, "virtualDisplayStartFailed"},
                    {ErrorMessageCode::virtualDisplayResizeFailed, "virtualDisplayResizeFailed"},
                    {ErrorMessageCode::sessionLocked, "sessionLocked"},
                    {ErrorMessageCode::waitingForHostApproval, "waitingForHostApproval"})

/// The code of a runtime condition.
[[nodiscard]] ErrorMessageCode errorCode(const TavrinRuntimeConditionError& condition) noexcept;
/// The runtime condition of sessionLocked and waitingForHostApproval; none for the other codes.
[[nodiscard]] std::optional<TavrinRuntimeConditionError> runtimeConditionError(ErrorMessageCode code);

struct ErrorMessage {
  using ErrorCode = ErrorMessageCode;

  ErrorCode code = ErrorCode::unknown;
  std::string message;
  std::optional<std::string> bundleIdentifier;

  /// "code" and "message" always, "bundleIdentifier" when present.
  [[nodiscard]] Json toJson() const;
  /// An unknown code fails the body; there is no fallback to unknown.
  [[nodiscard]] static ErrorMessage fromJson(const Json& json);
};

}  // namespace tavrin::wire
