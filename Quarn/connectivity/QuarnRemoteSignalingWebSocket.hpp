// The signalling WebSocket of one rendezvous session participant: it opens
// the signed upgrade, turns the service's two message types into events,
// and reports a dropped connection once. It only receives and logs nothing.
//
//   auto socket = client->makeWebSocket(sessionID, "host");
//   socket->connect();
//   while (auto event = co_await socket->events().next()) {
//     if (event->kind == QuarnSignalingWebSocketEvent::Kind::clientJoined) use(event->candidates);
//   }
//   socket->disconnect();
//
// The socket opens only for a "wss" address: an "http" base derives "ws"
// (socketURL), but the signed headers never go out in clear. A connect()
// on a live object replaces the socket; the replaced receive loop ends with
// no event and leaves isAlive() and the event stream to the new socket.
// The event stream is made once and finishes at disconnect() or at the end
// of the current socket's loop. connect(), disconnect() and isAlive() may be
// called from any thread; the receive loop holds the object weakly, so
// dropping the last reference closes the socket.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Quarn/connectivity/QuarnRemoteSignalingRecords.hpp"
#include "platform/concurrency/AsyncStream.hpp"
#include "platform/concurrency/Task.hpp"
#include "platform/http/HttpSession.hpp"
#include "platform/http/Url.hpp"

namespace platform::http {
class WebSocketConnection;
}

namespace quarn {

class QuarnRemoteSignalingWebSocket : public std::enable_shared_from_this<QuarnRemoteSignalingWebSocket> {
 public:
  /// The handshake's time limit (connect, TLS and upgrade).
  static constexpr std::chrono::milliseconds handshakeTimeout{60000};

  /// Unconnected, with no socket and isAlive() false; the headers are sent as given on every connect().
  [[nodiscard]] static std::shared_ptr<QuarnRemoteSignalingWebSocket> make(
      platform::http::Url baseURL, std::string sessionID, std::string role,
      std::vector<platform::http::HttpHeader> preSignedHeaders,
      std::shared_ptr<platform::http::HttpSession> session = platform::http::HttpSession::shared());
  ~QuarnRemoteSignalingWebSocket();
  QuarnRemoteSignalingWebSocket(const QuarnRemoteSignalingWebSocket&) = delete;
  QuarnRemoteSignalingWebSocket& operator=(const QuarnRemoteSignalingWebSocket&) = delete;

  /// Tears down an earlier socket, then opens a new one when the address is
  /// "wss". Reports nothing: success and failure show through isAlive() and events().
  void connect();
  /// Tears the connection down and finishes events() with no event.
  void disconnect();
  [[nodiscard]] bool isAlive() const;
  /// The one event stream; one reader.
  [[nodiscard]] const platform::concurrency::AsyncStream<QuarnSignalingWebSocketEvent>& events() const noexcept {
    return events_;
  }

  /// Handles one text message: yields its event, if it makes one.
  void handleMessage(std::string_view text);
  /// The socket address: "v1/session/ws" appended, the query exactly
  /// "role=<role>", "https" made "wss" and "http" made "ws"; other schemes kept.
  [[nodiscard]] static platform::http::Url socketURL(const platform::http::Url& baseURL, std::string_view role);

  [[nodiscard]] const platform::http::Url& baseURL() const noexcept { return baseURL_; }
  [[nodiscard]] const std::string& sessionID() const noexcept { return sessionID_; }
  [[nodiscard]] const std::string& role() const noexcept { return role_; }
  [[nodiscard]] const std::vector<platform::http::HttpHeader>& preSignedHeaders() const noexcept {
    return preSignedHeaders_;
  }

 private:
  QuarnRemoteSignalingWebSocket(platform::http::Url baseURL, std::string sessionID, std::string role,
                                std::vector<platform::http::HttpHeader> preSignedHeaders,
                                std::shared_ptr<platform::http::HttpSession> session);
  static boost::asio::awaitable<void> receiveLoop(std::weak_ptr<QuarnRemoteSignalingWebSocket> weak,
                                                  std::shared_ptr<platform::http::WebSocketConnection> socket,
                                                  std::uint64_t generation);
  /// Under the lock: ends the socket and the loop of the current generation.
  void tearDownLocked();
  void endLoop(std::uint64_t generation);

  using EventStream = platform::concurrency::AsyncStream<QuarnSignalingWebSocketEvent>;

  const platform::http::Url baseURL_;
  const std::string sessionID_;
  const std::string role_;
  const std::vector<platform::http::HttpHeader> preSignedHeaders_;
  const std::shared_ptr<platform::http::HttpSession> session_;
  EventStream events_;

  mutable std::mutex lock_;
  std::shared_ptr<platform::http::WebSocketConnection> webSocketTask_;
  std::optional<platform::concurrency::Task<void>> receiveTask_;
  std::optional<EventStream::Continuation> eventContinuation_;
  bool isAlive_ = false;
  /// Each connect() and disconnect() begins a new one; a loop of an older one changes nothing.
  std::uint64_t generation_ = 0;
};

}  // namespace quarn
