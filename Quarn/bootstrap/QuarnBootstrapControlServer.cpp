#include "Quarn/bootstrap/QuarnBootstrapControlServer.hpp"

#include <algorithm>
#include <cerrno>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include "Quarn/bootstrap/QuarnBootstrapControlError.hpp"
#include "Quarn/bootstrap/QuarnBootstrapControlSecurity.hpp"
#include "Quarn/bootstrap/QuarnBootstrapIdentityVerification.hpp"
#include "Quarn/bootstrap/detail/QuarnBootstrapControlLine.hpp"
#include "Quarn/foundation/QuarnError.hpp"
#include "Quarn/foundation/QuarnLogger.hpp"
#include "Quarn/security/QuarnIdentitySigning.hpp"
#include "platform/concurrency/Actor.hpp"
#include "platform/concurrency/Cancellation.hpp"
#include "platform/foundation/Json.hpp"
#include "platform/network/TcpListener.hpp"

namespace quarn {

namespace pf = platform::foundation;
namespace pn = platform::network;
namespace pc = platform::concurrency;
using boost::asio::awaitable;

namespace {

constexpr detail::LineTexts kRequestTexts{"No request data received.", "Connection closed by client.",
                                          "Bootstrap control request exceeded "};

const char* const kServerCancelled = "Bootstrap control server cancelled.";

std::optional<pf::UUID> requestIDFrom(const pf::Json& json) {
  if (!json.is_object()) return std::nullopt;
  auto it = json.find("requestID");
  if (it == json.end() || !it->is_string()) return std::nullopt;
  return pf::UUID::parse(it->get<std::string>());
}

pf::Bytes replyLine(const QuarnBootstrapControlResponse& response) {
  auto bytes = pf::encodeJsonBytes(response.toJson());
  bytes.push_back(0x0A);
  return bytes;
}

/// The failure reply of Handling one connection, for the kept identifier or a fresh one.
QuarnBootstrapControlResponse failureResponse(const std::optional<pf::UUID>& requestID, const std::exception_ptr& error) {
  QuarnBootstrapControlResponse response;
  response.requestID = requestID.value_or(pf::UUID::random());
  response.success = false;
  response.availability = QuarnSessionAvailability::unavailable;
  response.message = pf::describe(error);
  response.canRetry = false;
  return response;
}

}  // namespace

/// A connection's place under the cap on connections in progress, given
/// back once: when its reply is ready, or when its race ends.
class QuarnBootstrapControlServer::AdmissionSlot {
 public:
  explicit AdmissionSlot(std::weak_ptr<QuarnBootstrapControlServer> server) : server_(std::move(server)) {}
  void release() {
    if (released_.exchange(true)) return;
    if (auto server = server_.lock()) server->release();
  }

 private:
  std::weak_ptr<QuarnBootstrapControlServer> server_;
  std::atomic<bool> released_{false};
};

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
    : strand_(pc::makeStrand()),
      controlAuthSecret_(std::move(controlAuthSecret)),
      statusHandler_(std::move(onStatus)),
      unlockHandler_(std::move(onUnlock)),
      commandHandler_(std::move(onCommand)),
      peerAuthorizer_(std::move(isPeerAuthorized)),
      requestTimeout_(std::max<std::chrono::nanoseconds>(requestTimeout, std::chrono::milliseconds(1))),
      maxPendingConnections_(std::max<std::int64_t>(maxPendingConnections, 1)),
      options_(std::move(options)),
      outstandingOperationLimiter_(std::make_shared<QuarnOutstandingOperationLimiter>(maxPendingConnections_)),
      replayProtector_(60'000, 4'096, 128) {
  if (!options_.makeListener) {
    listensPerLoop_ = true;
    options_.makeListener = [bindAddress = options_.bindAddress](std::uint16_t port) {
      return pn::TcpListener::create({.port = port,
                                      .bindAddress = bindAddress,
                                      .reusePort = true,
                                      .steerByCpuAmong = pc::eventLoopCount(),
                                      .loop = pc::eventLoopExecutor(0),
                                      .spreadConnections = false});
    };
  }
}

/// One connection's coroutine as its deadline reaches it: the cancellation
/// signal bound to the coroutine, emitted on the connection's strand only,
/// and never once the coroutine has ended.
class QuarnBootstrapControlServer::ConnectionRun {
 public:
  explicit ConnectionRun(pc::Strand strand) : strand(std::move(strand)) {}

  pc::Strand strand;
  boost::asio::cancellation_signal signal;  // on `strand`
  bool ended = false;                       // on `strand`
};

// ---------------------------------------------------------------------------
// Start and stop.

awaitable<std::uint16_t> QuarnBootstrapControlServer::start(std::uint16_t port) {
  auto self = shared_from_this();
  auto body = [self, port]() { return self->startOnStrand(port); };
  co_return co_await pc::runOn(strand_, std::move(body));
}

awaitable<std::uint16_t> QuarnBootstrapControlServer::startOnStrand(std::uint16_t port) {
  PLATFORM_ASSERT_ON_STRAND(strand_);
  // A second start replaces the running listener: cancel it first so it stops accepting.
  cancelListeners();
  auto listener = options_.makeListener(port);
  listener_ = listener;
  std::uint16_t bound = 0;
  try {
    bound = co_await listener->start();
  } catch (const pn::NetworkError& error) {
    if (error.posixCode() != pf::PosixErrorCode::ecanceled) throw;
    bound = 0;
  }
  // stop() (or another start) came while the listener was starting.
  if (bound == 0 || listener_ != listener) throw QuarnError::protocolError(kServerCancelled);
  // Each accepted connection is served by its own task; the loop holds the server weakly.
  auto loop = [weak = weak_from_this(), listener]() { return acceptLoop(weak, listener); };
  if (!listensPerLoop_) {
    (void)pc::Task<void>::spawnOnStrand(strand_, std::move(loop));
    co_return bound;
  }
  // One listener per loop on the same port: each accepts on its own loop and
  // serves there what it accepts. A loop whose listener cannot share the
  // port leaves its share to the others.
  (void)pc::Task<void>::spawnOnStrand(pc::makeStrand(pc::eventLoopExecutor(0)), std::move(loop));
  for (std::size_t index = 1; index < pc::eventLoopCount(); ++index) {
    auto home = pc::eventLoopExecutor(index);
    std::shared_ptr<pn::StreamListener> more = pn::TcpListener::create({.port = bound,
                                                                        .bindAddress = options_.bindAddress,
                                                                        .reusePort = true,
                                                                        .loop = home,
                                                                        .spreadConnections = false});
    try {
      if (co_await more->start() != bound) throw pn::NetworkError::fromErrno(EADDRINUSE);
    } catch (...) {
      more->cancel();
      continue;
    }
    if (listener_ != listener) {
      more->cancel();  // stop() came meanwhile
      break;
    }
    loopListeners_.push_back(more);
    auto accepting = [weak = weak_from_this(), more]() { return acceptLoop(weak, more); };
    (void)pc::Task<void>::spawnOnStrand(pc::makeStrand(home), std::move(accepting));
  }
  co_return bound;
}

void QuarnBootstrapControlServer::cancelListeners() {
  PLATFORM_ASSERT_ON_STRAND(strand_);
  if (listener_) {
    listener_->cancel();
    listener_.reset();
  }
  for (auto& more : loopListeners_) more->cancel();
  loopListeners_.clear();
}

awaitable<void> QuarnBootstrapControlServer::stop() {
  auto self = shared_from_this();
  auto body = [self]() { return self->stopOnStrand(); };
  co_await pc::runOn(strand_, std::move(body));
}

awaitable<void> QuarnBootstrapControlServer::stopOnStrand() {
  PLATFORM_ASSERT_ON_STRAND(strand_);
  cancelListeners();
  co_return;
}

// ---------------------------------------------------------------------------
// Admission and the deadline.

awaitable<void> QuarnBootstrapControlServer::acceptLoop(std::weak_ptr<QuarnBootstrapControlServer> weak,
                                                       std::shared_ptr<pn::StreamListener> listener) {
  for (;;) {
    Connection connection;
    try {
      connection = co_await listener->accept();
    } catch (...) {
      co_return;  // the listener was cancelled or failed
    }
    auto self = weak.lock();
    if (!self) {
      connection->cancel();
      co_return;
    }
    spawnConnection(std::move(self), std::move(connection));
  }
}

void QuarnBootstrapControlServer::spawnConnection(std::shared_ptr<QuarnBootstrapControlServer> self,
                                                  Connection connection) {
  auto run = std::make_shared<ConnectionRun>(connection->strand());
  const bool othersInProgress = self->pendingConnectionCount_.load() > 0;
  auto body = [self = std::move(self), connection, run]() { return self->acceptConnection(connection, run); };
  // Every way out of the coroutine ends here, and the connection closes
  // here, in the same step that lets the signal go once the coroutine has
  // unwound: after this handler, on the connection's loop. A close requested
  // from inside the connection's strand would wait there behind the running
  // handler; from outside, the close finds the strand idle and runs at once.
  auto ended = [run, connection](std::exception_ptr) {
    run->ended = true;
    boost::asio::defer(run->strand.get_inner_executor(), [run, connection] { connection->cancel(); });
  };
  // A connection whose bytes are already there is served in one go, so it
  // is never served inline here, in the accept loop's step: it is queued on
  // the connection's loop, behind the accept loop's step when that is the
  // same loop (a listener per loop), so no thread is woken for it.
  auto serve = [run, body = std::move(body), ended = std::move(ended)]() mutable {
    boost::asio::co_spawn(run->strand, std::move(body),
                          boost::asio::bind_cancellation_slot(run->signal.slot(), std::move(ended)));
  };
  if (othersInProgress) {
    boost::asio::post(run->strand, std::move(serve));
  } else {
    boost::asio::defer(run->strand, std::move(serve));
  }
}

bool QuarnBootstrapControlServer::admit() {
  auto count = pendingConnectionCount_.load();
  do {
    if (count >= maxPendingConnections_) return false;
  } while (!pendingConnectionCount_.compare_exchange_weak(count, count + 1));
  return true;
}

void QuarnBootstrapControlServer::release() {
  auto count = pendingConnectionCount_.load();
  while (count > 0 && !pendingConnectionCount_.compare_exchange_weak(count, count - 1)) {
  }
}

awaitable<void> QuarnBootstrapControlServer::acceptConnection(Connection connection,
                                                             std::shared_ptr<ConnectionRun> run) {
  // Past its deadline the coroutine still awaits its clean-up.
  co_await boost::asio::this_coro::throw_if_cancelled(false);
  if (!admit()) {
    QuarnLogger::bootstrap("Rejected bootstrap control connection: admission limit reached",
                           PLATFORM_CALL_SITE_NAMED("acceptConnection(_:)"));
    co_return;  // closed without a reply once the coroutine has ended
  }
  auto slot = std::make_shared<AdmissionSlot>(weak_from_this());
  auto clock = options_.clock ? options_.clock : pc::continuousSleepClock();
  // At the deadline the coroutine is cancelled before its connection closes,
  // so the read or handler it awaits ends without a reply going out; its
  // place under the cap is given back right then.
  auto atDeadline = [run, connection, slot] {
    auto cancelRun = [run, slot] {
      if (!run->ended) run->signal.emit(boost::asio::cancellation_type::terminal);
      slot->release();
    };
    boost::asio::post(run->strand, std::move(cancelRun));
    connection->cancel();
  };
  auto alarm = clock->schedule(clock->now() + requestTimeout_, std::move(atDeadline));
  try {
    co_await serveConnection(connection, slot);
  } catch (...) {
    // The limiter was full: closed without a reply.
  }
  alarm->cancel();
  slot->release();
}

awaitable<void> QuarnBootstrapControlServer::serveConnection(Connection connection, std::shared_ptr<AdmissionSlot> slot) {
  auto limiter = outstandingOperationLimiter_;
  auto self = shared_from_this();
  auto handle = [self, connection]() { return self->handleConnection(connection); };
  // The limiter refuses by throwing, which ends the race without a reply.
  auto reply = co_await limiter->run(std::move(handle));
  // The deadline cancels this coroutine before it closes the connection, so
  // the read it interrupts can still end here with a reply made of the
  // cancellation: a connection past its deadline is closed without one.
  const bool pastDeadline = co_await platform::concurrency::isCancelled();
  if (pastDeadline) co_return;
  // The reply is ready: the connection's places are free before it goes out,
  // so a client that reconnects as soon as it has read it finds room.
  slot->release();
  // The reply is the last thing sent: the client reads the end of the
  // stream right behind it instead of waiting for the close.
  std::exception_ptr writeFailure;
  try {
    co_await detail::sendLine(connection, std::move(reply.line), true);
  } catch (...) {
    writeFailure = std::current_exception();
  }
  if (writeFailure && reply.isSuccess) {
    // One further attempt, with a failure reply that names the write error.
    try {
      co_await detail::sendLine(connection, replyLine(failureResponse(reply.requestID, writeFailure)), true);
    } catch (...) {
      // A failure reply that cannot be written is given up.
    }
  }
}

// ---------------------------------------------------------------------------
// One request.

awaitable<QuarnBootstrapControlServer::Reply> QuarnBootstrapControlServer::handleConnection(Connection connection) {
  std::optional<pf::UUID> keptRequestID;
  std::exception_ptr failure;
  try {
    co_await detail::startAndAwaitReady(connection);
    auto line = co_await detail::receiveLine(connection, maxRequestBytes, kRequestTexts);
    pf::Json json;
    try {
      json = pf::parseJson(pf::ByteView(line));
    } catch (...) {
      keptRequestID = requestID(line);  // the generic parser may still find one
      throw;
    }
    keptRequestID = requestIDFrom(json);
    auto request = QuarnBootstrapControlRequest::fromJson(json);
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
    co_return Reply{replyLine(response), true, request.requestID};
  } catch (...) {
    failure = std::current_exception();
  }
  co_return Reply{replyLine(failureResponse(keptRequestID, failure)), false, keptRequestID};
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
