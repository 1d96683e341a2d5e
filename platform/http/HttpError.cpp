#include "platform/http/HttpError.hpp"

namespace platform::http {

HttpError::HttpError(Kind kind, std::string description)
    : Error(std::move(description), diagnosticsDomain, static_cast<std::int64_t>(kind), diagnosticsDomain),
      kind_(kind) {}

HttpError HttpError::invalidRequest(const std::string& reason) {
  return HttpError(Kind::invalidRequest, "The HTTP request is invalid: " + reason);
}
HttpError HttpError::tlsFailed(const std::string& reason) {
  return HttpError(Kind::tlsFailed, "The TLS handshake failed: " + reason);
}
HttpError HttpError::timedOut() { return HttpError(Kind::timedOut, "The HTTP request timed out."); }
HttpError HttpError::tooLarge(const std::string& what) {
  return HttpError(Kind::tooLarge, "The server sent more than the client accepts: " + what);
}
HttpError HttpError::invalidResponse(const std::string& reason) {
  return HttpError(Kind::invalidResponse, "The server sent an invalid HTTP response: " + reason);
}
HttpError HttpError::connectionClosed(const std::string& reason) {
  return HttpError(Kind::connectionClosed, "The connection closed: " + reason);
}
HttpError HttpError::upgradeRefused(int status) {
  return HttpError(Kind::upgradeRefused, "The WebSocket upgrade was refused with status " + std::to_string(status));
}

}  // namespace platform::http
