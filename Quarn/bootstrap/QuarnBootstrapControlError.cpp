#include "Quarn/bootstrap/QuarnBootstrapControlError.hpp"

namespace quarn {

namespace {

std::string describe(QuarnBootstrapControlError::Kind kind, const std::string& text) {
  using K = QuarnBootstrapControlError::Kind;
  switch (kind) {
    case K::connectionFailed: return "Bootstrap control connection failed: " + text;
    case K::protocolViolation: return "Bootstrap control protocol error: " + text;
    case K::requestRejected: return "Bootstrap control request was rejected: " + text;
    case K::invalidEndpoint: return "Bootstrap control endpoint is invalid.";
    case K::missingAuthSecret: return "Bootstrap control requires an auth secret from peer metadata.";
    case K::timedOut: return "Bootstrap control request timed out.";
  }
  return {};
}

}  // namespace

QuarnBootstrapControlError::QuarnBootstrapControlError(Kind kind, std::string text)
    : Error(describe(kind, text), "Quarn.QuarnBootstrapControlError", static_cast<std::int64_t>(kind),
            "Quarn.QuarnBootstrapControlError"),
      kind_(kind),
      text_(std::move(text)) {}

QuarnBootstrapControlError QuarnBootstrapControlError::connectionFailed(std::string text) {
  return {Kind::connectionFailed, std::move(text)};
}
QuarnBootstrapControlError QuarnBootstrapControlError::protocolViolation(std::string text) {
  return {Kind::protocolViolation, std::move(text)};
}
QuarnBootstrapControlError QuarnBootstrapControlError::requestRejected(std::string text) {
  return {Kind::requestRejected, std::move(text)};
}
QuarnBootstrapControlError QuarnBootstrapControlError::invalidEndpoint() { return {Kind::invalidEndpoint, {}}; }
QuarnBootstrapControlError QuarnBootstrapControlError::missingAuthSecret() { return {Kind::missingAuthSecret, {}}; }
QuarnBootstrapControlError QuarnBootstrapControlError::timedOut() { return {Kind::timedOut, {}}; }

}  // namespace quarn
