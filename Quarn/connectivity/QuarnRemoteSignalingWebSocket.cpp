#include "Quarn/connectivity/QuarnRemoteSignalingWebSocket.hpp"

#include "Quarn/connectivity/QuarnRemoteSignalingRecords.hpp"
#include "platform/foundation/Json.hpp"
#include "platform/foundation/Utf8.hpp"
#include "platform/http/WebSocket.hpp"

namespace quarn {

namespace fd = platform::foundation;
namespace ph = platform::http;

QuarnRemoteSignalingWebSocket::QuarnRemoteSignalingWebSocket(ph::Url baseURL, std::string sessionID, std::string role,
                                                             std::vector<ph::HttpHeader> preSignedHeaders,
                                                             std::shared_ptr<ph::HttpSession> session)
    : baseURL_(std::move(baseURL)),
      sessionID_(std::move(sessionID)),
      role_(std::move(role)),
      preSignedHeaders_(std::move(preSignedHeaders)),
      session_(std::move(session)) {
  auto [stream, continuation] = EventStream::makeStream();
  events_ = std::move(stream);
  eventContinuation_ = std::move(continuation);
}

std::shared_ptr<QuarnRemoteSignalingWebSocket> QuarnRemoteSignalingWebSocket::make(
    ph::Url baseURL, std::string sessionID, std::string role, std::vector<ph::HttpHeader> preSignedHeaders,
    std::shared_ptr<ph::HttpSession> session) {
  return std::shared_ptr<QuarnRemoteSignalingWebSocket>(new QuarnRemoteSignalingWebSocket(
      std::move(baseURL), std::move(sessionID), std::move(role), std::move(preSignedHeaders), std::move(session)));
}

QuarnRemoteSignalingWebSocket::~QuarnRemoteSignalingWebSocket() {
  if (webSocketTask_) webSocketTask_->cancel();
  if (eventContinuation_) eventContinuation_->finish();
}

ph::Url QuarnRemoteSignalingWebSocket::socketURL(const ph::Url& baseURL, std::string_view role) {
  ph::Url url = baseURL.appendingPath("v1/session/ws");
  url.query = "role=" + ph::percentEncodeQueryValue(role);
  if (url.scheme == "https") {
    url.scheme = "wss";
  } else if (url.scheme == "http") {
    url.scheme = "ws";
  }
  return url;
}

void QuarnRemoteSignalingWebSocket::tearDownLocked() {
  ++generation_;
  // Closing the socket (with 1001) ends its pending receive, and so its loop,
  // which is no longer current and changes nothing. Cancelling the loop's
  // task as well would abort the close handshake under way.
  if (webSocketTask_) webSocketTask_->cancel();
  webSocketTask_.reset();
  receiveTask_.reset();
  isAlive_ = false;
}

void QuarnRemoteSignalingWebSocket::connect() {
  const ph::Url url = socketURL(baseURL_, role_);
  std::shared_ptr<ph::WebSocketConnection> socket;
  std::uint64_t generation = 0;
  {
    std::lock_guard guard(lock_);
    tearDownLocked();
    // Only over TLS: the upgrade carries the key id, the public key and both signatures.
    if (url.scheme != "wss" || url.host.empty()) return;
    socket = ph::WebSocketConnection::make(session_, url, preSignedHeaders_, handshakeTimeout);
    webSocketTask_ = socket;
    isAlive_ = true;
    generation = generation_;
  }
  auto loop = [weak = weak_from_this(), socket, generation]() { return receiveLoop(weak, socket, generation); };
  auto task = platform::concurrency::Task<void>::spawn(std::move(loop));
  std::lock_guard guard(lock_);
  if (generation_ == generation) {
    receiveTask_ = std::move(task);
  } else {
    task.cancel();
  }
}

void QuarnRemoteSignalingWebSocket::disconnect() {
  std::optional<EventStream::Continuation> continuation;
  {
    std::lock_guard guard(lock_);
    tearDownLocked();
    continuation.swap(eventContinuation_);
  }
  if (continuation) continuation->finish();
}

bool QuarnRemoteSignalingWebSocket::isAlive() const {
  std::lock_guard guard(lock_);
  return isAlive_;
}

void QuarnRemoteSignalingWebSocket::handleMessage(std::string_view text) {
  auto event = decodeSignalingWebSocketMessage(text);
  if (!event) return;
  std::optional<EventStream::Continuation> continuation;
  {
    std::lock_guard guard(lock_);
    continuation = eventContinuation_;
  }
  if (continuation) continuation->yield(std::move(*event));
}

void QuarnRemoteSignalingWebSocket::endLoop(std::uint64_t generation) {
  std::optional<EventStream::Continuation> continuation;
  {
    std::lock_guard guard(lock_);
    // A loop whose socket was replaced or torn down leaves the state to the current one.
    if (generation != generation_) return;
    isAlive_ = false;
    continuation.swap(eventContinuation_);
  }
  if (continuation) {
    continuation->yield(QuarnSignalingWebSocketEvent::disconnected());
    continuation->finish();
  }
}

boost::asio::awaitable<void> QuarnRemoteSignalingWebSocket::receiveLoop(
    std::weak_ptr<QuarnRemoteSignalingWebSocket> weak, std::shared_ptr<ph::WebSocketConnection> socket,
    std::uint64_t generation) {
  for (;;) {
    std::optional<ph::WebSocketMessage> message;
    try {
      message = co_await socket->receive();
    } catch (...) {
    }
    auto self = weak.lock();
    if (!self) co_return;
    if (!message) {
      self->endLoop(generation);
      co_return;
    }
    {
      std::lock_guard guard(self->lock_);
      if (generation != self->generation_) co_return;
    }
    const std::string_view text(reinterpret_cast<const char*>(message->data.data()), message->data.size());
    if (message->kind == ph::WebSocketMessage::Kind::binary && !fd::isValidUtf8(text)) continue;
    self->handleMessage(text);
  }
}

}  // namespace quarn
