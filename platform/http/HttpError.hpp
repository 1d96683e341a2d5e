// The error of the HTTP and WebSocket client: a request it refuses to send,
// a TLS handshake that fails (an untrusted certificate, a name that does not
// match), a request that runs out of time, a reply or message beyond the
// client's bounds, a reply that is no HTTP, a connection that ends early, or
// a refused WebSocket upgrade. Connecting the socket itself fails with
// platform::network::NetworkError.
//
//   catch (const HttpError& e) { if (e.kind() == HttpError::Kind::tlsFailed) ... }
#pragma once

#include <string>

#include "platform/foundation/Error.hpp"

namespace platform::http {

class HttpError : public platform::foundation::Error {
 public:
  enum class Kind {
    invalidRequest = 0,
    tlsFailed = 1,
    timedOut = 2,
    tooLarge = 3,
    invalidResponse = 4,
    connectionClosed = 5,
    upgradeRefused = 6,
  };

  static constexpr const char* diagnosticsDomain = "platform.http.HttpError";

  /// "The HTTP request is invalid: " + reason.
  [[nodiscard]] static HttpError invalidRequest(const std::string& reason);
  /// "The TLS handshake failed: " + reason.
  [[nodiscard]] static HttpError tlsFailed(const std::string& reason);
  /// "The HTTP request timed out."
  [[nodiscard]] static HttpError timedOut();
  /// "The server sent more than the client accepts: " + what.
  [[nodiscard]] static HttpError tooLarge(const std::string& what);
  /// "The server sent an invalid HTTP response: " + reason.
  [[nodiscard]] static HttpError invalidResponse(const std::string& reason);
  /// "The connection closed: " + reason.
  [[nodiscard]] static HttpError connectionClosed(const std::string& reason);
  /// "The WebSocket upgrade was refused with status " + status.
  [[nodiscard]] static HttpError upgradeRefused(int status);

  [[nodiscard]] Kind kind() const noexcept { return kind_; }

 private:
  HttpError(Kind kind, std::string description);
  Kind kind_;
};

/// The bounds on what a server may send. A reply or message beyond them
/// fails with HttpError::tooLarge and its connection is closed.
struct HttpLimits {
  static constexpr std::size_t maxBodyBytes = 1024 * 1024;
  static constexpr std::size_t maxHeaderBytes = 8 * 1024;
  static constexpr std::size_t maxWebSocketMessageBytes = 1024 * 1024;
};

}  // namespace platform::http
