#include "Quarn/bootstrap/QuarnBootstrapControlServer.hpp"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "Quarn/bootstrap/QuarnBootstrapControlError.hpp"
#include "Quarn/bootstrap/QuarnBootstrapControlSecurity.hpp"
#include "Quarn/bootstrap/QuarnBootstrapIdentityVerification.hpp"
#include "Quarn/foundation/QuarnError.hpp"
#include "Quarn/foundation/QuarnLogger.hpp"
#include "Quarn/foundation/QuarnTimeout.hpp"
#include "Quarn/security/QuarnIdentitySigning.hpp"
#include "platform/concurrency/Actor.hpp"
#include "platform/concurrency/OneShot.hpp"

namespace quarn {

namespace pf = platform::foundation;
namespace pn = platform::network;
using boost::asio::awaitable;

// ---------------------------------------------------------------------------
// One line over a connection.

namespace bootstrap_line {

awaitable<void> startAndAwaitReady(const std::shared_ptr<pn::TcpConnection>& connection) {
  platform::concurrency::OneShot<bool> ready;
  connection->setStateUpdateHandler([ready](const pn::ConnectionState& state) {
    switch (state.kind) {
      case pn::ConnectionState::Kind::ready:
        ready.resume(true);
        break;
      case pn::ConnectionState::Kind::failed:
        ready.resumeThrowing(QuarnBootstrapControlError::connectionFailed(
            state.error ? state.error->description() : std::string("Connection failed.")));
        break;
      case pn::ConnectionState::Kind::cancelled:
        ready.resumeThrowing(QuarnBootstrapControlError::connectionFailed("Connection cancelled."));
        break;
      default:
        break;  // setting up, preparing, waiting: keep waiting
    }
  });
  connection->start();
  std::function<void()> onCancellation = [connection] { connection->cancel(); };
  co_await ready.wait(onCancellation);
}

namespace {

struct Chunk {
  pf::Bytes data;
  bool isComplete = false;
};

awaitable<Chunk> receiveChunk(const std::shared_ptr<pn::TcpConnection>& connection, const LineTexts& texts) {
  platform::concurrency::OneShot<Chunk> received;
  std::string noData = texts.noData;
  connection->receive(1, QuarnBootstrapControlServer::maxReceiveBytes,
                      [received, noData](pf::Bytes data, bool isComplete, std::optional<pn::NetworkError> error) {
                        if (error) {
                          received.resumeThrowing(QuarnBootstrapControlError::connectionFailed(error->description()));
                        } else if (data.empty() && !isComplete) {
                          received.resumeThrowing(QuarnBootstrapControlError::connectionFailed(noData));
                        } else {
                          received.resume(Chunk{std::move(data), isComplete});
                        }
                      });
  std::function<void()> onCancellation = [connection] { connection->cancel(); };
  co_return co_await received.wait(onCancellation);
}

}  // namespace

awaitable<pf::Bytes> receiveLine(const std::shared_ptr<pn::TcpConnection>& connection, std::size_t maxBytes,
                                 const LineTexts& texts) {
  pf::Bytes buffer;
  for (;;) {
    auto chunk = co_await receiveChunk(connection, texts);
    if (chunk.data.empty()) throw QuarnBootstrapControlError::connectionFailed(texts.closed);
    std::size_t searchFrom = buffer.size();
    buffer.insert(buffer.end(), chunk.data.begin(), chunk.data.end());
    auto newline = std::find(buffer.begin() + static_cast<std::ptrdiff_t>(searchFrom), buffer.end(), std::uint8_t{0x0A});
    if (newline != buffer.end()) co_return pf::Bytes(buffer.begin(), newline);
    if (buffer.size() > maxBytes) {
      throw QuarnBootstrapControlError::protocolViolation(std::string(texts.overflowPrefix) + std::to_string(maxBytes) +
                                                          " bytes.");
    }
  }
}

awaitable<void> send(const std::shared_ptr<pn::TcpConnection>& connection, pf::Bytes bytes) {
  platform::concurrency::OneShot<bool> sent;
  connection->send(std::move(bytes), [sent](std::optional<pn::NetworkError> error) {
    if (error) {
      sent.resumeThrowing(QuarnBootstrapControlError::connectionFailed(error->description()));
    } else {
      sent.resume(true);
    }
  });
  std::function<void()> onCancellation = [connection] { connection->cancel(); };
  co_await sent.wait(onCancellation);
}

}  // namespace bootstrap_line

// ---------------------------------------------------------------------------

namespace {

constexpr bootstrap_line::LineTexts kRequestTexts{"No request data received.", "Connection closed by client.",
                                                  "Bootstrap control request exceeded "};


}  // namespace

std::shared_ptr<QuarnBootstrapControlServer> QuarnBootstrapControlServer::create(
    std::string controlAuthSecret, StatusHandler onStatus, UnlockHandler onUnlock,
    std::optional<CommandHandler> onCommand, std::chrono::nanoseconds requestTimeout, std::int64_t maxPendingConnections,
    PeerAuthorizer isPeerAuthorized, Options options) {
  return std::shared_ptr<QuarnBootstrapControlServer>(new QuarnBootstrapControlServer(
      std::move(controlAuthSecret), std::move(onStatus), std::move(onUnlock), std::move(onCommand), requestTimeout,
      maxPendingConnections, std::move(isPeerAuthorized), std::move(options)));
}

QuarnBootstrapControlServer::QuarnBootstrapControlServer(std::string controlAuthSecret, StatusHandler onStatus,
                                                         UnlockHandler onUnlock, std::optional<CommandHandler> onCommand,
                                                         std::chrono::nanoseconds requestTimeout,
                                                         std::int64_t maxPendingConnections,
                                                         PeerAuthorizer isPeerAuthorized, Options options)
    : strand_(platform::concurrency::makeStrand()),
      controlAuthSecret_(std::move(controlAuthSecret)),
      statusHandler_(std::move(onStatus)),
      unlockHandler_(std::move(onUnlock)),
      commandHandler_(std::move(onCommand)),
      peerAuthorizer_(std::move(isPeerAuthorized)),
      requestTimeout_(std::max<std::chrono::nanoseconds>(requestTimeout, std::chrono::milliseconds(1))),
      maxPendingConnections_(std::max<std::int64_t>(maxPendingConnections, 1)),
      options_(std::move(options)),
      outstandingOperationLimiter_(std::make_shared<QuarnOutstandingOperationLimiter>(maxPendingConnections_)),
      replayProtector_(60'000, 4'096, 128) {}

awaitable<std::uint16_t> QuarnBootstrapControlServer::start(std::uint16_t port) {
  auto self = shared_from_this();
  auto body = [self, port]() { return self->startOnStrand(port); };
  co_return co_await platform::concurrency::runOn(strand_, std::move(body));
}

awaitable<std::uint16_t> QuarnBootstrapControlServer::startOnStrand(std::uint16_t port) {
  // A second start replaces the running listener: cancel it first so it stops accepting.
  if (listener_) {
    listener_->cancel();
    listener_.reset();
  }
  auto listener = pn::TcpListener::create(platform::concurrency::poolExecutor(),
                                          pn::TcpListenerParameters{.port = port, .bindAddress = options_.bindAddress});
  listener_ = listener;
  std::weak_ptr<QuarnBootstrapControlServer> weak = weak_from_this();
  listener->setNewConnectionHandler([weak](std::shared_ptr<pn::TcpConnection> connection) {
    auto self = weak.lock();
    if (!self) {
      connection->cancel();
      return;
    }
    boost::asio::co_spawn(self->strand_, self->acceptConnection(std::move(connection)), boost::asio::detached);
  });
  platform::concurrency::OneShot<std::uint16_t> ready;
  std::weak_ptr<pn::TcpListener> weakListener = listener;
  listener->setStateUpdateHandler([ready, weakListener](const pn::ListenerState& state) {
    switch (state.kind) {
      case pn::ListenerState::Kind::ready: {
        auto l = weakListener.lock();
        auto bound = l ? l->port() : std::nullopt;
        if (bound) {
          ready.resume(*bound);
        } else {
          ready.resumeThrowing(QuarnError::protocolError("Bootstrap control server cancelled."));
        }
        break;
      }
      case pn::ListenerState::Kind::failed:
        if (state.error) {
          ready.resumeThrowing(*state.error);
        } else {
          ready.resumeThrowing(QuarnError::protocolError("Bootstrap control server cancelled."));
        }
        break;
      case pn::ListenerState::Kind::cancelled:
        ready.resumeThrowing(QuarnError::protocolError("Bootstrap control server cancelled."));
        break;
      default:
        break;
    }
  });
  listener->start();
  co_return co_await ready.wait();
}

awaitable<void> QuarnBootstrapControlServer::stop() {
  auto self = shared_from_this();
  auto body = [self]() -> awaitable<void> {
    if (self->listener_) {
      self->listener_->cancel();
      self->listener_.reset();
    }
    co_return;
  };
  co_await platform::concurrency::runOn(strand_, std::move(body));
}

awaitable<void> QuarnBootstrapControlServer::acceptConnection(Connection connection) {
  if (pendingConnectionCount_ >= maxPendingConnections_) {
    QuarnLogger::bootstrap("Rejected bootstrap control connection: admission limit reached",
                           PLATFORM_CALL_SITE_NAMED("acceptConnection(_:)"));
    connection->cancel();
    co_return;
  }
  ++pendingConnectionCount_;
  std::weak_ptr<QuarnBootstrapControlServer> weak = weak_from_this();
  auto operation = [weak, connection]() -> awaitable<void> {
    auto self = weak.lock();
    if (!self) co_return;
    auto limiter = self->outstandingOperationLimiter_;
    auto handle = [self, connection]() -> awaitable<void> {
      auto body = [self, connection]() { return self->handleConnection(connection); };
      co_await platform::concurrency::runOn(self->strand_, body);
    };
    co_await limiter->run(handle);
  };
  QuarnTimeoutOptions options;
  options.onTimeout = [connection] { connection->cancel(); };
  try {
    auto race = makeQuarnThrowingTimeout(requestTimeout_, operation, options);
    co_await std::move(race);
  } catch (...) {
    // Deadline passed or limiter full: close without a reply.
    connection->cancel();
  }
  pendingConnectionCount_ = std::max<std::int64_t>(0, pendingConnectionCount_ - 1);
}

awaitable<void> QuarnBootstrapControlServer::handleConnection(Connection connection) {
  std::optional<pf::UUID> keptRequestID;
  std::exception_ptr failure;
  try {
    co_await bootstrap_line::startAndAwaitReady(connection);
    auto line = co_await bootstrap_line::receiveLine(connection, maxRequestBytes, kRequestTexts);
    keptRequestID = requestID(line);
    auto request = QuarnBootstrapControlRequest::fromJson(pf::parseJson(line));
    auto endpoint = connection->remoteEndpointDescription();
    auto peer = co_await authenticate(request, endpoint);
    auto result = co_await handleRequest(request, peer);
    QuarnBootstrapControlResponse response;
    response.requestID = request.requestID;
    response.success = result.success;
    response.availability = result.state;
    response.message = result.message;
    response.canRetry = result.canRetry;
    response.retriesRemaining = result.retriesRemaining;
    response.retryAfterSeconds = result.retryAfterSeconds;
    auto bytes = pf::encodeJsonBytes(response.toJson());
    bytes.push_back(0x0A);
    co_await bootstrap_line::send(connection, std::move(bytes));
    connection->cancel();
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  QuarnBootstrapControlResponse response;
  response.requestID = keptRequestID.value_or(pf::UUID::random());
  response.success = false;
  response.availability = QuarnSessionAvailability::unavailable;
  response.message = pf::describe(failure);
  response.canRetry = false;
  try {
    auto bytes = pf::encodeJsonBytes(response.toJson());
    bytes.push_back(0x0A);
    co_await bootstrap_line::send(connection, std::move(bytes));
  } catch (...) {
    // A failure reply that cannot be written is given up.
  }
  connection->cancel();
}

awaitable<QuarnBootstrapControlPeer> QuarnBootstrapControlServer::authenticate(const QuarnBootstrapControlRequest& request,
                                                                               std::string endpoint) {
  const auto& auth = request.auth;
  if (QuarnIdentitySigning::keyID(auth.publicKey) != auth.keyID) {
    throw QuarnBootstrapControlError::protocolViolation("Bootstrap control key identifier mismatch.");
  }
  if (!replayProtector_.canAccept(auth.timestampMs, auth.nonce)) {
    throw QuarnBootstrapControlError::protocolViolation("Bootstrap control replay rejected.");
  }
  std::optional<pf::Bytes> sealed;
  if (request.credentialsPayload) {
    sealed = request.credentialsPayload->combined;
  } else if (request.commandPayload) {
    sealed = request.commandPayload->combined;
  }
  auto digest = QuarnBootstrapControlSecurity::payloadSHA256Hex(sealed);
  auto signedText = QuarnBootstrapControlSecurity::canonicalPayload(request.requestID, request.operation, digest,
                                                                    auth.keyID, auth.timestampMs, auth.nonce);
  if (!QuarnBootstrapIdentityVerification::verify(auth.signature, signedText, auth.publicKey)) {
    throw QuarnBootstrapControlError::protocolViolation("Bootstrap control signature verification failed.");
  }
  QuarnBootstrapControlPeer peer{auth.keyID, auth.publicKey, std::move(endpoint)};
  bool authorized = false;
  try {
    authorized = co_await peerAuthorizer_(peer);
  } catch (...) {
    authorized = false;
  }
  if (!authorized) throw QuarnBootstrapControlError::protocolViolation("Bootstrap control peer is not authorized.");
  if (!replayProtector_.record(auth.timestampMs, auth.nonce)) {
    throw QuarnBootstrapControlError::protocolViolation("Bootstrap control replay rejected.");
  }
  co_return peer;
}

awaitable<QuarnBootstrapControlResult> QuarnBootstrapControlServer::handleRequest(
    const QuarnBootstrapControlRequest& request, const QuarnBootstrapControlPeer& peer) {
  const auto& auth = request.auth;
  switch (request.operation) {
    case QuarnBootstrapControlOperation::status:
      co_return co_await statusHandler_(peer);
    case QuarnBootstrapControlOperation::submitCredentials: {
      if (!request.credentialsPayload) {
        throw QuarnBootstrapControlError::protocolViolation("Missing encrypted credentials payload.");
      }
      auto credentials = QuarnBootstrapControlSecurity::decryptCredentials(
          *request.credentialsPayload, controlAuthSecret_, request.requestID, auth.timestampMs, auth.nonce);
      co_return co_await unlockHandler_(std::move(credentials), peer);
    }
    case QuarnBootstrapControlOperation::performCommand: {
      if (!commandHandler_) {
        throw QuarnBootstrapControlError::protocolViolation("Bootstrap control commands are not supported.");
      }
      // The signed digest covers the credentials payload whenever one is
      // present, so a command request carrying one would run a command
      // payload that no signature covers: refuse it.
      if (request.credentialsPayload) {
        throw QuarnBootstrapControlError::protocolViolation("Command request carries a credentials payload.");
      }
      if (!request.commandPayload) {
        throw QuarnBootstrapControlError::protocolViolation("Missing encrypted command payload.");
      }
      auto command = QuarnBootstrapControlSecurity::decryptCommand(*request.commandPayload, controlAuthSecret_,
                                                                   request.requestID, auth.timestampMs, auth.nonce);
      co_return co_await (*commandHandler_)(std::move(command), peer);
    }
  }
  throw QuarnBootstrapControlError::protocolViolation("Unknown operation.");
}

std::optional<pf::UUID> QuarnBootstrapControlServer::requestID(pf::ByteView rawRequest) {
  try {
    auto json = pf::Json::parse(rawRequest.begin(), rawRequest.end());
    if (!json.is_object()) return std::nullopt;
    auto it = json.find("requestID");
    if (it == json.end() || !it->is_string()) return std::nullopt;
    return pf::UUID::parse(it->get<std::string>());
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace quarn
