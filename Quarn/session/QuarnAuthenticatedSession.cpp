// Creation, observers, progress, transport observation, termination and the
// priority input lane of the authenticated session.
#include "Quarn/session/QuarnAuthenticatedSession.hpp"

#include <algorithm>
#include <cctype>

#include "Quarn/foundation/QuarnError.hpp"
#include "Quarn/foundation/QuarnLogger.hpp"
#include "Quarn/reliable/QuarnReliableChannel.hpp"
#include "Quarn/session/detail/QuarnSessionSendQueue.hpp"
#include "Quarn/transport/QuarnFramedConnection.hpp"
#include "platform/foundation/Json.hpp"
#include "platform/foundation/Text.hpp"

namespace quarn {

namespace fd = platform::foundation;
namespace pc = platform::concurrency;
using boost::asio::awaitable;
using State = QuarnAuthenticatedSessionState;
using Progress = QuarnAuthenticatedSessionBootstrapProgress;
using Phase = QuarnAuthenticatedSessionBootstrapPhase;

namespace {

std::int64_t atLeastOneCount(std::int64_t value) { return std::max<std::int64_t>(value, 1); }

QuarnTransportKind sessionKind(networking::QuarnTransportKind kind) {
  switch (kind) {
    case networking::QuarnTransportKind::tcp:
      return QuarnTransportKind::tcp;
    case networking::QuarnTransportKind::udp:
      return QuarnTransportKind::udp;
    case networking::QuarnTransportKind::quic:
      break;
  }
  return QuarnTransportKind::quic;
}

}  // namespace

// ---------------------------------------------------------------------------
// Creation

std::shared_ptr<QuarnAuthenticatedSession> QuarnAuthenticatedSession::make(
    std::shared_ptr<networking::QuarnNetworkConnection> backendConnection, Configuration configuration) {
  const auto kind = sessionKind(backendConnection->transportKind());
  auto connection = backendConnection;
  std::function<std::shared_ptr<QuarnSessionTransport>(std::shared_ptr<QuarnIncomingRetainedCapacityBudget>)> factory;
  switch (kind) {
    case QuarnTransportKind::tcp:
      factory = [connection](std::shared_ptr<QuarnIncomingRetainedCapacityBudget> budget) {
        return std::shared_ptr<QuarnSessionTransport>(
            QuarnFramedConnection::make(connection, std::move(budget), std::chrono::seconds(60)));
      };
      break;
    case QuarnTransportKind::udp:
      factory = [connection](std::shared_ptr<QuarnIncomingRetainedCapacityBudget> budget) {
        return std::shared_ptr<QuarnSessionTransport>(
            QuarnReliableChannel::make(connection, std::move(budget), 8'192, 16'777'216));
      };
      break;
    case QuarnTransportKind::quic:
      throw QuarnError::protocolError("Authenticated Quarn sessions run only over tcp and udp connections.");
  }
  return make(kind, factory, std::move(backendConnection), std::move(configuration));
}

std::shared_ptr<QuarnAuthenticatedSession> QuarnAuthenticatedSession::make(
    const QuarnConnection& connection, std::optional<QuarnNativeHostPort> remoteEndpoint, Configuration configuration) {
  if (!remoteEndpoint) return make(connection.backendConnection(), std::move(configuration));
  configuration.remoteEndpoint = networking::QuarnNetworkEndpoint::makeHostPort(
      networking::QuarnNetworkHost(remoteEndpoint->host), remoteEndpoint->port);
  // The wrapper reports the given peer rather than the platform's own view of it.
  auto wrapper = QuarnNetworkFrameworkConnection::make(connection.backingConnection(), connection.transportKind(),
                                                       configuration.remoteEndpoint);
  return make(std::move(wrapper), std::move(configuration));
}

std::shared_ptr<QuarnAuthenticatedSession> QuarnAuthenticatedSession::make(
    QuarnTransportKind transportKind,
    const std::function<std::shared_ptr<QuarnSessionTransport>(std::shared_ptr<QuarnIncomingRetainedCapacityBudget>)>&
        transportFactory,
    std::shared_ptr<networking::QuarnNetworkConnection> backendConnection, Configuration configuration) {
  if (transportKind == QuarnTransportKind::quic)
    throw QuarnError::protocolError("Authenticated Quarn sessions run only over tcp and udp connections.");
  auto session = std::make_shared<QuarnAuthenticatedSession>(PrivateTag{}, transportKind, std::move(backendConnection),
                                                             std::move(configuration));
  session->transport_ = transportFactory(session->incomingRetainedCapacityBudget_);
  session->sendQueue_ = std::make_shared<detail::QuarnSessionSendQueue>(session->transport_);
  return session;
}

QuarnAuthenticatedSession::QuarnAuthenticatedSession(PrivateTag, QuarnTransportKind transportKind,
                                                     std::shared_ptr<networking::QuarnNetworkConnection> backendConnection,
                                                     Configuration configuration)
    : id_(fd::UUID::random()),
      role_(configuration.role),
      transportKind_(transportKind),
      // At home with its connection: what the connection receives reaches
      // the session without a thread hand-off.
      strand_(backendConnection ? pc::makeStrand(backendConnection->homeExecutor()) : pc::makeStrand()),
      clock_(configuration.clock ? configuration.clock : pc::continuousSleepClock()),
      backendConnection_(std::move(backendConnection)),
      maximumConcurrentStreams_(atLeastOneCount(configuration.maximumConcurrentStreams)),
      maximumBufferedIncomingBytesPerStream_(atLeastOneCount(configuration.maximumBufferedIncomingBytesPerStream)),
      maximumBufferedIncomingPayloadsPerStream_(atLeastOneCount(configuration.maximumBufferedIncomingPayloadsPerStream)),
      incomingRetainedCapacityBudget_(std::make_shared<QuarnIncomingRetainedCapacityBudget>(
          atLeastOneCount(configuration.maximumBufferedIncomingBytesPerSession),
          atLeastOneCount(configuration.maximumBufferedIncomingPayloadsPerSession))),
      fallbackRemoteEndpoint_(configuration.remoteEndpoint ? *configuration.remoteEndpoint
                              : backendConnection_       ? backendConnection_->remoteEndpoint()
                                                         : networking::QuarnNetworkEndpoint()),
      transportEndpointDescription_(fallbackRemoteEndpoint_.description()),
      transportServiceClassDescription_(configuration.serviceClass
                                            ? std::optional<std::string>(configuration.serviceClass->rawValue)
                                            : std::nullopt),
      transportUsableDatagramSize_(transportKind == QuarnTransportKind::udp
                                       ? std::optional<std::int64_t>(usableDatagramSize)
                                       : std::nullopt),
      incoming_(pc::AsyncStream<Stream>::makeStream(
          pc::BufferingPolicy::bufferingNewest(static_cast<std::size_t>(maximumConcurrentStreams_)))),
      incomingStreamObservers_(
          pc::BufferingPolicy::bufferingNewest(static_cast<std::size_t>(maximumConcurrentStreams_))),
      stateObservers_(pc::BufferingPolicy::bufferingNewest(1)),
      bootstrapProgressObservers_(pc::BufferingPolicy::bufferingNewest(8)),
      pathObservers_(pc::BufferingPolicy::bufferingNewest(1)),
      droppedUnreliableFrames_(std::make_shared<std::atomic<std::uint64_t>>(0)),
      nextOutgoingStreamID_(role_ == QuarnSessionRole::initiator ? 1 : 2) {}

QuarnAuthenticatedSession::~QuarnAuthenticatedSession() {
  incoming_.second.finish();
  incomingStreamObservers_.finish();
  stateObservers_.finish();
  bootstrapProgressObservers_.finish();
  pathObservers_.finish();
  readTask_.cancel();
  unreliableReadTask_.cancel();
  for (auto& [id, pending] : pendingUnopenedUnreliableDataByStreamID_) pending.expirationTask.cancel();
}

double QuarnAuthenticatedSession::nowSeconds() const {
  return std::chrono::duration<double>(clock_->now().time_since_epoch()).count();
}

bool QuarnAuthenticatedSession::hasIndependentLanes() const {
  return transport_->receiveSemantics() == QuarnSessionReceiveSemantics::independentReliableAndUnreliable;
}

bool QuarnAuthenticatedSession::setParentIncomingRetainedCapacityBudget(
    const std::shared_ptr<QuarnIncomingRetainedCapacityBudget>& parent) {
  return incomingRetainedCapacityBudget_->setParent(parent);
}

// ---------------------------------------------------------------------------
// Reads and observers

pc::AsyncStream<QuarnAuthenticatedSession::Stream> QuarnAuthenticatedSession::makeIncomingStreamObserver() {
  return incomingStreamObservers_.makeStream();
}

awaitable<State> QuarnAuthenticatedSession::state() {
  auto self = shared_from_this();
  return onStrand([self]() -> awaitable<State> { co_return self->state_; });
}

awaitable<std::optional<QuarnAuthenticatedSessionContext>> QuarnAuthenticatedSession::context() {
  auto self = shared_from_this();
  return onStrand(
      [self]() -> awaitable<std::optional<QuarnAuthenticatedSessionContext>> { co_return self->context_; });
}

awaitable<Progress> QuarnAuthenticatedSession::bootstrapProgress() {
  auto self = shared_from_this();
  return onStrand([self]() -> awaitable<Progress> { co_return self->bootstrapProgress_; });
}

awaitable<void> QuarnAuthenticatedSession::setOnTrustPending(std::function<void()> callback) {
  auto self = shared_from_this();
  return onStrand([self, callback = std::move(callback)]() mutable -> awaitable<void> {
    self->onTrustPending_ = std::move(callback);
    co_return;
  });
}

awaitable<void> QuarnAuthenticatedSession::setOnBootstrapProgress(std::function<void(const Progress&)> callback) {
  auto self = shared_from_this();
  return onStrand([self, callback = std::move(callback)]() mutable -> awaitable<void> {
    self->onBootstrapProgress_ = std::move(callback);
    co_return;
  });
}

namespace {

// A stream holding one value and then ended: what an observer made after
// termination receives, so that it never waits for a value that cannot come.
template <typename T>
pc::AsyncStream<T> endedStream(std::optional<T> value) {
  auto [stream, producer] = pc::AsyncStream<T>::makeStream(pc::BufferingPolicy::unbounded());
  if (value) (void)producer.yield(std::move(*value));
  producer.finish();
  return std::move(stream);
}

}  // namespace

awaitable<pc::AsyncStream<State>> QuarnAuthenticatedSession::makeStateObserver() {
  auto self = shared_from_this();
  return onStrand([self]() -> awaitable<pc::AsyncStream<State>> {
    if (self->isTerminated()) co_return endedStream<State>(self->state_);
    co_return self->stateObservers_.makeStream(self->state_);
  });
}

awaitable<pc::AsyncStream<Progress>> QuarnAuthenticatedSession::makeBootstrapProgressObserver() {
  auto self = shared_from_this();
  return onStrand([self]() -> awaitable<pc::AsyncStream<Progress>> {
    if (self->isTerminated()) co_return endedStream<Progress>(self->bootstrapProgress_);
    co_return self->bootstrapProgressObservers_.makeStream(self->bootstrapProgress_);
  });
}

awaitable<pc::AsyncStream<QuarnSessionNetworkPathSnapshot>> QuarnAuthenticatedSession::makePathObserver() {
  auto self = shared_from_this();
  return onStrand([self]() -> awaitable<pc::AsyncStream<QuarnSessionNetworkPathSnapshot>> {
    if (self->isTerminated()) co_return endedStream<QuarnSessionNetworkPathSnapshot>(self->currentPathSnapshot_);
    co_return self->pathObservers_.makeStream(self->currentPathSnapshot_);
  });
}

awaitable<std::optional<QuarnSessionNetworkPathSnapshot>> QuarnAuthenticatedSession::pathSnapshot() {
  auto self = shared_from_this();
  return onStrand(
      [self]() -> awaitable<std::optional<QuarnSessionNetworkPathSnapshot>> { co_return self->currentPathSnapshot_; });
}

awaitable<QuarnAuthenticatedSession::PathAndContext> QuarnAuthenticatedSession::pathAndContext() {
  auto self = shared_from_this();
  return onStrand([self]() -> awaitable<PathAndContext> {
    co_return PathAndContext{self->currentPathSnapshot_, self->context_};
  });
}

awaitable<networking::QuarnNetworkEndpoint> QuarnAuthenticatedSession::backendRemoteEndpoint() {
  auto self = shared_from_this();
  return onStrand([self]() -> awaitable<networking::QuarnNetworkEndpoint> {
    if (self->currentRemoteEndpoint_) co_return *self->currentRemoteEndpoint_;
    if (self->currentPathSnapshot_ && self->currentPathSnapshot_->backendRemoteEndpoint)
      co_return *self->currentPathSnapshot_->backendRemoteEndpoint;
    if (self->backendConnection_) co_return self->backendConnection_->remoteEndpoint();
    co_return self->fallbackRemoteEndpoint_;
  });
}

awaitable<std::optional<QuarnNativeHostPort>> QuarnAuthenticatedSession::nativeRemoteEndpoint() {
  const auto endpoint = co_await backendRemoteEndpoint();
  co_return nativeEndpoint(endpoint);
}

awaitable<std::optional<QuarnSessionSecurityContext>> QuarnAuthenticatedSession::exportSecurityContextForTesting() {
  auto self = shared_from_this();
  return onStrand(
      [self]() -> awaitable<std::optional<QuarnSessionSecurityContext>> { co_return self->securityContext_; });
}

awaitable<void> QuarnAuthenticatedSession::setPreauthenticationOperationLimiter(
    std::shared_ptr<QuarnOutstandingOperationLimiter> limiter, std::shared_ptr<void> workHold) {
  auto self = shared_from_this();
  return onStrand([self, limiter = std::move(limiter), workHold = std::move(workHold)]() mutable -> awaitable<void> {
    if (self->state_.kind() == State::Kind::idle) {
      self->preauthenticationOperationLimiter_ = std::move(limiter);
      self->preauthenticationWorkHold_ = std::move(workHold);
    }
    co_return;
  });
}

// ---------------------------------------------------------------------------
// Bootstrap progress

void QuarnAuthenticatedSession::publishProgress() {
  (void)bootstrapProgressObservers_.yield(bootstrapProgress_);
  if (onBootstrapProgress_) onBootstrapProgress_(bootstrapProgress_);
}

void QuarnAuthenticatedSession::reportPhase(Phase phase) {
  bootstrapProgress_ = Progress{phase, std::nullopt};
  publishProgress();
}

void QuarnAuthenticatedSession::reportBootstrapFailure(const std::string& reason) {
  auto phase = bootstrapProgress_.phase;
  if (phase == Phase::ready) return;
  if (phase == Phase::idle) phase = Phase::transportStarting;
  bootstrapProgress_ = Progress{phase, reason};
  publishProgress();
}

// ---------------------------------------------------------------------------
// Termination

awaitable<void> QuarnAuthenticatedSession::cancel() {
  auto self = shared_from_this();
  return onStrand([self]() -> awaitable<void> {
    self->terminate(State::cancelled(), true);
    co_return;
  });
}

void QuarnAuthenticatedSession::terminate(State newState, bool viaTransportCancel) {
  if (state_.isTerminal()) return;
  state_ = std::move(newState);
  (void)stateObservers_.yield(state_);
  // A handshake step that waits (on the peer, the transport or a trust
  // provider) ends now with a cancellation error.
  if (handshakeCancel_) handshakeCancel_();
  preauthenticationWorkHold_.reset();  // its operations still running keep their own
  readTask_.cancel();
  unreliableReadTask_.cancel();
  sendQueue_->close();
  auto streams = std::move(streams_);
  streams_.clear();
  for (auto& [id, stream] : streams) {
    stream->finishQueuedOutbound();
    stream->abortInbound();
  }
  openedRemoteStreamIDs_.clear();
  for (auto& [id, pending] : pendingUnopenedUnreliableDataByStreamID_) {
    pending.expirationTask.cancel();
    pending.retainedCapacityBudget->release(pending.totalBytes, static_cast<std::int64_t>(pending.payloads.size()));
  }
  pendingUnopenedUnreliableDataByStreamID_.clear();
  recentlyClosedStreamIDs_.clear();
  incoming_.second.finish();
  incomingStreamObservers_.finish();
  stateObservers_.finish();
  bootstrapProgressObservers_.finish();
  pathObservers_.finish();
  auto transport = transport_;
  pc::spawnDetached(strand_, [transport, viaTransportCancel]() -> awaitable<void> {
    try {
      if (viaTransportCancel) {
        co_await transport->closeTransport();
      } else {
        co_await transport->cancelPendingUnreliableSends();
      }
    } catch (...) {
    }
  });
}

// ---------------------------------------------------------------------------
// Transport observation

awaitable<void> QuarnAuthenticatedSession::configureTransportObservation() {
  if (transportObserversConfigured_) co_return;
  transportObserversConfigured_ = true;
  if (backendConnection_) {
    currentRemoteEndpoint_ = backendConnection_->remoteEndpoint();
    auto connection = backendConnection_;
    std::optional<networking::QuarnNetworkPath> path;
    try {
      path = co_await connection->currentPath();
    } catch (...) {
    }
    if (path) updatePathSnapshot(QuarnSessionNetworkPathSnapshot(*path));
  }
  std::weak_ptr<QuarnAuthenticatedSession> weak = weak_from_this();
  QuarnSessionTransportObservationHandler handler = [weak](const QuarnSessionTransportObservation& observation) {
    auto self = weak.lock();
    if (!self) return;
    pc::spawnDetached(self->strand_, [weak, observation]() -> awaitable<void> {
      if (auto session = weak.lock()) session->handleTransportObservation(observation);
      co_return;
    });
  };
  auto transport = transport_;
  co_await transport->setObservationHandler(std::move(handler));
}

void QuarnAuthenticatedSession::handleTransportObservation(const QuarnSessionTransportObservation& observation) {
  switch (observation.kind()) {
    case QuarnSessionTransportObservation::Case::path:
      if (observation.path()) updatePathSnapshot(QuarnSessionNetworkPathSnapshot(*observation.path()));
      break;
    case QuarnSessionTransportObservation::Case::failed:
      terminate(State::failed(observation.failureText()), false);
      break;
    case QuarnSessionTransportObservation::Case::cancelled:
      terminate(State::cancelled(), false);
      break;
  }
}

void QuarnAuthenticatedSession::updatePathSnapshot(QuarnSessionNetworkPathSnapshot snapshot) {
  if (snapshot.backendRemoteEndpoint) currentRemoteEndpoint_ = snapshot.backendRemoteEndpoint;
  currentPathSnapshot_ = std::move(snapshot);
  (void)pathObservers_.yield(*currentPathSnapshot_);
}

// ---------------------------------------------------------------------------
// Priority input lane

namespace {

const char* const datagramOnlyText = "Priority input lane is only available on local datagram transports.";
const char* const encryptionText = "Priority input lane requires Quarn session encryption.";

std::string normalizedName(const std::string& text) {
  return fd::lowercased(fd::trimmingWhitespaceAndNewlines(text));
}

std::optional<int> octet(const std::string& part) {
  if (part.empty() || part.size() > 3) return std::nullopt;
  int value = 0;
  for (char c : part) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > 255) return std::nullopt;
  return value;
}

}  // namespace

bool QuarnAuthenticatedSession::isLocalPriorityInputEndpoint(
    const std::optional<networking::QuarnNetworkEndpoint>& endpoint) {
  if (!endpoint) return false;
  auto hostPort = endpoint->hostPort();
  if (!hostPort) return false;
  std::string host = normalizedName(hostPort->host.rawValue);
  // An IPv4 peer seen through a dual-stack socket: judge the IPv4 address.
  for (const char* prefix : {"::ffff:", "[::ffff:"}) {
    if (host.starts_with(prefix) && host.find('.') != std::string::npos) {
      host = host.substr(std::string_view(prefix).size());
      if (!host.empty() && host.back() == ']') host.pop_back();
      break;
    }
  }
  if (host == "localhost" || host == "::1" || host == "[::1]") return true;
  if (host.find(".local") != std::string::npos) return true;
  for (const char* prefix : {"fe80:", "[fe80:", "fc", "[fc", "fd", "[fd"})
    if (host.starts_with(prefix)) return true;
  auto parts = fd::split(host, ".");
  if (parts.size() != 4) return false;
  auto a = octet(parts[0]);
  auto b = octet(parts[1]);
  if (!a || !b) return false;
  return *a == 10 || *a == 127 || (*a == 169 && *b == 254) || (*a == 172 && *b >= 16 && *b <= 31) ||
         (*a == 192 && *b == 168);
}

bool QuarnAuthenticatedSession::isLocalPriorityInputPath(
    const std::optional<QuarnSessionNetworkPathSnapshot>& snapshot,
    const std::optional<networking::QuarnNetworkEndpoint>& remoteEndpoint) {
  if (!snapshot) return isLocalPriorityInputEndpoint(remoteEndpoint);
  if (!snapshot->usesWiFi && !snapshot->usesWiredEthernet && !snapshot->usesLoopback) {
    bool qualifies = false;
    for (const auto& name : snapshot->interfaceNames) {
      auto normalized = normalizedName(name);
      for (const char* prefix : {"anpi", "awdl", "llw", "bridge"})
        if (normalized.starts_with(prefix)) qualifies = true;
      if (qualifies) break;
    }
    if (!qualifies) return false;
  }
  return isLocalPriorityInputEndpoint(remoteEndpoint ? remoteEndpoint : snapshot->backendRemoteEndpoint);
}

awaitable<std::shared_ptr<QuarnPriorityInputEndpoint>> QuarnAuthenticatedSession::makePriorityInputEndpoint() {
  auto self = shared_from_this();
  auto remote = co_await backendRemoteEndpoint();
  auto body = [self, remote]() -> awaitable<std::shared_ptr<QuarnPriorityInputEndpoint>> {
    if (self->state_.kind() != State::Kind::ready)
      throw QuarnError::protocolError("Authenticated Quarn session is not ready.");
    if (self->transportKind_ != QuarnTransportKind::udp || !self->hasIndependentLanes() ||
        !isLocalPriorityInputPath(self->currentPathSnapshot_, remote))
      throw QuarnError::protocolError(datagramOnlyText);
    if (!self->encryptionEnabled_ || !self->securityContext_) throw QuarnError::protocolError(encryptionText);
    auto transport = self->transport_;
    QuarnPriorityInputEndpoint::SendFrame sendFrame =
        [transport](fd::Bytes frame, QuarnQueuedUnreliableSendProfile profile,
                    QuarnQueuedUnreliableSendCompletion onComplete) -> awaitable<void> {
      co_await transport->sendUnreliableQueued(std::move(frame), profile, std::move(onComplete));
    };
    QuarnPriorityInputEndpoint::ReceiveFrame receiveFrame = [transport](std::size_t maxBytes) -> awaitable<fd::Bytes> {
      co_return co_await transport->receivePriorityUnreliable(static_cast<std::int64_t>(maxBytes));
    };
    co_return std::make_shared<QuarnPriorityInputEndpoint>(
        *self->securityContext_, std::move(sendFrame), std::move(receiveFrame), self->incomingRetainedCapacityBudget_,
        QuarnPriorityInputEndpoint::standardMaximumBufferedIncomingBytes,
        QuarnPriorityInputEndpoint::standardMaximumBufferedIncomingPayloads);
  };
  co_return co_await onStrand(std::move(body));
}

// ---------------------------------------------------------------------------
// Trust status

fd::Bytes encodeHandshakeTrustStatus(QuarnHandshakeTrustStatus status) {
  return fd::encodeJsonBytes(fd::Json(static_cast<int>(status)));
}

QuarnHandshakeTrustStatus decodeHandshakeTrustStatus(fd::ByteView bytes) {
  auto json = fd::parseJson(bytes);
  auto value = fd::asInteger<std::uint8_t>(json, "trustStatus");
  if (value > 2) throw fd::JsonDecodingError("Cannot initialize QuarnHandshakeTrustStatus from invalid raw value.");
  return static_cast<QuarnHandshakeTrustStatus>(value);
}

}  // namespace quarn
