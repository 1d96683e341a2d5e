// The node's advertising: its endpoints' start and stop under generation
// tokens, the published advertisement, and the overlay probe server.
#include <algorithm>
#include <array>

#include "Quarn/foundation/QuarnError.hpp"
#include "Quarn/foundation/QuarnLogger.hpp"
#include "Quarn/foundation/QuarnTimeout.hpp"
#include "Quarn/node/QuarnNode.hpp"
#include "Quarn/node/detail/QuarnNodeListenerContext.hpp"
#include "Quarn/peers/QuarnTransportKindConversion.hpp"
#include "platform/concurrency/Actor.hpp"
#include "platform/foundation/Error.hpp"

namespace quarn {

namespace fd = platform::foundation;
namespace pc = platform::concurrency;
using boost::asio::awaitable;

awaitable<QuarnAdvertisingDiagnostics> QuarnNode::advertisingDiagnostics() {
  auto body = [self = shared_from_this()]() -> awaitable<QuarnAdvertisingDiagnostics> {
    co_return self->advertisingDiagnostics_;
  };
  return pc::runOn(pc::mainExecutor(), std::move(body));
}

awaitable<std::optional<QuarnPeerAdvertisement>> QuarnNode::publishedAdvertisement() {
  auto body = [self = shared_from_this()]() -> awaitable<std::optional<QuarnPeerAdvertisement>> {
    co_return self->publishedAdvertisement_;
  };
  return pc::runOn(pc::mainExecutor(), std::move(body));
}

awaitable<QuarnNode::PortMap> QuarnNode::directListenerPorts() {
  auto body = [self = shared_from_this()]() -> awaitable<PortMap> { co_return self->directListenerPorts_; };
  return pc::runOn(pc::mainExecutor(), std::move(body));
}

QuarnPeerAdvertisement QuarnNode::advertisement(const QuarnPeerAdvertisement& advertisement,
                                                const PortMap& directTransportPorts) {
  std::map<QuarnTransportKind, std::optional<QuarnDirectPathKind>> pathKinds;
  for (const auto& transport : advertisement.directTransports())
    pathKinds[transport.transportKind] = transport.pathKind;
  std::vector<QuarnDirectTransportAdvertisement> transports;
  for (auto kind : {QuarnTransportKind::tcp, QuarnTransportKind::quic, QuarnTransportKind::udp}) {
    auto port = directTransportPorts.find(kind);
    if (port == directTransportPorts.end() || port->second == 0) continue;
    auto pathKind = pathKinds.find(kind);
    transports.emplace_back(kind, port->second, pathKind == pathKinds.end() ? std::nullopt : pathKind->second);
  }
  return QuarnPeerAdvertisement(
      advertisement.protocolVersion(), advertisement.deviceID(), advertisement.identityKeyID(),
      advertisement.deviceType(), advertisement.modelIdentifier(), advertisement.iconName(),
      advertisement.machineFamily(), advertisement.hostName(), std::move(transports), advertisement.metadata());
}

void QuarnNode::setAdvertisingDiagnostics(QuarnAdvertisingDiagnostics diagnostics) {
  advertisingDiagnostics_ = std::move(diagnostics);
}

bool QuarnNode::isCurrentAuthenticatedAdvertisingGeneration(const fd::UUID& generation) const {
  std::lock_guard guard(generationLock_);
  return authenticatedAdvertisingGeneration_ == generation;
}

std::shared_ptr<QuarnDirectTransportListener> QuarnNode::makeDirectListener(QuarnTransportKind transportKind) {
  if (transportKind == QuarnTransportKind::quic) throw QuarnError::protocolError("QUIC transport has been removed.");
  const auto settings = configuration();
  networking::QuarnNetworkListenerConfiguration listenerConfiguration(settings.enablePeerToPeer,
                                                                      settings.backendDirectDatagramServiceClass);
  auto listener = networkBackend_->makeListener(networkTransportKind(transportKind), listenerConfiguration);
  return QuarnDirectListener::make(std::move(listener));
}

bool QuarnNode::isCurrentDirectListener(const std::shared_ptr<QuarnDirectTransportListener>& listener,
                                        QuarnTransportKind transportKind) const {
  auto entry = directListeners_.find(transportKind);
  return entry != directListeners_.end() && entry->second == listener;
}

// ---------------------------------------------------------------------------
// Authenticated advertising

awaitable<QuarnNode::PortMap> QuarnNode::startAuthenticatedAdvertising(std::string serviceName,
                                                                       QuarnSessionEncryptionPolicy encryptionPolicy,
                                                                       HelloProvider helloProvider,
                                                                       SessionHandler onSession) {
  auto body = [self = shared_from_this(), serviceName = std::move(serviceName), encryptionPolicy,
               helloProvider = std::move(helloProvider), onSession = std::move(onSession)]() -> awaitable<PortMap> {
    co_return co_await self->runAuthenticatedAdvertising(serviceName, encryptionPolicy, helloProvider, onSession);
  };
  return pc::runOn(pc::mainExecutor(), std::move(body));
}

awaitable<QuarnNode::PortMap> QuarnNode::runAuthenticatedAdvertising(std::string serviceName,
                                                                     QuarnSessionEncryptionPolicy encryptionPolicy,
                                                                     HelloProvider helloProvider,
                                                                     SessionHandler onSession) {
  if (isStartingAuthenticatedAdvertising_) throw QuarnError::alreadyAdvertising();
  isStartingAuthenticatedAdvertising_ = true;
  const auto generation = fd::UUID::random();
  {
    std::lock_guard guard(generationLock_);
    authenticatedAdvertisingGeneration_ = generation;
  }
  const auto requireCurrent = [this, &generation] {
    if (!isCurrentAuthenticatedAdvertisingGeneration(generation)) throw fd::CancellationError();
  };

  std::exception_ptr failure;
  PortMap ports;
  try {
    co_await stopAdvertisingTransports();
    requireCurrent();
    const auto settings = configuration();
    auto identity = identityManager();
    if (!identity) identity = QuarnIdentityManager::shared();

    preauthenticationWorkLimiter_->updateLimit(settings.maxPendingAuthenticatedSessions);
    preauthenticationAdmission_->updateLimit(settings.maxPendingAuthenticatedSessions);
    activeAuthenticatedSessionAdmission_->updateLimit(settings.maximumActiveAuthenticatedSessions);
    incomingRetainedCapacityBudget_->setMaximums(detail::nodeLimit(settings.maximumBufferedIncomingBytesPerNode),
                                                 detail::nodeLimit(settings.maximumBufferedIncomingPayloadsPerNode));
    // Loads or creates the signing key before any connection can need it.
    (void)identity->currentIdentity();

    auto limiter = preauthenticationWorkLimiter_;
    auto obtainHello = [limiter, helloProvider]() { return limiter->run(helloProvider); };
    QuarnTimeoutOptions helloOptions;
    const QuarnSessionHelloRequest hello =
        co_await makeQuarnThrowingTimeout(settings.authenticatedSessionHandshakeTimeout, obtainHello, helloOptions);
    requireCurrent();

    auto context = std::make_shared<ListenerContext>();
    context->node = weak_from_this();
    context->generation = generation;
    context->identityManager = identity;
    context->encryptionPolicy = encryptionPolicy;
    context->helloProvider = helloProvider;
    context->onSession = onSession;
    context->handshakeTimeout = settings.authenticatedSessionHandshakeTimeout;
    context->trustTimeout = settings.authenticatedSessionTrustTimeout;
    context->settings = settings;
    context->preauthenticationAdmission = preauthenticationAdmission_;
    context->preauthenticationWorkLimiter = preauthenticationWorkLimiter_;
    context->activeAuthenticatedSessionAdmission = activeAuthenticatedSessionAdmission_;
    context->incomingRetainedCapacityBudget = incomingRetainedCapacityBudget_;

    if (settings.enabledDirectTransports.contains(QuarnTransportKind::udp)) {
      const auto udpPort =
          co_await startAuthenticatedDirectListener(QuarnTransportKind::udp, settings.udpPort, context);
      ports[QuarnTransportKind::udp] = udpPort;
    }
    requireCurrent();
    auto published = advertisement(hello.advertisement, ports);
    auto tcpContext = std::make_shared<ListenerContext>(*context);
    tcpContext->serviceName = serviceName;
    // g++ 12: a coroutine passes named values only (see QuarnTimeout.hpp).
    auto tcpHandler = makeAcceptingHandler(std::move(tcpContext));
    const auto tcpPort = co_await startAdvertising(serviceName, published, generation, tcpHandler);
    requireCurrent();
    ports[QuarnTransportKind::tcp] = tcpPort;
    co_await startOverlayProbeServer(serviceName, generation);
    requireCurrent();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    bool stillCurrent = false;
    {
      std::lock_guard guard(generationLock_);
      if (authenticatedAdvertisingGeneration_ == generation) {
        authenticatedAdvertisingGeneration_ = fd::UUID::random();
        stillCurrent = true;
      }
    }
    if (stillCurrent) co_await stopAdvertisingTransports();
    isStartingAuthenticatedAdvertising_ = false;
    std::rethrow_exception(failure);
  }
  isStartingAuthenticatedAdvertising_ = false;
  co_return ports;
}

awaitable<std::uint16_t> QuarnNode::startAuthenticatedDirectListener(QuarnTransportKind transportKind,
                                                                     std::uint16_t requestedPort,
                                                                     std::shared_ptr<const ListenerContext> context) {
  auto listener = makeDirectListener(transportKind);
  directListeners_[transportKind] = listener;
  std::exception_ptr failure;
  std::uint16_t port = 0;
  try {
    auto handler = makeAcceptingHandler(context);
    port = co_await listener->start(requestedPort, handler);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure && !isCurrentAuthenticatedAdvertisingGeneration(context->generation))
    failure = std::make_exception_ptr(fd::CancellationError());
  if (failure) {
    if (isCurrentDirectListener(listener, transportKind)) directListeners_.erase(transportKind);
    co_await listener->stop();
    std::rethrow_exception(failure);
  }
  directListenerPorts_[transportKind] = port;
  co_return port;
}

awaitable<std::uint16_t> QuarnNode::startAdvertising(std::string serviceName, QuarnPeerAdvertisement advertisement,
                                                     fd::UUID generation, ConnectionHandler onConnection) {
  advertisingServiceName_ = serviceName;
  cancelBonjourAdvertisingRecovery();
  const auto settings = configuration();
  if (settings.enableBonjour) {
    bonjourAdvertisingContext_ = BonjourAdvertisingContext{serviceName, advertisement, onConnection};
    bonjourAdvertisingRecoveryAttempt_ = 0;
    const auto port = co_await startBonjourAdvertiser(bonjourAdvertisingContext_);
    if (!isCurrentAuthenticatedAdvertisingGeneration(generation)) throw fd::CancellationError();
    co_return port;
  }
  auto listener = makeDirectListener(QuarnTransportKind::tcp);
  directListeners_[QuarnTransportKind::tcp] = listener;
  setAdvertisingDiagnostics(advertisingDiagnostics_.updating(QuarnAdvertisingState::starting, serviceName, std::nullopt,
                                                             directListenerPorts_, 0));
  std::exception_ptr failure;
  std::uint16_t port = 0;
  try {
    port = co_await listener->start(settings.controlPort, onConnection);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure && !isCurrentAuthenticatedAdvertisingGeneration(generation))
    failure = std::make_exception_ptr(fd::CancellationError());
  if (failure) {
    if (isCurrentDirectListener(listener, QuarnTransportKind::tcp)) directListeners_.erase(QuarnTransportKind::tcp);
    co_await listener->stop();
    std::rethrow_exception(failure);
  }
  directListenerPorts_[QuarnTransportKind::tcp] = port;
  publishedAdvertisement_ = QuarnNode::advertisement(advertisement, directListenerPorts_);
  setAdvertisingDiagnostics(advertisingDiagnostics_.updating(QuarnAdvertisingState::advertising, serviceName,
                                                             std::nullopt, directListenerPorts_, 0));
  co_return port;
}

awaitable<void> QuarnNode::startOverlayProbeServer(std::string serviceName, fd::UUID generation) {
  const auto settings = configuration();
  if (!settings.overlayProbePort) co_return;
  if (auto previous = std::exchange(overlayProbeServer_, nullptr)) co_await previous->stop();
  std::weak_ptr<QuarnNode> weak = weak_from_this();
  QuarnOverlayProbeServer::PayloadProvider provider = [weak, serviceName]() -> awaitable<QuarnOverlayProbeResponse> {
    auto node = weak.lock();
    if (!node) throw QuarnError::protocolError("Overlay probe advertisement is unavailable.");
    const auto published = co_await node->publishedAdvertisement();
    if (!published) throw QuarnError::protocolError("Overlay probe advertisement is unavailable.");
    co_return QuarnOverlayProbeResponse{serviceName, published->deviceType().value_or(DeviceType::unknown), *published};
  };
  auto server = QuarnOverlayProbeServer::make(networkBackend_, *settings.overlayProbePort, std::move(provider),
                                              settings.authenticatedSessionHandshakeTimeout,
                                              settings.maxPendingAuthenticatedSessions);
  overlayProbeServer_ = server;
  std::exception_ptr failure;
  try {
    (void)co_await server->start();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure && !isCurrentAuthenticatedAdvertisingGeneration(generation))
    failure = std::make_exception_ptr(fd::CancellationError());
  if (failure) {
    if (overlayProbeServer_ == server) overlayProbeServer_ = nullptr;
    co_await server->stop();
    std::rethrow_exception(failure);
  }
}

awaitable<std::uint16_t> QuarnNode::startBonjourAdvertiser(std::optional<BonjourAdvertisingContext> context) {
  if (!context) throw QuarnError::protocolError("Bonjour advertising context is unavailable.");
  if (!dnsServiceBackendFactory_) {
    // Without a DNS-SD backend nobody could find the endpoint: refuse.
    throw QuarnError::protocolError("Bonjour advertising is unavailable on this node.");
  }
  const auto generation = fd::UUID::random();
  bonjourAdvertisingGeneration_ = generation;
  const auto startingState =
      bonjourAdvertisingRecoveryAttempt_ != 0 ? QuarnAdvertisingState::recovering : QuarnAdvertisingState::starting;
  setAdvertisingDiagnostics(advertisingDiagnostics_.updating(startingState, context->serviceName, std::nullopt,
                                                             directListenerPorts_, bonjourAdvertisingRecoveryAttempt_));
  const auto settings = configuration();
  if (!bonjourListener_) {
    // The run's TCP endpoint: bound once, and registered again on the same
    // port after a lost registration, so that what peers know stays true.
    auto listener = BonjourAdvertiser::makeListener(networkBackend_, settings.enablePeerToPeer);
    bonjourListener_ = BonjourAdvertiser::ServingListener{listener, 0};
    std::exception_ptr failure;
    std::uint16_t port = 0;
    try {
      port = co_await listener->start(settings.controlPort, context->onConnection);
    } catch (...) {
      failure = std::current_exception();
    }
    const bool kept = bonjourListener_ && bonjourListener_->listener == listener;
    if (!failure && (!kept || bonjourAdvertisingGeneration_ != generation))
      failure = std::make_exception_ptr(fd::CancellationError());
    if (failure) {
      if (kept) bonjourListener_.reset();
      co_await listener->stop();
      std::rethrow_exception(failure);
    }
    bonjourListener_->port = port;
  }
  auto advertiser = BonjourAdvertiser::make({.serviceType = settings.serviceType,
                                             .serviceName = context->serviceName,
                                             .advertisement = context->advertisement,
                                             .enablePeerToPeer = settings.enablePeerToPeer,
                                             .networkBackend = networkBackend_,
                                             .dnsServiceBackend = dnsServiceBackendFactory_(),
                                             .onFailureAfterReady = makeBonjourAdvertisingFailureHandler(generation),
                                             .servingListener = bonjourListener_});
  advertiser_ = advertiser;
  const auto isCurrent = [this, &advertiser, &generation] {
    return bonjourAdvertisingGeneration_ == generation && advertiser_ == advertiser;
  };
  std::exception_ptr failure;
  std::uint16_t port = 0;
  try {
    port = co_await advertiser->start(bonjourListener_->port, context->onConnection);
    if (!isCurrent()) throw fd::CancellationError();
    auto ports = directListenerPorts_;
    ports[QuarnTransportKind::tcp] = port;
    publishedAdvertisement_ = QuarnNode::advertisement(context->advertisement, ports);
    // Registered with the TXT record as the caller gave it; from here on it lists the bound ports.
    const auto published = *publishedAdvertisement_;
    co_await advertiser->updateAdvertisement(published);
    if (!isCurrent()) throw fd::CancellationError();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (bonjourAdvertisingGeneration_ == generation && advertiser_ == advertiser) advertiser_ = nullptr;
    co_await advertiser->stop();
    std::rethrow_exception(failure);
  }
  bonjourAdvertisingRecoveryAttempt_ = 0;
  setAdvertisingDiagnostics(advertisingDiagnostics_.updating(QuarnAdvertisingState::advertising, context->serviceName,
                                                             port, directListenerPorts_, 0));
  co_return port;
}

// ---------------------------------------------------------------------------
// Stopping and republishing

awaitable<void> QuarnNode::stopAdvertising() {
  auto body = [self = shared_from_this()]() -> awaitable<void> {
    {
      std::lock_guard guard(self->generationLock_);
      self->authenticatedAdvertisingGeneration_ = fd::UUID::random();
    }
    co_await self->stopAdvertisingTransports();
  };
  return pc::runOn(pc::mainExecutor(), std::move(body));
}

awaitable<void> QuarnNode::stopAdvertisingTransports() {
  // Every piece of state is cleared before the first suspension, so a start
  // that resumes meanwhile finds nothing of its own left.
  std::exchange(bonjourAdvertisingRecoveryTask_, {}).cancel();
  bonjourAdvertisingGeneration_ = fd::UUID::random();
  bonjourAdvertisingContext_.reset();
  bonjourAdvertisingRecoveryAttempt_ = 0;
  auto probe = std::exchange(overlayProbeServer_, nullptr);
  auto advertiser = std::exchange(advertiser_, nullptr);
  auto bonjourListener = std::exchange(bonjourListener_, std::nullopt);
  advertisingServiceName_.reset();
  publishedAdvertisement_.reset();
  auto listeners = std::exchange(directListeners_, {});
  directListenerPorts_.clear();
  if (probe) co_await probe->stop();
  if (advertiser) co_await advertiser->stop();
  if (bonjourListener) co_await bonjourListener->listener->stop();
  for (auto& [kind, listener] : listeners) co_await listener->stop();
  setAdvertisingDiagnostics(QuarnAdvertisingDiagnostics{});
}

awaitable<void> QuarnNode::updateAdvertisement(QuarnPeerAdvertisement advertisement) {
  auto body = [self = shared_from_this(), advertisement = std::move(advertisement)]() -> awaitable<void> {
    auto ports = self->directListenerPorts_;
    // The Bonjour endpoint serves through a lost registration: its port stays published.
    if (self->bonjourListener_ && self->bonjourListener_->port != 0)
      ports[QuarnTransportKind::tcp] = self->bonjourListener_->port;
    self->publishedAdvertisement_ = QuarnNode::advertisement(advertisement, ports);
    if (self->bonjourAdvertisingContext_) self->bonjourAdvertisingContext_->advertisement = advertisement;
    if (auto advertiser = self->advertiser_) {
      const auto published = *self->publishedAdvertisement_;
      try {
        co_await advertiser->updateAdvertisement(published);
      } catch (...) {
        // Publishing never fails the caller; the advertiser logged what it left out.
        QuarnLogger::error(QuarnLogCategory::discovery(), std::current_exception(), "Advertisement update failed");
      }
    }
  };
  return pc::runOn(pc::mainExecutor(), std::move(body));
}

}  // namespace quarn
