// The node's construction, its settings and the sessions it makes.
#include "Quarn/node/QuarnNode.hpp"

#include <algorithm>

#include "Quarn/node/detail/QuarnNodeListenerContext.hpp"
#include "Quarn/peers/QuarnTransportKindConversion.hpp"
#include "Quarn/transport/QuarnNetworkFrameworkBackend.hpp"

namespace quarn {

std::shared_ptr<QuarnNode> QuarnNode::make(QuarnNetworkConfiguration configuration,
                                           std::shared_ptr<QuarnIdentityManager> identityManager,
                                           const std::shared_ptr<QuarnTrustProvider>& trustProvider,
                                           std::shared_ptr<networking::QuarnNetworkBackend> networkBackend,
                                           DNSServiceBackendFactory dnsServiceBackendFactory,
                                           std::shared_ptr<platform::concurrency::SleepClock> clock) {
  if (!networkBackend) networkBackend = std::make_shared<QuarnNetworkFrameworkBackend>();
  if (!clock) clock = platform::concurrency::continuousSleepClock();
  return std::shared_ptr<QuarnNode>(new QuarnNode(std::move(configuration), std::move(identityManager), trustProvider,
                                                  std::move(networkBackend), std::move(dnsServiceBackendFactory),
                                                  std::move(clock)));
}

QuarnNode::QuarnNode(QuarnNetworkConfiguration configuration, std::shared_ptr<QuarnIdentityManager> identityManager,
                     const std::shared_ptr<QuarnTrustProvider>& trustProvider,
                     std::shared_ptr<networking::QuarnNetworkBackend> networkBackend,
                     DNSServiceBackendFactory dnsServiceBackendFactory,
                     std::shared_ptr<platform::concurrency::SleepClock> clock)
    : configuration_(std::move(configuration)),
      identityManager_(std::move(identityManager)),
      trustProvider_(trustProvider),
      networkBackend_(std::move(networkBackend)),
      dnsServiceBackendFactory_(std::move(dnsServiceBackendFactory)),
      clock_(std::move(clock)),
      preauthenticationWorkLimiter_(std::make_shared<QuarnOutstandingOperationLimiter>(
          detail::nodeLimit(configuration_.maxPendingAuthenticatedSessions))),
      preauthenticationAdmission_(std::make_shared<QuarnPreauthenticationAdmissionController>(
          detail::nodeLimit(configuration_.maxPendingAuthenticatedSessions))),
      activeAuthenticatedSessionAdmission_(std::make_shared<QuarnPreauthenticationAdmissionController>(
          detail::nodeLimit(configuration_.maximumActiveAuthenticatedSessions))),
      incomingRetainedCapacityBudget_(std::make_shared<QuarnIncomingRetainedCapacityBudget>(
          detail::nodeLimit(configuration_.maximumBufferedIncomingBytesPerNode),
          detail::nodeLimit(configuration_.maximumBufferedIncomingPayloadsPerNode))),
      authenticatedAdvertisingGeneration_(platform::foundation::UUID::random()) {}

QuarnNode::~QuarnNode() { bonjourAdvertisingRecoveryTask_.get().cancel(); }

// The settings are lock-guarded; their observers are told after the lock is let go.

QuarnNetworkConfiguration QuarnNode::configuration() const {
  observationRegistrar_.access(&configuration_);
  std::lock_guard guard(settingsLock_);
  return configuration_;
}

void QuarnNode::setConfiguration(QuarnNetworkConfiguration configuration) {
  {
    std::lock_guard guard(settingsLock_);
    configuration_ = std::move(configuration);
  }
  observationRegistrar_.didChange(&configuration_);
}

std::shared_ptr<QuarnIdentityManager> QuarnNode::identityManager() const {
  observationRegistrar_.access(&identityManager_);
  std::lock_guard guard(settingsLock_);
  return identityManager_;
}

void QuarnNode::setIdentityManager(std::shared_ptr<QuarnIdentityManager> identityManager) {
  {
    std::lock_guard guard(settingsLock_);
    identityManager_ = std::move(identityManager);
  }
  observationRegistrar_.didChange(&identityManager_);
}

std::shared_ptr<QuarnTrustProvider> QuarnNode::trustProvider() const {
  observationRegistrar_.access(&trustProvider_);
  std::lock_guard guard(settingsLock_);
  return trustProvider_.lock();
}

void QuarnNode::setTrustProvider(const std::shared_ptr<QuarnTrustProvider>& trustProvider) {
  {
    std::lock_guard guard(settingsLock_);
    trustProvider_ = trustProvider;
  }
  observationRegistrar_.didChange(&trustProvider_);
}

platform::foundation::UUID QuarnNode::authenticatedAdvertisingGeneration() const {
  observationRegistrar_.access(&authenticatedAdvertisingGeneration_);
  std::lock_guard guard(generationLock_);
  return authenticatedAdvertisingGeneration_;
}

bool QuarnNode::replaceAuthenticatedAdvertisingGeneration(const std::optional<platform::foundation::UUID>& expected,
                                                          platform::foundation::UUID generation) {
  {
    std::lock_guard guard(generationLock_);
    if (expected && authenticatedAdvertisingGeneration_ != *expected) return false;
    if (authenticatedAdvertisingGeneration_ == generation) return true;  // an equal write is silent
    authenticatedAdvertisingGeneration_ = generation;
  }
  observationRegistrar_.didChange(&authenticatedAdvertisingGeneration_);
  return true;
}

QuarnAuthenticatedSession::Configuration QuarnNode::madeSessionConfiguration(
    QuarnSessionRole role, networking::QuarnTransportKind transportKind,
    std::optional<networking::QuarnNetworkEndpoint> remoteEndpoint) {
  const auto settings = configuration();
  incomingRetainedCapacityBudget_->setMaximums(detail::nodeLimit(settings.maximumBufferedIncomingBytesPerNode),
                                               detail::nodeLimit(settings.maximumBufferedIncomingPayloadsPerNode));
  // A class the platform lacks becomes best effort.
  auto serviceClass = settings.backendDirectDatagramServiceClass;
  if (!nativeServiceClass(serviceClass)) serviceClass = quarnServiceClass(platform::network::ServiceClass::bestEffort);
  return detail::sessionConfiguration(settings, role, std::move(remoteEndpoint), transportKind, serviceClass);
}

std::shared_ptr<QuarnAuthenticatedSession> QuarnNode::makeAuthenticatedSession(
    std::shared_ptr<networking::QuarnNetworkConnection> connection, QuarnSessionRole role,
    std::optional<networking::QuarnNetworkEndpoint> remoteEndpoint) {
  auto sessionConfiguration = madeSessionConfiguration(role, connection->transportKind(), std::move(remoteEndpoint));
  auto session = QuarnAuthenticatedSession::make(std::move(connection), std::move(sessionConfiguration));
  (void)session->setParentIncomingRetainedCapacityBudget(incomingRetainedCapacityBudget_);
  return session;
}

std::shared_ptr<QuarnAuthenticatedSession> QuarnNode::makeAuthenticatedSession(
    const QuarnConnection& connection, QuarnSessionRole role, std::optional<QuarnNativeHostPort> remoteEndpoint) {
  auto sessionConfiguration = madeSessionConfiguration(role, connection.transportKind(), std::nullopt);
  auto session =
      QuarnAuthenticatedSession::make(connection, std::move(remoteEndpoint), std::move(sessionConfiguration));
  (void)session->setParentIncomingRetainedCapacityBudget(incomingRetainedCapacityBudget_);
  return session;
}

std::int64_t QuarnNode::activeAuthenticatedSessionCountForTesting() const {
  return activeAuthenticatedSessionAdmission_->activeCount();
}

std::int64_t QuarnNode::pendingAuthenticatedConnectionCountForTesting() const {
  return preauthenticationAdmission_->activeCount();
}

std::int64_t QuarnNode::retainedIncomingBytesForTesting() const {
  return incomingRetainedCapacityBudget_->retainedBytes();
}

bool QuarnNode::admitAuthenticatedSessionForTesting(const std::shared_ptr<QuarnAuthenticatedSession>& session) {
  activeAuthenticatedSessionAdmission_->updateLimit(configuration().maximumActiveAuthenticatedSessions);
  if (!activeAuthenticatedSessionAdmission_->acquire()) return false;
  startReleasingActiveAdmissionWhenEnded(session, activeAuthenticatedSessionAdmission_);
  return true;
}

}  // namespace quarn
