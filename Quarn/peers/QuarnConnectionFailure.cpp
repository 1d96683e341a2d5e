#include "Quarn/peers/QuarnConnectionFailure.hpp"

#include <system_error>

#include <boost/system/system_error.hpp>

#include "Quarn/foundation/QuarnError.hpp"
#include "platform/foundation/Json.hpp"
#include "platform/foundation/Text.hpp"
#include "quarn-networking/QuarnNetworkError.hpp"

namespace quarn {

namespace pf = platform::foundation;
using pf::PosixErrorCode;
using FailureReason = QuarnConnectionFailureReason;

std::string_view rawValue(FailureReason reason) {
  switch (reason) {
    case FailureReason::cancelled: return "cancelled";
    case FailureReason::closed: return "closed";
    case FailureReason::timedOut: return "timedOut";
    case FailureReason::transportLoss: return "transportLoss";
    case FailureReason::connectionRefused: return "connectionRefused";
    case FailureReason::addressUnavailable: return "addressUnavailable";
    case FailureReason::other: return "other";
  }
  return "other";
}

std::optional<FailureReason> connectionFailureReasonFromRawValue(std::string_view text) {
  for (auto reason : allConnectionFailureReasons)
    if (rawValue(reason) == text) return reason;
  return std::nullopt;
}

std::string_view failureText(FailureReason reason) {
  switch (reason) {
    case FailureReason::cancelled: return "Connection cancelled.";
    case FailureReason::closed: return "Connection closed.";
    case FailureReason::timedOut: return "Connection timed out.";
    case FailureReason::transportLoss: return "Connection lost.";
    case FailureReason::connectionRefused: return "Connection refused.";
    case FailureReason::addressUnavailable: return "Address unavailable.";
    case FailureReason::other: return "Connection failed.";
  }
  return "Connection failed.";
}

pf::Json toJson(FailureReason reason) { return std::string(rawValue(reason)); }

FailureReason connectionFailureReasonFromJson(const pf::Json& json) {
  auto text = pf::asString(json, "reason");
  if (auto reason = connectionFailureReasonFromRawValue(text)) return *reason;
  throw pf::JsonDecodingError("Cannot initialize QuarnConnectionFailureReason from invalid String value " + text);
}

FailureReason reasonForPosixCode(PosixErrorCode code) {
  switch (code) {
    case PosixErrorCode::epipe:
    case PosixErrorCode::enetdown:
    case PosixErrorCode::enetunreach:
    case PosixErrorCode::enetreset:
    case PosixErrorCode::econnaborted:
    case PosixErrorCode::econnreset:
    case PosixErrorCode::enotconn:
    case PosixErrorCode::ehostdown:
    case PosixErrorCode::ehostunreach:
      return FailureReason::transportLoss;
    case PosixErrorCode::eaddrnotavail: return FailureReason::addressUnavailable;
    case PosixErrorCode::etimedout: return FailureReason::timedOut;
    case PosixErrorCode::econnrefused: return FailureReason::connectionRefused;
    case PosixErrorCode::ecanceled: return FailureReason::cancelled;
    default: return FailureReason::other;
  }
}

namespace {

std::optional<std::string> trimmed(std::optional<std::string> detail) {
  if (!detail) return std::nullopt;
  return pf::trimmingWhitespaceAndNewlines(*detail);
}

std::string describedText(FailureReason reason, const std::optional<std::string>& detail) {
  if (detail && !detail->empty()) return *detail;
  return std::string(failureText(reason));
}

FailureReason reasonForNetworkCode(networking::QuarnNetworkErrorCode code) {
  using networking::QuarnNetworkErrorCode;
  switch (code) {
    case QuarnNetworkErrorCode::cancelled: return FailureReason::cancelled;
    case QuarnNetworkErrorCode::closed: return FailureReason::closed;
    case QuarnNetworkErrorCode::connectionRefused: return FailureReason::connectionRefused;
    case QuarnNetworkErrorCode::invalidConfiguration: return FailureReason::other;
    case QuarnNetworkErrorCode::networkDown: return FailureReason::transportLoss;
    case QuarnNetworkErrorCode::timedOut: return FailureReason::timedOut;
    case QuarnNetworkErrorCode::unreachable: return FailureReason::transportLoss;
    case QuarnNetworkErrorCode::unsupported: return FailureReason::other;
    case QuarnNetworkErrorCode::other: return FailureReason::other;
  }
  return FailureReason::other;
}

// The POSIX code of an operating-system error: an errno of the system or
// generic category, converted to the Darwin numbering.
std::optional<PosixErrorCode> posixCodeOf(const std::error_code& code) {
  if (code.category() != std::system_category() && code.category() != std::generic_category()) return std::nullopt;
  return pf::posixErrorCodeFromErrno(code.value());
}

std::optional<PosixErrorCode> posixCodeOf(const boost::system::error_code& code) {
  if (code.category() != boost::system::system_category() && code.category() != boost::system::generic_category())
    return std::nullopt;
  return pf::posixErrorCodeFromErrno(code.value());
}

QuarnConnectionFailure fromPosix(PosixErrorCode code) {
  return QuarnConnectionFailure(reasonForPosixCode(code), code, pf::PosixError(code).description());
}

}  // namespace

QuarnConnectionFailure::QuarnConnectionFailure(FailureReason reason, std::optional<PosixErrorCode> posixCode,
                                               std::optional<std::string> detail)
    : Error(describedText(reason, trimmed(detail)), typeNameText, static_cast<std::int64_t>(reason), typeNameText),
      reason_(reason),
      posixCode_(posixCode),
      detail_(trimmed(std::move(detail))) {}

QuarnConnectionFailure QuarnConnectionFailure::classify(PosixErrorCode code, std::optional<std::string> detail) {
  return QuarnConnectionFailure(reasonForPosixCode(code), code, std::move(detail));
}

QuarnConnectionFailure QuarnConnectionFailure::classify(const std::exception& error) {
  if (auto* failure = dynamic_cast<const QuarnConnectionFailure*>(&error)) return *failure;
  if (auto* quarnError = dynamic_cast<const QuarnError*>(&error)) {
    if (quarnError->kind() == QuarnError::Kind::connectionFailed && quarnError->underlyingError())
      return classify(quarnError->underlyingError());
    if (quarnError->kind() == QuarnError::Kind::timeout)
      return QuarnConnectionFailure(FailureReason::timedOut, std::nullopt, quarnError->description());
  }
  if (auto* cancellation = dynamic_cast<const pf::CancellationError*>(&error))
    return QuarnConnectionFailure(FailureReason::cancelled, std::nullopt, cancellation->description());
  if (auto* network = dynamic_cast<const networking::QuarnNetworkError*>(&error))
    return QuarnConnectionFailure(reasonForNetworkCode(network->networkCode()), network->cause().posixCode,
                                  network->detail());
  if (auto* posix = dynamic_cast<const pf::PosixError*>(&error)) return fromPosix(posix->posixCode());
  if (auto* system = dynamic_cast<const std::system_error*>(&error)) {
    if (auto code = posixCodeOf(system->code())) return fromPosix(*code);
  }
  if (auto* system = dynamic_cast<const boost::system::system_error*>(&error)) {
    if (auto code = posixCodeOf(system->code())) return fromPosix(*code);
  }
  return QuarnConnectionFailure(FailureReason::other, std::nullopt, pf::describe(error));
}

QuarnConnectionFailure QuarnConnectionFailure::classify(const std::exception_ptr& error) {
  if (!error) return QuarnConnectionFailure(FailureReason::other, std::nullopt, std::string("Unknown error"));
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return classify(e);
  } catch (...) {
    return QuarnConnectionFailure(FailureReason::other, std::nullopt, std::string("Unknown error"));
  }
}

}  // namespace quarn
