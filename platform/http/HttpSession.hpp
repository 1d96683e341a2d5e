// An HTTPS client session: requests over TLS (the certificate chain checked
// against the session's trust anchors, the host name or address checked
// against the certificate, SNI sent for names), with kept-alive connections
// reused per origin. Redirects are not followed: a 3xx reply is returned as
// it is. A reply whose header exceeds HttpLimits::maxHeaderBytes or whose
// body exceeds HttpLimits::maxBodyBytes fails with HttpError::tooLarge.
//
//   auto session = HttpSession::make({.trustedCertificateFiles = {"/tmp/ca.pem"}});
//   HttpRequest request{.method = "GET", .url = *Url::parse("https://127.0.0.1:8443/v1/x")};
//   HttpResponse reply = co_await session->load(std::move(request));
//
// Each request is bounded by its timeout as a whole (connect, handshake,
// write and read); cancelling the caller ends it at once and closes its
// connection. Any thread may call; requests run side by side.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "platform/foundation/Bytes.hpp"
#include "platform/http/HttpError.hpp"
#include "platform/http/Url.hpp"

namespace platform::http {

struct HttpHeader {
  std::string name;
  std::string value;
  friend bool operator==(const HttpHeader&, const HttpHeader&) = default;
};

struct HttpRequest {
  /// Sent as given.
  std::string method = "GET";
  /// An "https" URL; any other scheme fails with HttpError::invalidRequest.
  Url url;
  /// Sent in this order after "Host"; a name or value with a line break fails the request.
  std::vector<HttpHeader> headers;
  /// With a body, "Content-Length" is added.
  std::optional<platform::foundation::Bytes> body;
  std::chrono::milliseconds timeout{60000};
};

struct HttpResponse {
  int statusCode = 0;
  std::vector<HttpHeader> headers;
  platform::foundation::Bytes body;
};

struct HttpSessionConfiguration {
  /// PEM files whose certificates the session trusts.
  std::vector<std::string> trustedCertificateFiles;
  /// Whether the system's certificate store is trusted too.
  bool trustSystemCertificates = true;
  /// Idle connections kept per origin; more are closed.
  std::size_t maxIdleConnectionsPerOrigin = 4;
  /// An idle connection older than this is closed instead of reused.
  std::chrono::seconds idleTimeout{30};
};

class HttpSession {
 public:
  /// Throws HttpError::tlsFailed when a trust file cannot be read.
  [[nodiscard]] static std::shared_ptr<HttpSession> make(HttpSessionConfiguration configuration = {});
  /// The process-wide session over the system's trust store.
  [[nodiscard]] static const std::shared_ptr<HttpSession>& shared();

  ~HttpSession();
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  /// The reply, whatever its status. Throws HttpError, NetworkError (connect,
  /// name resolution) or CancellationError. A kept-alive connection that the
  /// server had closed meanwhile is replaced once, transparently.
  [[nodiscard]] boost::asio::awaitable<HttpResponse> load(HttpRequest request);

  /// TLS connections this session has opened so far.
  [[nodiscard]] std::size_t openedConnectionCount() const;
  /// Closes every idle connection.
  void closeIdleConnections();

  struct State;
  /// For the WebSocket client of this layer.
  [[nodiscard]] const std::shared_ptr<State>& state() const noexcept { return state_; }

 private:
  explicit HttpSession(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace platform::http
