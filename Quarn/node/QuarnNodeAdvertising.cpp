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
  auto body = [](auto self) -> awaitable<QuarnAdvertisingDiagnostics> {
    co_return self->advertisingDiagnostics_.get();
  };
  return pc::runOn(pc::mainExecutor(), shared_from_this(), std::move(body));
}

awaitable<std::optional<QuarnPeerAdvertisement>> QuarnNode::publishedAdvertisement() {
  auto body = [](auto self) -> awaitable<std::optional<QuarnPeerAdvertisement>> {
    co_return self->publishedAdvertisement_.get();
  };
  return pc::runOn(pc::mainExecutor(), shared_from_this(), std::move(body));
}

awaitable<QuarnNode::PortMap> QuarnNode::directListenerPorts() {
  auto body = [](auto self) -> awaitable<PortMap> { co_return self->directListenerPorts_.get(); };
  return pc::runOn(pc::mainExecutor(), shared_from_this(), std::move(body));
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
  return advertisement.rebuilding(std::move(transports), advertisement.metadata());
}

void QuarnNode::setAdvertisingDiagnostics(QuarnAdvertisingDiagnostics diagnostics) {
  PLATFORM_ASSERT_ON_STRAND(pc::mainExecutor());
  advertisingDiagnostics_.set(std::move(diagnostics));
}

bool QuarnNode::isCurrentAuthenticatedAdvertisingGeneration(const fd::UUID& generation) const {
  return authenticatedAdvertisingGeneration() == generation;
}

std::shared_ptr<QuarnDirectTransportListener> QuarnNode::makeDirectListener(QuarnTransportKind transportKind) {
  PLATFORM_ASSERT_ON_STRAND(pc::mainExecutor());
  if (transportKind == QuarnTransportKind::quic) throw QuarnError::protocolError("QUIC transport has been removed.");
  const auto settings = configuration();
  networking::QuarnNetworkListenerConfiguration listenerConfiguration(settings.enablePeerToPeer,
                                                                      settings.backendDirectDatagramServiceClass);
  auto listener = networkBackend_->makeListener(networkTransportKind(transportKind), listenerConfiguration);
  return QuarnDirectListener::make(std::move(listener));
}

bool QuarnNode::isCurrentDirectListener(const std::shared_ptr<QuarnDirectTransportListener>& listener,
                                        QuarnTransportKind transportKind) const {
  PLATFORM_ASSERT_ON_STRAND(pc::mainExecutor());
  const auto& listeners = directListeners_.get();
  auto entry = listeners.find(transportKind);
  return entry != listeners.end() && entry->second == listener;
}

// ---------------------------------------------------------------------------
// Authenticated advertising

awaitable<QuarnNode::PortMap> QuarnNode::startAuthenticatedAdvertising(std::string serviceName,
                                                                       QuarnSessionEncryptionPolicy encryptionPolicy,
                                                                       HelloProvider helloProvider,
                                                                       SessionHandler onSession) {
  return pc::runOn(pc::mainExecutor(), shared_from_this(), &QuarnNode::runAuthenticatedAdvertising,
                   std::move(serviceName), encryptionPolicy, std::move(helloProvider), std::move(onSession));
}

awaitable<QuarnNode::PortMap> QuarnNode::runAuthenticatedAdvertising(std::string serviceName,
                                                                     QuarnSessionEncryptionPolicy encryptionPolicy,
                                                                     HelloProvider helloProvider,
                                                                     SessionHandler onSession) {
  PLATFORM_ASSERT_ON_STRAND(pc::mainExecutor());
  if (isStartingAuthenticatedAdvertising_.get()) throw QuarnError::alreadyAdvertising();
  isStartingAuthenticatedAdvertising_.set(true);
  const auto generation = fd::UUID::random();
  (void)replaceAuthenticatedAdvertisingGeneration(std::nullopt, generation);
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
    if (replaceAuthenticatedAdvertisingGeneration(generation, fd::UUID::random())) co_await stopAdvertisingTransports();
    isStartingAuthenticatedAdvertising_.set(false);
    std::rethrow_exception(failure);
  }
  isStartingAuthenticatedAdvertising_.set(false);
  co_return ports;
}

awaitable<std::uint16_t> QuarnNode::startAuthenticatedDirectListener(QuarnTransportKind transportKind,
                                                                     std::uint16_t requestedPort,
                                                                     std::shared_ptr<const ListenerContext> context) {
  PLATFORM_ASSERT_ON_STRAND(pc::mainExecutor());
  auto listener = makeDirectListener(transportKind);
  directListeners_.mutate([&](auto& listeners) { listeners[transportKind] = listener; });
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
    if (isCurrentDirectListener(listener, transportKind)) directListeners_.mutate([&](auto& listeners) { listeners.erase(transportKind); });
    co_await listener->stop();
    std::rethrow_exception(failure);
  }
  directListenerPorts_.mutate([&](auto& ports) { ports[transportKind] = port; });
  co_return port;
}

awaitable<std::uint16_t> QuarnNode::startAdvertising(std::string serviceName, QuarnPeerAdvertisement advertisement,
                                                     fd::UUID generation, ConnectionHandler onConnection) {
  PLATFORM_ASSERT_ON_STRAND(pc::mainExecutor());
  advertisingServiceName_.set(serviceName);
  cancelBonjourAdvertisingRecovery();
  const auto settings = configuration();
  if (settings.enableBonjour) {
    bonjourAdvertisingContext_.set(BonjourAdvertisingContext{serviceName, advertisement, onConnection});
    bonjourAdvertisingRecoveryAttempt_.set(0);
    const auto port = co_await startBonjourAdvertiser(bonjourAdvertisingContext_.get());
    if (!isCurrentAuthenticatedAdvertisingGeneration(generation)) throw fd::CancellationError();
    co_return port;
  }
  auto listener = makeDirectListener(QuarnTransportKind::tcp);
  directListeners_.mutate([&](auto& listeners) { listeners[QuarnTransportKind::tcp] = listener; });
  setAdvertisingDiagnostics(advertisingDiagnostics_.get().updating(QuarnAdvertisingState::starting, serviceName, std::nullopt,
                                                             directListenerPorts_.get(), 0));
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
    if (isCurrentDirectListener(listener, QuarnTransportKind::tcp)) directListeners_.mutate([](auto& listeners) { listeners.erase(QuarnTransportKind::tcp); });
    co_await listener->stop();
    std::rethrow_exception(failure);
  }
  directListenerPorts_.mutate([&](auto& ports) { ports[QuarnTransportKind::tcp] = port; });
  publishedAdvertisement_.set(QuarnNode::advertisement(advertisement, directListenerPorts_.get()));
  setAdvertisingDiagnostics(advertisingDiagnostics_.get().updating(QuarnAdvertisingState::advertising, serviceName,
                                                             std::nullopt, directListenerPorts_.get(), 0));
  co_return port;
}

awaitable<void> QuarnNode::startOverlayProbeServer(std::string serviceName, fd::UUID generation) {
  PLATFORM_ASSERT_ON_STRAND(pc::mainExecutor());
  const auto settings = configuration();
  if (!settings.overlayProbePort) co_return;
  if (auto previous = overlayProbeServer_.exchange(nullptr)) co_await previous->stop();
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
  overlayProbeServer_.set(server);
  std::exception_ptr failure;
  try {
    (void)co_await server->start();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure && !isCurrentAuthenticatedAdvertisingGeneration(generation))
    failure = std::make_exception_ptr(fd::CancellationError());
  if (failure) {
    if (overlayProbeServer_.get() == server) overlayProbeServer_.set(nullptr);
    co_await server->stop();
    std::rethrow_exception(failure);
  }
}

awaitable<std::uint16_t> QuarnNode::startBonjourAdvertiser(std::optional<BonjourAdvertisingContext> context) {
  PLATFORM_ASSERT_ON_STRAND(pc::mainExecutor());
  if (!context) throw QuarnError::protocolError("Bonjour advertising context is unavailable.");
  if (!dnsServiceBackendFactory_) {
    // Without a DNS-SD backend nobody could find the endpoint: refuse.
    throw QuarnError::protocolError("Bonjour advertising is unavailable on this node.");
  }
  const auto generation = fd::UUID::random();
  bonjourAdvertisingGeneration_.set(generation);
  const auto startingState =
      bonjourAdvertisingRecoveryAttempt_.get() != 0 ? QuarnAdvertisingState::recovering : QuarnAdvertisingState::starting;
  setAdvertisingDiagnostics(advertisingDiagnostics_.get().updating(startingState, context->serviceName, std::nullopt,
                                                             directListenerPorts_.get(), bonjourAdvertisingRecoveryAttempt_.get()));
  const auto settings = configuration();
  if (!bonjourListener_.get()) {
    // The run's TCP endpoint: bound once, and registered again on the same
    // port after a lost registration, so that what peers know stays true.
    auto listener = BonjourAdvertiser::makeListener(networkBackend_, settings.enablePeerToPeer);
    bonjourListener_.set(BonjourAdvertiser::ServingListener{listener, 0});
    std::exception_ptr failure;
    std::uint16_t port = 0;
    try {
      port = co_await listener->start(settings.controlPort, context->onConnection);
    } catch (...) {
      failure = std::current_exception();
    }
    const bool kept = bonjourListener_.get() && bonjourListener_.get()->listener == listener;
    if (!failure && (!kept || bonjourAdvertisingGeneration_.get() != generation))
      failure = std::make_exception_ptr(fd::CancellationError());
    if (failure) {
      if (kept) bonjourListener_.set(std::nullopt);
      co_await listener->stop();
      std::rethrow_exception(failure);
    }
    bonjourListener_.mutate([&](auto& serving) { serving->port = port; });
  }
  auto advertiser = BonjourAdvertiser::make({.serviceType = settings.serviceType,
                                             .serviceName = context->serviceName,
                                             .advertisement = context->advertisement,
                                             .enablePeerToPeer = settings.enablePeerToPeer,
                                             .networkBackend = networkBackend_,
                                             .dnsServiceBackend = dnsServiceBackendFactory_(),
                                             .onFailureAfterReady = makeBonjourAdvertisingFailureHandler(generation),
                                             .servingListener = bonjourListener_.get()});
  advertiser_.set(advertiser);
  const auto isCurrent = [this, &advertiser, &generation] {
    return bonjourAdvertisingGeneration_.get() == generation && advertiser_.get() == advertiser;
  };
  std::exception_ptr failure;
  std::uint16_t port = 0;
  try {
    port = co_await advertiser->start(bonjourListener_.get()->port, context->onConnection);
    if (!isCurrent()) throw fd::CancellationError();
    auto ports = directListenerPorts_.get();
    ports[QuarnTransportKind::tcp] = port;
    publishedAdvertisement_.set(QuarnNode::advertisement(context->advertisement, ports));
    // Registered with the TXT record as the caller gave it; from here on it lists the bound ports.
    const auto published = *publishedAdvertisement_.get();
    co_await advertiser->updateAdvertisement(published);
    if (!isCurrent()) throw fd::CancellationError();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (isCurrent()) advertiser_.set(nullptr);
    co_await advertiser->stop();
    std::rethrow_exception(failure);
  }
  bonjourAdvertisingRecoveryAttempt_.set(0);
  setAdvertisingDiagnostics(advertisingDiagnostics_.get().updating(QuarnAdvertisingState::advertising, context->serviceName,
                                                             port, directListenerPorts_.get(), 0));
  co_return port;
}

// ---------------------------------------------------------------------------
// Stopping and republishing

awaitable<void> QuarnNode::stopAdvertising() {
  auto body = [](auto self) -> awaitable<void> {
    (void)self->replaceAuthenticatedAdvertisingGeneration(std::nullopt, fd::UUID::random());
    co_await self->stopAdvertisingTransports();
  };
  return pc::runOn(pc::mainExecutor(), shared_from_this(), std::move(body));
}

awaitable<void> QuarnNode::stopAdvertisingTransports() {
  PLATFORM_ASSERT_ON_STRAND(pc::mainExecutor());
  // Every piece of state is cleared before the first suspension, so a start
  // that resumes meanwhile finds nothing of its own left.
  bonjourAdvertisingRecoveryTask_.exchange({}).cancel();
  bonjourAdvertisingGeneration_.set(fd::UUID::random());
  bonjourAdvertisingContext_.set(std::nullopt);
  bonjourAdvertisingRecoveryAttempt_.set(0);
  auto probe = overlayProbeServer_.exchange(nullptr);
  auto advertiser = advertiser_.exchange(nullptr);
  auto bonjourListener = bonjourListener_.exchange(std::nullopt);
  advertisingServiceName_.set(std::nullopt);
  publishedAdvertisement_.set(std::nullopt);
  auto listeners = directListeners_.exchange({});
  directListenerPorts_.set({});
  if (probe) co_await probe->stop();
  if (advertiser) co_await advertiser->stop();
  if (bonjourListener) co_await bonjourListener->listener->stop();
  for (auto& [kind, listener] : listeners) co_await listener->stop();
  setAdvertisingDiagnostics(QuarnAdvertisingDiagnostics{});
}

awaitable<void> QuarnNode::updateAdvertisement(QuarnPeerAdvertisement advertisement) {
  auto body = [](auto self, QuarnPeerAdvertisement advertisement) -> awaitable<void> {
    auto ports = self->directListenerPorts_.get();
    // The Bonjour endpoint serves through a lost registration: its port stays published.
    if (self->bonjourListener_.get() && self->bonjourListener_.get()->port != 0)
      ports[QuarnTransportKind::tcp] = self->bonjourListener_.get()->port;
    self->publishedAdvertisement_.set(QuarnNode::advertisement(advertisement, ports));
    if (self->bonjourAdvertisingContext_.get())
      self->bonjourAdvertisingContext_.mutate([&](auto& context) { context->advertisement = advertisement; });
    if (auto advertiser = self->advertiser_.get()) {
      const auto published = *self->publishedAdvertisement_.get();
      try {
        co_await advertiser->updateAdvertisement(published);
      } catch (...) {
        // Publishing never fails the caller; the advertiser logged what it left out.
        QuarnLogger::error(QuarnLogCategory::discovery(), std::current_exception(), "Advertisement update failed");
      }
    }
  };
  return pc::runOn(pc::mainExecutor(), shared_from_this(), std::move(body), std::move(advertisement));
}

}  // namespace quarn
