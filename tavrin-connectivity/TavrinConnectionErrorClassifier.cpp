#include "tavrin-connectivity/TavrinConnectionErrorClassifier.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <system_error>
#include <utility>

#include "Quarn/foundation/QuarnDiagnostics.hpp"
#include "Quarn/foundation/QuarnError.hpp"
#include "Quarn/peers/QuarnConnectionFailure.hpp"
#include "Quarn/session/QuarnSessionHelloError.hpp"
#include "platform/foundation/PosixErrorCode.hpp"
#include "platform/foundation/Text.hpp"
#include "platform/network/NetworkError.hpp"
#include "quarn-networking/QuarnNetworkError.hpp"
#include "tavrin-connectivity/TavrinConnectionErrors.hpp"
#include "tavrin-core/TavrinError.hpp"

namespace tavrin::connectivity {
namespace {

namespace pf = platform::foundation;
using Classification = TavrinControlSessionFailureClassification;
using Reason = quarn::QuarnConnectionFailureReason;
using Posix = pf::PosixErrorCode;

/// What the rules read of one error, taken apart once.
struct ErrorView {
  enum class Kind { cancellation, helloError, tavrin, quarn, connectionFailure, network, object };
  enum class NetworkKind { posix, dns, other };

  Kind kind = Kind::object;
  std::optional<TavrinError> tavrin;
  std::optional<quarn::QuarnError> quarn;
  std::optional<quarn::QuarnConnectionFailure> failure;
  std::optional<quarn::QuarnSessionHelloError> hello;
  NetworkKind networkKind = NetworkKind::other;
  /// The network error's POSIX code.
  std::optional<Posix> networkPosixCode;
  /// As a platform error object.
  std::string domain;
  std::int64_t code = 0;
  std::exception_ptr underlying;
  std::string description;
};

ErrorView viewOf(const std::exception_ptr& error) {
  ErrorView view;
  if (!error) return view;
  try {
    std::rethrow_exception(error);
  } catch (const pf::CancellationError&) {
    view.kind = ErrorView::Kind::cancellation;
  } catch (const quarn::QuarnSessionHelloError& e) {
    view.kind = ErrorView::Kind::helloError;
    view.hello = e;
  } catch (const TavrinError& e) {
    view.kind = ErrorView::Kind::tavrin;
    view.tavrin = e;
  } catch (const quarn::QuarnError& e) {
    view.kind = ErrorView::Kind::quarn;
    view.quarn = e;
  } catch (const quarn::QuarnConnectionFailure& e) {
    view.kind = ErrorView::Kind::connectionFailure;
    view.failure = e;
  } catch (const platform::network::NetworkError& e) {
    view.kind = ErrorView::Kind::network;
    if (e.kind() == platform::network::NetworkError::Kind::dns) {
      view.networkKind = ErrorView::NetworkKind::dns;
    } else if (e.posixCode()) {
      view.networkKind = ErrorView::NetworkKind::posix;
      view.networkPosixCode = e.posixCode();
    }
  } catch (const quarn::networking::QuarnNetworkError& e) {
    // The backends' own error: its code names the POSIX condition it came from.
    view.kind = ErrorView::Kind::network;
    using Code = quarn::networking::QuarnNetworkErrorCode;
    std::optional<Posix> posix;
    switch (e.networkCode()) {
      case Code::cancelled: posix = Posix::ecanceled; break;
      case Code::closed: posix = Posix::econnreset; break;
      case Code::connectionRefused: posix = Posix::econnrefused; break;
      case Code::networkDown: posix = Posix::enetdown; break;
      case Code::timedOut: posix = Posix::etimedout; break;
      case Code::unreachable: posix = Posix::ehostunreach; break;
      case Code::invalidConfiguration:
      case Code::unsupported:
      case Code::other: break;
    }
    // Where the code names no such condition (a port in use, a failed
    // look-up), what the platform reported decides.
    if (!posix && e.cause().nameResolution) {
      view.networkKind = ErrorView::NetworkKind::dns;
    } else {
      if (!posix) posix = e.cause().posixCode;
      if (posix) {
        view.networkKind = ErrorView::NetworkKind::posix;
        view.networkPosixCode = posix;
      }
    }
  } catch (const TavrinUnderlyingErrorObject& e) {
    view.underlying = e.underlyingError();
  } catch (...) {
  }
  const auto identity = pf::identify(error);
  view.domain = identity.domain;
  view.code = identity.code;
  view.description = identity.description;
  return view;
}

bool inPosixDomain(const ErrorView& view) { return view.domain == pf::PosixError::kDomain; }

/// The object's code when it is a POSIX error code (a known one, in 32 bits).
std::optional<Posix> posixCodeOfObject(const ErrorView& view) {
  if (!inPosixDomain(view)) return std::nullopt;
  if (view.code < INT32_MIN || view.code > INT32_MAX) return std::nullopt;
  return pf::posixErrorCodeFromRawValue(static_cast<std::int32_t>(view.code));
}

Classification classifyPosixCode(Posix code) {
  switch (code) {
    case Posix::epipe:
    case Posix::enetdown:
    case Posix::enetunreach:
    case Posix::enetreset:
    case Posix::econnaborted:
    case Posix::econnreset:
    case Posix::enotconn:
    case Posix::ehostdown:
    case Posix::ehostunreach: return Classification::transportLoss;
    case Posix::eaddrnotavail: return Classification::addressUnavailable;
    case Posix::etimedout: return Classification::timeout;
    case Posix::econnrefused: return Classification::connectionRefused;
    case Posix::ecanceled: return Classification::cancelled;
    default: return Classification::other;
  }
}

Classification classifyReason(Reason reason) {
  switch (reason) {
    case Reason::cancelled: return Classification::cancelled;
    case Reason::closed: return Classification::transportLoss;
    case Reason::timedOut: return Classification::timeout;
    case Reason::transportLoss: return Classification::transportLoss;
    case Reason::connectionRefused: return Classification::connectionRefused;
    case Reason::addressUnavailable: return Classification::addressUnavailable;
    case Reason::other: return Classification::other;
  }
  return Classification::other;
}

constexpr std::array fatalPosixCodes{Posix::ecanceled, Posix::econnreset,    Posix::enotconn,
                                     Posix::epipe,     Posix::eaddrnotavail, Posix::econnrefused};
bool isFatalPosixCode(Posix code) {
  return std::find(fatalPosixCodes.begin(), fatalPosixCodes.end(), code) != fatalPosixCodes.end();
}

/// How a fatal code reads inside another error's description.
bool mentionsFatalPosixCode(std::string_view description) {
  return std::any_of(fatalPosixCodes.begin(), fatalPosixCodes.end(), [description](Posix code) {
    const auto text = "POSIXErrorCode(rawValue: " + std::to_string(static_cast<std::int32_t>(code)) + ")";
    return description.find(text) != std::string_view::npos;
  });
}

bool isClosedOrCancelled(const quarn::QuarnConnectionFailure& failure) {
  return failure.reason() == Reason::cancelled || failure.reason() == Reason::closed;
}

bool isExpectedInputSendPosixCode(Posix code) {
  return code == Posix::epipe || code == Posix::econnreset || code == Posix::enotconn || code == Posix::ecanceled;
}

using Classifier = TavrinConnectionErrorClassifier;

}  // namespace

std::string_view rawValue(TavrinControlSessionFailureClassification classification) {
  switch (classification) {
    case Classification::timeout: return "timeout";
    case Classification::transportLoss: return "transportLoss";
    case Classification::connectionRefused: return "connectionRefused";
    case Classification::addressUnavailable: return "addressUnavailable";
    case Classification::hostIdentityMismatch: return "hostIdentityMismatch";
    case Classification::clockSkewSuspected: return "clockSkewSuspected";
    case Classification::cancelled: return "cancelled";
    case Classification::other: return "other";
  }
  return "other";
}

std::optional<TavrinControlSessionFailureClassification> controlSessionFailureClassificationFromRawValue(
    std::string_view text) {
  for (auto c : {Classification::timeout, Classification::transportLoss, Classification::connectionRefused,
                 Classification::addressUnavailable, Classification::hostIdentityMismatch,
                 Classification::clockSkewSuspected, Classification::cancelled, Classification::other}) {
    if (rawValue(c) == text) return c;
  }
  return std::nullopt;
}

TavrinUnderlyingErrorObject::TavrinUnderlyingErrorObject(std::string description, std::string domain, std::int64_t code,
                                                         std::exception_ptr underlying)
    : Error(std::move(description), domain, code, domain), underlying_(std::move(underlying)) {}

std::optional<Classification> Classifier::classifyMessage(std::string_view message) {
  const auto text = pf::lowercased(std::string(message));
  const auto contains = [&text](const char* needle) { return text.find(needle) != std::string::npos; };
  if (contains("proximity path validation failed")) return Classification::transportLoss;
  if (contains("failed to resolve") || contains("nodename nor servname provided") ||
      contains("name or service not known"))
    return Classification::addressUnavailable;
  if (contains("timed out waiting for host bootstrap response")) return Classification::timeout;
  static const auto closedBeforeControlStream =
      pf::lowercased(TavrinConnectionErrors::authenticatedSessionClosedBeforeControlStreamOpenedDetail);
  if (contains("control stream closed before receiving bootstrap response") ||
      contains(closedBeforeControlStream.c_str()))
    return Classification::transportLoss;
  if (contains("host identity mismatch")) return Classification::hostIdentityMismatch;
  if (contains("rejected as a replay")) return Classification::clockSkewSuspected;
  return std::nullopt;
}

Classification Classifier::classifyControlSessionFailure(const std::exception_ptr& error) {
  const auto view = viewOf(error);
  switch (view.kind) {
    case ErrorView::Kind::cancellation: return Classification::cancelled;
    case ErrorView::Kind::helloError:
      return view.hello->errorCase() == quarn::QuarnSessionHelloError::Case::replayRejected
                 ? Classification::clockSkewSuspected
                 : Classification::other;
    case ErrorView::Kind::tavrin:
      switch (view.tavrin->kind()) {
        case TavrinError::Kind::connectionFailed: return classifyControlSessionFailure(view.tavrin->underlyingError());
        case TavrinError::Kind::protocolError:
          return classifyMessage(view.tavrin->message()).value_or(Classification::other);
        case TavrinError::Kind::timeout: return Classification::timeout;
        default: return Classification::other;
      }
    case ErrorView::Kind::quarn:
      switch (view.quarn->kind()) {
        case quarn::QuarnError::Kind::connectionFailed: {
          // A wrapped connection failure by its reason; anything else as itself.
          const auto inner = viewOf(view.quarn->underlyingError());
          if (inner.kind == ErrorView::Kind::connectionFailure) return classifyReason(inner.failure->reason());
          return classifyControlSessionFailure(view.quarn->underlyingError());
        }
        case quarn::QuarnError::Kind::protocolError:
          return classifyMessage(view.quarn->protocolMessage()).value_or(Classification::other);
        case quarn::QuarnError::Kind::timeout: return Classification::timeout;
        default: return Classification::other;
      }
    case ErrorView::Kind::connectionFailure: return classifyReason(view.failure->reason());
    case ErrorView::Kind::network:
      switch (view.networkKind) {
        case ErrorView::NetworkKind::posix:
          return view.networkPosixCode ? classifyPosixCode(*view.networkPosixCode) : Classification::other;
        case ErrorView::NetworkKind::dns: return Classification::addressUnavailable;
        case ErrorView::NetworkKind::other: return Classification::other;
      }
      return Classification::other;
    case ErrorView::Kind::object: {
      // A POSIX-domain code outside 32 bits is no POSIX code: other.
      if (auto code = posixCodeOfObject(view)) return classifyPosixCode(*code);
      return Classification::other;
    }
  }
  return Classification::other;
}

bool Classifier::isFatalConnectionError(const std::exception_ptr& error) {
  const auto view = viewOf(error);
  if (view.kind == ErrorView::Kind::tavrin) {
    const auto kind = view.tavrin->kind();
    if (kind == TavrinError::Kind::connectionFailed || kind == TavrinError::Kind::authenticationFailed ||
        kind == TavrinError::Kind::timeout)
      return true;
  } else if (view.kind == ErrorView::Kind::network && view.networkKind == ErrorView::NetworkKind::posix) {
    return view.networkPosixCode && isFatalPosixCode(*view.networkPosixCode);
  } else if (view.kind == ErrorView::Kind::quarn) {
    return view.quarn->kind() == quarn::QuarnError::Kind::connectionFailed ||
           view.quarn->kind() == quarn::QuarnError::Kind::protocolError;
  } else if (view.kind != ErrorView::Kind::tavrin) {
    if (auto code = posixCodeOfObject(view)) return isFatalPosixCode(*code);
    if (view.domain == "NWError") {
      if (view.code == -65554 || view.code == -65555) return true;
      if (view.underlying) {
        const auto inner = viewOf(view.underlying);
        if (auto code = posixCodeOfObject(inner)) return isFatalPosixCode(*code);
      }
    }
  }
  return mentionsFatalPosixCode(view.description);
}

bool Classifier::isExpectedBootstrapConnectionClosure(const std::exception_ptr& error) {
  const auto view = viewOf(error);
  switch (view.kind) {
    case ErrorView::Kind::cancellation: return true;
    case ErrorView::Kind::tavrin:
      switch (view.tavrin->kind()) {
        case TavrinError::Kind::connectionFailed:
          return isExpectedBootstrapConnectionClosure(view.tavrin->underlyingError());
        case TavrinError::Kind::connectionRejected:
          return view.tavrin->rejection() &&
                 view.tavrin->rejection()->reason != TavrinConnectionRejection::Reason::unknown;
        case TavrinError::Kind::protocolError:
          return view.tavrin->message() ==
                     TavrinConnectionErrors::authenticatedSessionClosedBeforeControlStreamOpenedDetail ||
                 view.tavrin->message() == "Control stream closed before session bootstrap request";
        default: return false;
      }
    case ErrorView::Kind::quarn:
      return view.quarn->kind() == quarn::QuarnError::Kind::connectionFailed &&
             isExpectedBootstrapConnectionClosure(view.quarn->underlyingError());
    case ErrorView::Kind::connectionFailure: return isClosedOrCancelled(*view.failure);
    default: return false;
  }
}

bool Classifier::isExpectedLifecycleControlSendFailure(const std::exception_ptr& error) {
  const auto view = viewOf(error);
  switch (view.kind) {
    case ErrorView::Kind::cancellation: return true;
    case ErrorView::Kind::quarn: return view.quarn->kind() == quarn::QuarnError::Kind::connectionFailed;
    case ErrorView::Kind::tavrin:
      if (view.tavrin->kind() == TavrinError::Kind::connectionFailed)
        return isExpectedLifecycleControlSendFailure(view.tavrin->underlyingError());
      return view.tavrin->kind() == TavrinError::Kind::streamNotFound;
    case ErrorView::Kind::connectionFailure: return isClosedOrCancelled(*view.failure);
    default: return false;
  }
}

bool Classifier::isLikelyUserDependent(const std::exception_ptr& error) {
  return quarn::QuarnDiagnosticsActionability::isLikelyUserDependent(error);
}

bool Classifier::isRecoverableAudioSendPressure(const std::exception_ptr& error) {
  const auto view = viewOf(error);
  switch (view.kind) {
    case ErrorView::Kind::quarn:
      return view.quarn->kind() == quarn::QuarnError::Kind::connectionFailed &&
             isRecoverableAudioSendPressure(view.quarn->underlyingError());
    case ErrorView::Kind::tavrin:
      return view.tavrin->kind() == TavrinError::Kind::connectionFailed &&
             isRecoverableAudioSendPressure(view.tavrin->underlyingError());
    case ErrorView::Kind::connectionFailure:
      if (view.failure->posixCode() == Posix::ecanceled) return true;
      return view.failure->detail() && *view.failure->detail() == "Unreliable send queue cancelled.";
    default: return false;
  }
}

bool Classifier::isExpectedBestEffortInputSendFailure(const std::exception_ptr& error) {
  const auto view = viewOf(error);
  switch (view.kind) {
    case ErrorView::Kind::cancellation: return true;
    case ErrorView::Kind::tavrin:
      return view.tavrin->kind() == TavrinError::Kind::connectionFailed &&
             isExpectedBestEffortInputSendFailure(view.tavrin->underlyingError());
    case ErrorView::Kind::quarn:
      if (view.quarn->kind() == quarn::QuarnError::Kind::connectionFailed)
        return isExpectedBestEffortInputSendFailure(view.quarn->underlyingError());
      return view.quarn->kind() == quarn::QuarnError::Kind::protocolError;
    case ErrorView::Kind::connectionFailure: return isClosedOrCancelled(*view.failure);
    case ErrorView::Kind::network:
      if (view.networkKind == ErrorView::NetworkKind::posix)
        return view.networkPosixCode && isExpectedInputSendPosixCode(*view.networkPosixCode);
      break;
    default: break;
  }
  if (auto code = posixCodeOfObject(view)) return isExpectedInputSendPosixCode(*code);
  return false;
}

bool Classifier::isExpectedRealtimeInputQueueDrop(const std::exception_ptr& error) {
  const auto view = viewOf(error);
  if (view.kind == ErrorView::Kind::network)
    return view.networkKind == ErrorView::NetworkKind::posix && view.networkPosixCode == Posix::ecanceled;
  return posixCodeOfObject(view) == Posix::ecanceled;
}

bool Classifier::isRetryableListenerStartError(const std::exception_ptr& error) {
  const auto view = viewOf(error);
  return view.kind == ErrorView::Kind::network && view.networkKind == ErrorView::NetworkKind::posix &&
         (view.networkPosixCode == Posix::eaddrinuse || view.networkPosixCode == Posix::eaddrnotavail);
}

}  // namespace tavrin::connectivity
