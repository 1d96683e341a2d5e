// The node's sessions: accepting authenticated connections under the
// admission limits, and opening outgoing ones.
#include <algorithm>
#include <string>

#include "Quarn/foundation/QuarnError.hpp"
#include "Quarn/foundation/QuarnLogger.hpp"
#include "Quarn/foundation/QuarnTimeout.hpp"
#include "Quarn/node/QuarnNode.hpp"
#include "Quarn/node/detail/QuarnNodeListenerContext.hpp"
#include "Quarn/peers/QuarnConnectionFailure.hpp"
#include "Quarn/peers/QuarnTransportKindConversion.hpp"
#include "Quarn/transport/QuarnConnectionFactory.hpp"
#include "Quarn/transport/QuarnEndpointResolver.hpp"
#include "platform/concurrency/Actor.hpp"
#include "platform/foundation/Error.hpp"
#include "platform/foundation/PosixErrorCode.hpp"
#include "platform/network/EndpointHost.hpp"

namespace quarn {

namespace fd = platform::foundation;
namespace pc = platform::concurrency;
using boost::asio::awaitable;

namespace {

/// Ends of a connection that are part of normal operation: logged at info level.
bool isExpectedAcceptedSessionFailure(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const fd::CancellationError&) {
    return true;
  } catch (const QuarnError& quarnError) {
    if (quarnError.kind() == QuarnError::Kind::authenticationFailed) return true;
    if (quarnError.kind() != QuarnError::Kind::connectionFailed) return false;
    const auto reason = QuarnConnectionFailure::classify(quarnError.underlyingError()).reason();
    return reason == QuarnConnectionFailureReason::cancelled || reason == QuarnConnectionFailureReason::closed ||
           reason == QuarnConnectionFailureReason::transportLoss;
  } catch (...) {
    const auto reason = QuarnConnectionFailure::classify(std::current_exception()).reason();
    return reason == QuarnConnectionFailureReason::cancelled || reason == QuarnConnectionFailureReason::closed;
  }
}

void logAcceptedAuthenticatedSessionFailure(const std::exception_ptr& error, QuarnTransportKind transportKind,
                                            const std::string& sessionID,
                                            const std::optional<std::string>& serviceName) {
  std::string message = "Authenticated " + rawValue(transportKind) + " listener session failed sessionID=" + sessionID;
  if (serviceName) message += " service=" + *serviceName;
  if (isExpectedAcceptedSessionFailure(error)) {
    QuarnLogger::log(QuarnLogCategory::transport(), [&] { return message + ": " + fd::describe(error); });
  } else {
    QuarnLogger::error(QuarnLogCategory::transport(), error, message);
  }
}

std::function<void(const QuarnAuthenticatedSessionBootstrapProgress&)> bootstrapProgressLogger(
    QuarnTransportKind transportKind, std::string sessionID, std::string endpointDescription,
    std::optional<std::string> serviceName) {
  return [transportKind, sessionID = std::move(sessionID), endpointDescription = std::move(endpointDescription),
          serviceName = std::move(serviceName)](const QuarnAuthenticatedSessionBootstrapProgress& progress) {
    QuarnLogger::log(QuarnLogCategory::transport(), [&] {
      std::string line = "Authenticated " + rawValue(transportKind) +
                         " listener session bootstrap sessionID=" + sessionID + " endpoint=" + endpointDescription;
      if (serviceName) line += " service=" + *serviceName;
      line += " phase=" + std::string(rawValue(progress.phase));
      if (progress.failureReason) line += " failure=" + *progress.failureReason;
      return line;
    });
  };
}

enum class Refusal { beforeHandshake, afterHandshake };

/// The TCP endpoint's lines name no kind (it only takes tcp); the direct
/// listener's name the connection's.
void logRefusal(detail::RefusalLineLimiter& limiter, QuarnTransportKind transportKind, bool onTcpEndpoint,
                Refusal refusal) {
  if (!QuarnLogger::isEnabled(QuarnLogCategory::transport())) return;
  std::string line = "Rejected authenticated ";
  line += onTcpEndpoint ? std::string("tcp listener ") : rawValue(transportKind) + " direct ";
  line += refusal == Refusal::beforeHandshake ? "connection before handshake: admission limit reached"
                                              : "session after handshake: active session limit reached";
  const auto unwritten = limiter.admit(line);
  if (!unwritten) return;
  QuarnLogger::log(QuarnLogCategory::transport(), line);
  if (*unwritten > 0)
    QuarnLogger::log(
        QuarnLogCategory::transport(),
        std::to_string(*unwritten) + " more like the line above were not logged since it was last written");
}

std::shared_ptr<QuarnIdentityManager> identityOrShared(std::shared_ptr<QuarnIdentityManager> identity) {
  return identity ? std::move(identity) : QuarnIdentityManager::shared();
}

}  // namespace

// ---------------------------------------------------------------------------
// Accepting

QuarnNode::ConnectionHandler QuarnNode::makeAcceptingHandler(std::shared_ptr<const ListenerContext> context) {
  return [context](std::shared_ptr<networking::QuarnNetworkConnection> connection) {
    return acceptAuthenticatedConnection(context, std::move(connection));
  };
}

awaitable<void> QuarnNode::acceptAuthenticatedConnection(
    std::shared_ptr<const ListenerContext> context, std::shared_ptr<networking::QuarnNetworkConnection> connection) {
  // In the listener's own task, on its loop: a refused connection costs no
  // task, and its cancel closes the socket from here.
  auto node = context->node.lock();
  if (!node) co_return;
  if (!node->isCurrentAuthenticatedAdvertisingGeneration(context->generation)) {
    co_await connection->cancel();
    co_return;
  }
  if (!context->preauthenticationAdmission->acquire()) {
    const auto kind = transportKind(connection->transportKind());
    logRefusal(*context->refusalLines, kind, context->serviceName.has_value(), Refusal::beforeHandshake);
    co_await connection->cancel();
    co_return;
  }
  // The slot comes free once the handshake is over and none of its work is
  // still running (work that outlived its deadline holds a copy until it
  // ends), so that whoever is admitted next also finds the preauthentication
  // work limiter, sized like the admission, with room.
  struct Slot {
    explicit Slot(std::shared_ptr<QuarnPreauthenticationAdmissionController> held) : admission(std::move(held)) {}
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot() { admission->release(); }
    std::shared_ptr<QuarnPreauthenticationAdmissionController> admission;
  };
  std::shared_ptr<void> slot = std::make_shared<Slot>(context->preauthenticationAdmission);
  // A listener takes its next connection only once the handler returned, so
  // the handshake runs as a task of its own: a silent peer then holds one
  // admission slot, never the endpoint. The task runs on the connection's
  // own loop, where its socket and the session's actors live.
  auto body = [node = std::move(node), context, connection, slot = std::move(slot)]() {
    return authenticateAdmittedConnection(node, context, connection, slot);
  };
  pc::spawnDetached(connection->homeExecutor(), std::move(body));
}

awaitable<void> QuarnNode::authenticateAdmittedConnection(
    std::shared_ptr<QuarnNode> node, std::shared_ptr<const ListenerContext> context,
    std::shared_ptr<networking::QuarnNetworkConnection> connection, std::shared_ptr<void> admissionSlot) {
  const auto kind = transportKind(connection->transportKind());
  const auto& serviceName = context->serviceName;
  const auto endpoint = connection->remoteEndpoint();
  auto session = QuarnAuthenticatedSession::make(
      connection,
      detail::sessionConfiguration(context->settings, QuarnSessionRole::receiver, endpoint, connection->transportKind(),
                                   context->settings.backendDirectDatagramServiceClass));
  (void)session->setParentIncomingRetainedCapacityBudget(context->incomingRetainedCapacityBudget);
  co_await session->setPreauthenticationOperationLimiter(context->preauthenticationWorkLimiter, admissionSlot);
  const auto sessionID = session->id().lowercasedString();
  const auto endpointDescription = endpoint.description();
  QuarnLogger::log(QuarnLogCategory::transport(), [&] {
    if (serviceName)
      return "Accepted authenticated tcp listener session sessionID=" + sessionID + " endpoint=" + endpointDescription +
             " service=" + *serviceName;
    return "Accepted authenticated " + rawValue(kind) + " direct listener session sessionID=" + sessionID +
           " endpoint=" + endpointDescription;
  });
  // g++ 12: a coroutine passes named values only (see QuarnTimeout.hpp).
  auto progressLogger = bootstrapProgressLogger(kind, sessionID, endpointDescription, serviceName);
  co_await session->setOnBootstrapProgress(progressLogger);

  auto clock = pc::continuousSleepClock();
  const auto deadline = clock->now() + context->handshakeTimeout;
  std::exception_ptr failure;
  try {
    auto limiter = context->preauthenticationWorkLimiter;
    auto provider = context->helloProvider;
    auto obtainHello = [limiter, provider, admissionSlot]() -> awaitable<QuarnSessionHelloRequest> {
      // Kept by the frame: a provision the deadline left behind holds the slot until it ends.
      const auto keptUntilTheEnd = admissionSlot;
      co_return co_await limiter->run(provider);
    };
    QuarnTimeoutOptions helloOptions;
    helloOptions.onTimeout = [connection] {
      auto cancel = [connection]() { return connection->cancel(); };
      pc::spawnDetached(pc::poolExecutor(), std::move(cancel));
    };
    QuarnSessionHelloRequest hello = co_await withQuarnThrowingDeadline(deadline, obtainHello, helloOptions);
    const auto remaining = std::max<Duration>(deadline - clock->now(), std::chrono::milliseconds(1));
    QuarnAuthenticatedSession::StartParameters parameters{.localHello = std::move(hello),
                                                          .identityManager = context->identityManager,
                                                          .trustProvider = node->trustProvider(),
                                                          .helloValidator = QuarnSessionHelloValidator(),
                                                          .encryptionPolicy = context->encryptionPolicy,
                                                          .handshakeTimeout = remaining,
                                                          .trustTimeout = context->trustTimeout};
    (void)co_await session->start(parameters);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    admissionSlot.reset();
    logAcceptedAuthenticatedSessionFailure(failure, kind, sessionID, serviceName);
    co_await session->cancel();
    co_return;
  }
  if (!node->isCurrentAuthenticatedAdvertisingGeneration(context->generation)) {
    admissionSlot.reset();
    co_await session->cancel();
    co_return;
  }
  if (!context->activeAuthenticatedSessionAdmission->acquire()) {
    admissionSlot.reset();
    logRefusal(*context->refusalLines, kind, serviceName.has_value(), Refusal::afterHandshake);
    co_await session->cancel();
    co_return;
  }
  startReleasingActiveAdmissionWhenEnded(session, context->activeAuthenticatedSessionAdmission);
  admissionSlot.reset();
  if (context->onSession) context->onSession(session);
}

void QuarnNode::startReleasingActiveAdmissionWhenEnded(
    std::shared_ptr<QuarnAuthenticatedSession> session,
    std::shared_ptr<QuarnPreauthenticationAdmissionController> admission) {
  auto body = [session, admission]() -> awaitable<void> {
    auto states = co_await session->makeStateObserver();
    while (auto state = co_await states.next()) {
      if (state->isTerminal()) break;
    }
    admission->release();
  };
  pc::spawnDetached(pc::poolExecutor(), std::move(body));
}

// ---------------------------------------------------------------------------
// Outgoing

QuarnConnection QuarnNode::makeConnection(const QuarnNativeHostPort& endpoint, QuarnTransportKind transportKind,
                                          DirectDialOptions dial) const {
  if (transportKind == QuarnTransportKind::quic) throw QuarnError::protocolError("QUIC transport has been removed.");
  auto connection = QuarnConnectionFactory::makeBackendConnection(
      endpoint, transportKind, configuration(), *networkBackend_, dial.enablePeerToPeer, dial.requiredInterface,
      dial.requiredInterfaceType, dial.requiredLocalPort);
  if (auto platformConnection = std::dynamic_pointer_cast<QuarnNetworkFrameworkConnection>(connection))
    return QuarnConnection(platformConnection->nativeConnection());
  // Never started, so dropping it needs no cancel.
  throw networking::QuarnNetworkError(networking::QuarnNetworkErrorCode::unsupported, portableBackendConnectionDetail);
}

std::shared_ptr<networking::QuarnNetworkConnection> QuarnNode::makeNetworkConnection(
    const networking::QuarnNetworkEndpoint& endpoint, QuarnTransportKind transportKind,
    std::optional<networking::QuarnNetworkConnectionConfiguration> connectionConfiguration) const {
  if (!connectionConfiguration) {
    const auto settings = configuration();
    connectionConfiguration.emplace(settings.enablePeerToPeer, settings.backendDirectDatagramServiceClass);
  }
  return networkBackend_->makeConnection(endpoint, networkTransportKind(transportKind), *connectionConfiguration);
}

awaitable<std::shared_ptr<QuarnAuthenticatedSession>> QuarnNode::connect(networking::QuarnNetworkEndpoint endpoint,
                                                                         QuarnTransportKind transportKind,
                                                                         QuarnSessionHelloRequest hello,
                                                                         QuarnSessionEncryptionPolicy encryptionPolicy,
                                                                         ConnectOptions options) {
  return pc::runOn(pc::mainExecutor(), shared_from_this(), &QuarnNode::runConnect, std::move(endpoint), transportKind,
                   std::move(hello), encryptionPolicy, std::move(options));
}

awaitable<std::shared_ptr<QuarnAuthenticatedSession>> QuarnNode::runConnect(
    networking::QuarnNetworkEndpoint endpoint, QuarnTransportKind transportKind, QuarnSessionHelloRequest hello,
    QuarnSessionEncryptionPolicy encryptionPolicy, ConnectOptions options) {
  const auto settings = configuration();
  networking::QuarnNetworkConnectionConfiguration connectionConfiguration =
      options.networkConfiguration.value_or(networking::QuarnNetworkConnectionConfiguration(
          settings.enablePeerToPeer, settings.backendDirectDatagramServiceClass));
  auto connection = makeNetworkConnection(endpoint, transportKind, connectionConfiguration);
  const std::optional<networking::QuarnNetworkEndpoint> remote = endpoint;
  co_return co_await startInitiatorSession(connection, remote, connectionConfiguration.datagramServiceClass, hello,
                                           encryptionPolicy, options);
}

awaitable<std::shared_ptr<QuarnAuthenticatedSession>> QuarnNode::connect(
    QuarnNativeHostPort endpoint, QuarnTransportKind transportKind, QuarnSessionHelloRequest hello,
    QuarnSessionEncryptionPolicy encryptionPolicy, DirectDialOptions dial, ConnectOptions options) {
  return pc::runOn(pc::mainExecutor(), shared_from_this(), &QuarnNode::runDirectConnect, std::move(endpoint),
                   transportKind, std::move(hello), encryptionPolicy, std::move(dial), std::move(options));
}

namespace {

/// A failure after which a new connection may well succeed: the network
/// was down or had no route for a moment.
bool isTransientNetworkFailure(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const QuarnError& quarnError) {
    if (quarnError.kind() != QuarnError::Kind::connectionFailed) return false;
    const auto code = QuarnConnectionFailure::classify(quarnError.underlyingError()).posixCode();
    return code == fd::PosixErrorCode::enetdown || code == fd::PosixErrorCode::enetunreach ||
           code == fd::PosixErrorCode::ehostunreach;
  } catch (...) {
    return false;
  }
}

}  // namespace

awaitable<std::shared_ptr<QuarnAuthenticatedSession>> QuarnNode::runDirectConnect(
    QuarnNativeHostPort endpoint, QuarnTransportKind transportKind, QuarnSessionHelloRequest hello,
    QuarnSessionEncryptionPolicy encryptionPolicy, DirectDialOptions dial, ConnectOptions options) {
  const bool peerToPeer = dial.enablePeerToPeer.value_or(configuration().enablePeerToPeer);
  const bool isAddress = platform::network::IPv4Address::parse(endpoint.host).has_value() ||
                         platform::network::IPv6Address::parse(endpoint.host).has_value();
  if (!isAddress && QuarnEndpointResolver::shouldPreResolveLocalHost(endpoint.host, peerToPeer)) {
    const auto timeout = std::chrono::duration_cast<QuarnEndpointResolver::Duration>(localHostResolutionTimeout);
    const auto resolved = co_await QuarnEndpointResolver::resolveHostPort(endpoint.host, endpoint.port, timeout);
    endpoint = QuarnNativeHostPort{resolved.host.description(), resolved.port};
  }
  std::exception_ptr failure;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt == 1) QuarnLogger::log(QuarnLogCategory::transport(), transientNetworkRetryMessage);
    failure = nullptr;
    try {
      // Settings are read for each attempt: a change before the retry applies to it.
      const auto settings = configuration();
      auto connection = QuarnConnectionFactory::makeBackendConnection(
          endpoint, transportKind, settings, *networkBackend_, dial.enablePeerToPeer, dial.requiredInterface,
          dial.requiredInterfaceType, dial.requiredLocalPort);
      const std::optional<networking::QuarnNetworkEndpoint> remote =
          networking::QuarnNetworkEndpoint::makeHostPort(networking::QuarnNetworkHost(endpoint.host), endpoint.port);
      co_return co_await startInitiatorSession(connection, remote, settings.backendDirectDatagramServiceClass, hello,
                                               encryptionPolicy, options);
    } catch (...) {
      failure = std::current_exception();
    }
    if (!isTransientNetworkFailure(failure)) break;
  }
  std::rethrow_exception(failure);
}

awaitable<std::shared_ptr<QuarnAuthenticatedSession>> QuarnNode::startInitiatorSession(
    std::shared_ptr<networking::QuarnNetworkConnection> connection,
    std::optional<networking::QuarnNetworkEndpoint> remoteEndpoint,
    networking::QuarnNetworkServiceClass datagramServiceClass, QuarnSessionHelloRequest hello,
    QuarnSessionEncryptionPolicy encryptionPolicy, ConnectOptions options) {
  const auto settings = configuration();
  // Outgoing sessions are not charged to the node budget.
  auto session = QuarnAuthenticatedSession::make(
      connection, detail::sessionConfiguration(settings, QuarnSessionRole::initiator, std::move(remoteEndpoint),
                                               connection->transportKind(), datagramServiceClass));
  co_await session->setOnTrustPending(options.onTrustPending);
  co_await session->setOnBootstrapProgress(options.onBootstrapProgress);
  QuarnAuthenticatedSession::StartParameters parameters{
      .localHello = std::move(hello),
      .identityManager = identityOrShared(identityManager()),
      .trustProvider = trustProvider(),
      .helloValidator = QuarnSessionHelloValidator(),
      .encryptionPolicy = encryptionPolicy,
      .expectedPeerIdentityKeyID = std::move(options.expectedPeerIdentityKeyID),
      .expectedPeerIdentityPublicKey = std::move(options.expectedPeerIdentityPublicKey),
      .handshakeTimeout = settings.authenticatedSessionHandshakeTimeout,
      .trustTimeout = settings.authenticatedSessionTrustTimeout};
  (void)co_await session->start(parameters);
  co_return session;
}

}  // namespace quarn
