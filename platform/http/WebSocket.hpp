// A WebSocket client over TLS ("wss" only), for a server that pushes
// messages. The object is made unconnected; the first receive() connects,
// checks the certificate as HttpSession does, and sends the upgrade with
// the caller's headers in order (a later header of the same name replaces
// an earlier one). It answers pings but sends nothing of its own.
//
//   auto socket = WebSocketConnection::make(session, *Url::parse("wss://127.0.0.1:8443/ws"), headers, 60s);
//   for (;;) { WebSocketMessage m = co_await socket->receive(); ... }   // throws at the end
//   socket->cancel();   // any thread: close code 1001, and a pending receive fails
//
// A message beyond HttpLimits::maxWebSocketMessageBytes fails the receive
// with HttpError::tooLarge and ends the connection.
#pragma once

#include <chrono>
#include <memory>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "platform/foundation/Bytes.hpp"
#include "platform/http/HttpSession.hpp"
#include "platform/http/Url.hpp"

namespace platform::http {

struct WebSocketMessage {
  enum class Kind { text, binary };
  Kind kind = Kind::text;
  platform::foundation::Bytes data;
};

class WebSocketConnection {
 public:
  /// `url` must be "wss"; the handshake (connect, TLS, upgrade) is bounded by `handshakeTimeout`.
  [[nodiscard]] static std::shared_ptr<WebSocketConnection> make(std::shared_ptr<HttpSession> session, Url url,
                                                                 std::vector<HttpHeader> headers,
                                                                 std::chrono::milliseconds handshakeTimeout);
  ~WebSocketConnection();
  WebSocketConnection(const WebSocketConnection&) = delete;
  WebSocketConnection& operator=(const WebSocketConnection&) = delete;

  /// The next message; connects first on the first call. Throws HttpError
  /// (upgradeRefused, tlsFailed, tooLarge, connectionClosed, timedOut),
  /// NetworkError or CancellationError; after a failure every later call fails.
  [[nodiscard]] boost::asio::awaitable<WebSocketMessage> receive();
  /// Sends a close with code 1001 (going away) when the upgrade is done, then
  /// closes the socket. Any thread; idempotent.
  void cancel();

  struct State;

 private:
  explicit WebSocketConnection(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace platform::http
