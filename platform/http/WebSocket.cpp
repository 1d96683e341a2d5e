#include "platform/http/WebSocket.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "platform/concurrency/Actor.hpp"
#include "platform/http/detail/TlsStream.hpp"
#include "platform/network/TcpConnect.hpp"

namespace platform::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
namespace pc = platform::concurrency;

struct WebSocketConnection::State : std::enable_shared_from_this<State> {
  State(std::shared_ptr<HttpSession> s, Url u, std::vector<HttpHeader> h, std::chrono::milliseconds t)
      : session(std::move(s)), url(std::move(u)), headers(std::move(h)), handshakeTimeout(t) {}

  const std::shared_ptr<HttpSession> session;
  const Url url;
  const std::vector<HttpHeader> headers;
  const std::chrono::milliseconds handshakeTimeout;
  pc::Strand strand = pc::makeStrand();

  // Touched only on `strand`.
  std::optional<websocket::stream<detail::TlsSocket>> socket;
  beast::flat_buffer buffer;
  bool upgraded = false;
  bool ended = false;
  bool cancelled = false;
  bool closing = false;
  bool timedOut = false;

  void closeSocket() {
    if (!socket) return;
    boost::system::error_code ignored;
    beast::get_lowest_layer(*socket).close(ignored);
  }

  asio::awaitable<void> open() {
    if (url.scheme != "wss" || url.host.empty()) throw HttpError::invalidRequest("the scheme is not wss");
    detail::validateHeaders(headers);
    const auto deadline = std::chrono::steady_clock::now() + handshakeTimeout;
    auto tcp = co_await network::connectTcp(url.host, url.effectivePort(), handshakeTimeout);
    if (cancelled) throw foundation::CancellationError();
    socket.emplace(std::move(tcp), detail::tlsContext(*session->state()));
    detail::countOpenedConnection(*session->state());
    // The TLS handshake and the upgrade share what is left of the time.
    asio::steady_timer alarm(strand);
    alarm.expires_at(deadline);
    alarm.async_wait([weak = weak_from_this()](boost::system::error_code error) {
      auto self = weak.lock();
      if (error || !self || self->upgraded) return;
      self->timedOut = true;
      self->closeSocket();
    });
    try {
      co_await detail::handshakeTls(socket->next_layer(), url.host);
    } catch (...) {
      if (timedOut) throw HttpError::timedOut();
      throw;
    }
    auto decorate = [headers = headers](websocket::request_type& request) {
      request.erase(beast::http::field::user_agent);
      for (const auto& header : headers) request.set(header.name, header.value);
    };
    socket->set_option(websocket::stream_base::decorator(decorate));
    socket->read_message_max(HttpLimits::maxWebSocketMessageBytes);
    websocket::response_type reply;
    auto [error] =
        co_await socket->async_handshake(reply, url.hostHeader(), url.target(), asio::as_tuple(asio::use_awaitable));
    alarm.cancel();
    if (error) {
      if (timedOut) throw HttpError::timedOut();
      if (cancelled) throw foundation::CancellationError();
      if (reply.result_int() != 0 && reply.result_int() != 101) {
        throw HttpError::upgradeRefused(static_cast<int>(reply.result_int()));
      }
      detail::throwTransferError(error);
    }
    upgraded = true;
  }

  asio::awaitable<WebSocketMessage> next() {
    if (ended || cancelled) throw HttpError::connectionClosed("the WebSocket has ended");
    try {
      if (!upgraded) co_await open();
      buffer.clear();
      auto [error, count] = co_await socket->async_read(buffer, asio::as_tuple(asio::use_awaitable));
      if (error) {
        if (cancelled) throw foundation::CancellationError();
        if (error == websocket::error::message_too_big) throw HttpError::tooLarge("a WebSocket message");
        if (error == websocket::error::closed) throw HttpError::connectionClosed("the server closed the WebSocket");
        detail::throwTransferError(error);
      }
      WebSocketMessage message;
      message.kind = socket->got_text() ? WebSocketMessage::Kind::text : WebSocketMessage::Kind::binary;
      const auto* bytes = static_cast<const std::uint8_t*>(buffer.data().data());
      message.data.assign(bytes, bytes + count);
      co_return message;
    } catch (...) {
      ended = true;
      // A close handshake under way closes the socket when it ends.
      if (!closing) closeSocket();
      throw;
    }
  }

  void cancelOnStrand() {
    cancelled = true;
    if (!socket || closing) return;
    closing = true;
    if (!upgraded) {
      closeSocket();
      return;
    }
    // A close frame with 1001, bounded by one second, then the socket goes.
    auto alarm = std::make_shared<asio::steady_timer>(strand);
    alarm->expires_after(std::chrono::seconds(1));
    alarm->async_wait([self = shared_from_this()](boost::system::error_code error) {
      if (!error) self->closeSocket();
    });
    // The socket's executor is this strand: it was made on it.
    socket->async_close(websocket::close_code::going_away,
                        [self = shared_from_this(), alarm](boost::system::error_code) {
                          alarm->cancel();
                          self->closeSocket();
                        });
  }
};

WebSocketConnection::WebSocketConnection(std::shared_ptr<State> state) : state_(std::move(state)) {}

WebSocketConnection::~WebSocketConnection() { cancel(); }

std::shared_ptr<WebSocketConnection> WebSocketConnection::make(std::shared_ptr<HttpSession> session, Url url,
                                                               std::vector<HttpHeader> headers,
                                                               std::chrono::milliseconds handshakeTimeout) {
  auto state = std::make_shared<State>(std::move(session), std::move(url), std::move(headers), handshakeTimeout);
  return std::shared_ptr<WebSocketConnection>(new WebSocketConnection(std::move(state)));
}

asio::awaitable<WebSocketMessage> WebSocketConnection::receive() {
  auto body = [state = state_]() { return state->next(); };
  return pc::runOn(state_->strand, std::move(body));
}

void WebSocketConnection::cancel() {
  asio::post(state_->strand, [state = state_] { state->cancelOnStrand(); });
}

}  // namespace platform::http
