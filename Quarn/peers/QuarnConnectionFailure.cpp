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
using Reason = QuarnConnectionFailureReason;

std::string_view rawValue(Reason reason) {
  switch (reason) {
    case Reason::cancelled: return "cancelled";
    case Reason::closed: return "closed";
    case Reason::timedOut: return "timedOut";
    case Reason::transportLoss: return "transportLoss";
    case Reason::connectionRefused: return "connectionRefused";
    case Reason::addressUnavailable: return "addressUnavailable";
    case Reason::other: return "other";
  }
  return "other";
}

std::optional<Reason> connectionFailureReasonFromRawValue(std::string_view text) {
  for (auto reason : allConnectionFailureReasons)
    if (rawValue(reason) == text) return reason;
  return std::nullopt;
}

std::string_view failureText(Reason reason) {
  switch (reason) {
    case Reason::cancelled: return "Connection cancelled.";
    case Reason::closed: return "Connection closed.";
    case Reason::timedOut: return "Connection timed out.";
    case Reason::transportLoss: return "Connection lost.";
    case Reason::connectionRefused: return "Connection refused.";
    case Reason::addressUnavailable: return "Address unavailable.";
    case Reason::other: return "Connection failed.";
  }
  return "Connection failed.";
}

pf::Json toJson(Reason reason) { return std::string(rawValue(reason)); }

Reason connectionFailureReasonFromJson(const pf::Json& json) {
  auto text = pf::asString(json, "reason");
  if (auto reason = connectionFailureReasonFromRawValue(text)) return *reason;
  throw pf::JsonDecodingError("Cannot initialize QuarnConnectionFailureReason from invalid String value " + text);
}

Reason reasonForPosixCode(PosixErrorCode code) {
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
      return Reason::transportLoss;
    case PosixErrorCode::eaddrnotavail: return Reason::addressUnavailable;
    case PosixErrorCode::etimedout: return Reason::timedOut;
    case PosixErrorCode::econnrefused: return Reason::connectionRefused;
    case PosixErrorCode::ecanceled: return Reason::cancelled;
    default: return Reason::other;
  }
}

namespace {

std::optional<std::string> trimmed(std::optional<std::string> detail) {
  if (!detail) return std::nullopt;
  return pf::trimmingWhitespaceAndNewlines(*detail);
}

std::string describedText(Reason reason, const std::optional<std::string>& detail) {
  if (detail && !detail->empty()) return *detail;
  return std::string(failureText(reason));
}

Reason reasonForNetworkCode(networking::QuarnNetworkErrorCode code) {
  using networking::QuarnNetworkErrorCode;
  switch (code) {
    case QuarnNetworkErrorCode::cancelled: return Reason::cancelled;
    case QuarnNetworkErrorCode::closed: return Reason::closed;
    case QuarnNetworkErrorCode::connectionRefused: return Reason::connectionRefused;
    case QuarnNetworkErrorCode::invalidConfiguration: return Reason::other;
    case QuarnNetworkErrorCode::networkDown: return Reason::transportLoss;
    case QuarnNetworkErrorCode::timedOut: return Reason::timedOut;
    case QuarnNetworkErrorCode::unreachable: return Reason::transportLoss;
    case QuarnNetworkErrorCode::unsupported: return Reason::other;
    case QuarnNetworkErrorCode::other: return Reason::other;
  }
  return Reason::other;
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

QuarnConnectionFailure::QuarnConnectionFailure(Reason reason, std::optional<PosixErrorCode> posixCode,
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
      return QuarnConnectionFailure(Reason::timedOut, std::nullopt, quarnError->description());
  }
  if (auto* cancellation = dynamic_cast<const pf::CancellationError*>(&error))
    return QuarnConnectionFailure(Reason::cancelled, std::nullopt, cancellation->description());
  if (auto* network = dynamic_cast<const networking::QuarnNetworkError*>(&error))
    return QuarnConnectionFailure(reasonForNetworkCode(network->networkCode()), std::nullopt, network->detail());
  if (auto* posix = dynamic_cast<const pf::PosixError*>(&error)) return fromPosix(posix->posixCode());
  if (auto* system = dynamic_cast<const std::system_error*>(&error)) {
    if (auto code = posixCodeOf(system->code())) return fromPosix(*code);
  }
  if (auto* system = dynamic_cast<const boost::system::system_error*>(&error)) {
    if (auto code = posixCodeOf(system->code())) return fromPosix(*code);
  }
  return QuarnConnectionFailure(Reason::other, std::nullopt, pf::describe(error));
}

QuarnConnectionFailure QuarnConnectionFailure::classify(const std::exception_ptr& error) {
  if (!error) return QuarnConnectionFailure(Reason::other, std::nullopt, std::string("Unknown error"));
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return classify(e);
  } catch (...) {
    return QuarnConnectionFailure(Reason::other, std::nullopt, std::string("Unknown error"));
  }
}

}  // namespace quarn
