// How product code treats a failed connection, session or send: the cause
// of a failed control session in one of eight words, and predicates for
// fatal errors, expected closures and drops, and retryable listener starts.
// Each function takes any error and looks at it by kind in a fixed order
// (task cancellation, TavrinError, QuarnError, QuarnConnectionFailure, the
// network layer's error, a platform error object by domain and code),
// unwrapping connectionFailed errors as deep as they go.
//
//   catch (...) {
//     auto cause = TavrinConnectionErrorClassifier::classifyControlSessionFailure(std::current_exception());
//     if (TavrinConnectionErrorClassifier::isFatalConnectionError(std::current_exception())) reconnect();
//   }
//
// The network layer's error is platform::network::NetworkError: a POSIX
// error with its code (Darwin numbering; a connect timeout is ETIMEDOUT) or
// a name resolution (DNS) failure. The backends' QuarnNetworkError counts
// as a POSIX error of the condition its code names (cancelled ECANCELED,
// closed ECONNRESET, connectionRefused ECONNREFUSED, networkDown ENETDOWN,
// timedOut ETIMEDOUT, unreachable EHOSTUNREACH); for the rest, as what its
// cause says the platform reported (a POSIX error with that code, or a DNS
// failure), else as another kind. A platform error object is any error by
// its diagnostics domain and code; one that names an underlying error is a
// TavrinUnderlyingErrorObject. The functions are pure and never throw.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Error.hpp"

namespace tavrin::connectivity {

enum class TavrinControlSessionFailureClassification {
  timeout,
  transportLoss,
  connectionRefused,
  addressUnavailable,
  hostIdentityMismatch,
  clockSkewSuspected,
  cancelled,
  other,
};

/// The case name.
[[nodiscard]] std::string_view rawValue(TavrinControlSessionFailureClassification classification);
/// Exact, case-sensitive; any other text gives no value.
[[nodiscard]] std::optional<TavrinControlSessionFailureClassification> controlSessionFailureClassificationFromRawValue(
    std::string_view text);

/// A platform error object of any domain and code that names an underlying
/// error (what a platform keeps in its user info), as the network layer of
/// another platform reports one.
class TavrinUnderlyingErrorObject : public platform::foundation::Error {
 public:
  TavrinUnderlyingErrorObject(std::string description, std::string domain, std::int64_t code,
                              std::exception_ptr underlying);
  [[nodiscard]] const std::exception_ptr& underlyingError() const noexcept { return underlying_; }

 private:
  std::exception_ptr underlying_;
};

struct TavrinConnectionErrorClassifier {
  [[nodiscard]] static TavrinControlSessionFailureClassification classifyControlSessionFailure(
      const std::exception_ptr& error);
  [[nodiscard]] static bool isFatalConnectionError(const std::exception_ptr& error);
  [[nodiscard]] static bool isExpectedBootstrapConnectionClosure(const std::exception_ptr& error);
  [[nodiscard]] static bool isExpectedLifecycleControlSendFailure(const std::exception_ptr& error);
  /// The diagnostics bus's own answer, unchanged.
  [[nodiscard]] static bool isLikelyUserDependent(const std::exception_ptr& error);
  [[nodiscard]] static bool isRecoverableAudioSendPressure(const std::exception_ptr& error);
  [[nodiscard]] static bool isExpectedBestEffortInputSendFailure(const std::exception_ptr& error);
  [[nodiscard]] static bool isExpectedRealtimeInputQueueDrop(const std::exception_ptr& error);
  [[nodiscard]] static bool isRetryableListenerStartError(const std::exception_ptr& error);

  /// The message rule on a text: lower-cased, by substring tests in a fixed order; none when nothing matches.
  [[nodiscard]] static std::optional<TavrinControlSessionFailureClassification> classifyMessage(
      std::string_view message);
};

}  // namespace tavrin::connectivity
