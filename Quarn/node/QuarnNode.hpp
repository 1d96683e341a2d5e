// The object an application makes once per process to take part in the peer
// network. It holds the network configuration, the signing identity, a weak
// link to the trust provider and the network backend, and owns what the
// device runs for other peers: the direct listeners, the overlay probe
// server, the admission limits of incoming sessions and the one budget that
// bounds the data buffered by all of them.
//
//   auto node = QuarnNode::make(configuration, identity, trust, backend);
//   auto ports = co_await node->startAuthenticatedAdvertising("Studio", policy, helloProvider, onSession);
//   auto session = co_await node->connect(endpoint, QuarnTransportKind::udp, hello, policy,
//                                         {.expectedPeerIdentityKeyID = trustedKeyID});
//   co_await node->stopAdvertising();
//
// Incoming connections pass a pre-authentication admission, the handshake
// limiter and the handshake deadline, then the active-session limit; each
// one is authenticated in a task of its own, so a silent peer holds one
// admission slot and never the listener. Outgoing sessions pass no limit
// and are not charged to the node budget.
//
// The node's advertising state lives on the main executor: every
// asynchronous operation hops there first, and after each suspension
// compares a generation token with the node's current one, so that a start
// overtaken by a stop undoes its own work and ends with CancellationError.
// The configuration, identity and trust provider are lock-guarded and may be
// read and set from any thread; a change takes effect where the node reads
// it next.
//
// The node is observable: every property of its state goes through its
// observation registrar, so a tracked read of one is told (once, on the main
// executor) of its next write, and awaiting code can follow one as a stream.
// Equal writes of the advertising state, the ports, the generation tokens,
// the recovery attempt and task and the starting flag are silent; the
// others always notify. On the main executor:
//
//   auto ports = pc::observationValues<QuarnNode::PortMap>(
//       node, [](const QuarnNode& n) { return n.currentDirectListenerPorts(); });
//   while (auto now = co_await ports.next()) show(*now);
//
// A DNS-SD registration lost after publishing (its daemon gone, the
// registration failed) does not end advertising: the node drops that
// advertiser, records the failure in its diagnostics (recovering) and starts
// a new one from the saved context after 1, 2, 4, 8, 16 and then every 30
// seconds, for as long as the advertising run lasts. Only the registration
// is replaced: the TCP endpoint it registered keeps serving on its port and
// is registered again on that port, and the direct listeners keep working.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "Quarn/foundation/QuarnAdvertisingDiagnostics.hpp"
#include "Quarn/foundation/QuarnOutstandingOperationLimiter.hpp"
#include "Quarn/foundation/QuarnTransportKind.hpp"
#include "Quarn/node/BonjourAdvertiser.hpp"
#include "Quarn/node/QuarnDiscovery.hpp"
#include "Quarn/peers/QuarnNetworkConfiguration.hpp"
#include "Quarn/peers/QuarnPeerAdvertisement.hpp"
#include "Quarn/security/QuarnIdentityManager.hpp"
#include "Quarn/security/QuarnTrustProvider.hpp"
#include "Quarn/security/QuarnTrustStore.hpp"
#include "Quarn/session/QuarnAuthenticatedSession.hpp"
#include "Quarn/session-records/QuarnIncomingRetainedCapacityBudget.hpp"
#include "Quarn/session-records/QuarnSessionHelloRequest.hpp"
#include "Quarn/session-records/QuarnSessionRole.hpp"
#include "Quarn/transport/QuarnConnection.hpp"
#include "Quarn/transport/QuarnDirectListener.hpp"
#include "Quarn/transport/QuarnNetworkFrameworkValueMappings.hpp"
#include "Quarn/transport/QuarnOverlayProbe.hpp"
#include "Quarn/transport/QuarnPreauthenticationAdmissionController.hpp"
#include "platform/concurrency/Actor.hpp"
#include "platform/concurrency/Clocks.hpp"
#include "platform/concurrency/Observation.hpp"
#include "platform/concurrency/Task.hpp"
#include "platform/foundation/Uuid.hpp"
#include "platform/network/NetworkInterfaces.hpp"
#include "quarn-networking/QuarnDNSServiceBackend.hpp"
#include "quarn-networking/QuarnNetworkBackend.hpp"

namespace quarn {

/// Constants of the library; the node reads none of them (its configuration
/// carries its own values).
struct Quarn final {
  Quarn() = delete;
  static constexpr const char* version = "2.2.0";
  static constexpr std::uint8_t protocolVersion = 3;
  static constexpr const char* serviceType = "_quarn-default._tcp";
  static constexpr std::uint16_t defaultControlPort = 38447;
  static constexpr std::uint16_t defaultDataPort = 38448;
  static constexpr std::uint16_t defaultOverlayProbePort = quarn::defaultOverlayProbePort;
  static constexpr std::int64_t defaultMaxPacketSize = 1200;
};

/// The peer a caller expects, and the callbacks of an outgoing session. Outside
/// QuarnNode (as its ConnectOptions) so that its default member initializers
/// can serve the node's default arguments; so is QuarnNodeDirectDialOptions.
struct QuarnNodeConnectOptions {
  /// When given, the peer's authenticated key must carry exactly this identifier.
  std::optional<std::string> expectedPeerIdentityKeyID{};
  /// When given, the peer's authenticated key must be exactly these bytes.
  std::optional<platform::foundation::Bytes> expectedPeerIdentityPublicKey{};
  /// The connection settings; built from the configuration when empty.
  std::optional<networking::QuarnNetworkConnectionConfiguration> networkConfiguration{};
  std::function<void()> onTrustPending{};
  std::function<void(const QuarnAuthenticatedSessionBootstrapProgress&)> onBootstrapProgress{};
};

/// How a direct dial reaches the peer; empty values take the configuration's
/// (QuarnNode::DirectDialOptions).
struct QuarnNodeDirectDialOptions {
  /// Without peer-to-peer, ".local" names are resolved before dialling.
  std::optional<bool> enablePeerToPeer{};
  std::optional<platform::network::NetworkInterfaceInfo> requiredInterface{};
  std::optional<platform::network::NetworkInterfaceKind> requiredInterfaceType{};
  std::optional<std::uint16_t> requiredLocalPort{};
};

class QuarnNode final : public std::enable_shared_from_this<QuarnNode> {
 public:
  using Duration = platform::concurrency::ContinuousClock::duration;
  using PortMap = std::map<QuarnTransportKind, std::uint16_t>;
  using ConnectionHandler = QuarnDirectTransportListener::ConnectionHandler;
  /// Called once per advertising run and once per accepted connection, from any thread.
  using HelloProvider = std::function<boost::asio::awaitable<QuarnSessionHelloRequest>()>;
  /// Receives every incoming session that completed its handshake and was admitted, from any thread.
  using SessionHandler = std::function<void(std::shared_ptr<QuarnAuthenticatedSession>)>;
  /// Makes the DNS-SD backend that advertising registers the service with
  /// (QuarnPlatformAdapters offers the avahi one).
  using DNSServiceBackendFactory = std::function<std::shared_ptr<networking::QuarnDNSServiceBackend>()>;

  /// What is needed to start the Bonjour advertiser again.
  struct BonjourAdvertisingContext {
    std::string serviceName;
    /// As the caller gave it, before the direct transports are filled in.
    QuarnPeerAdvertisement advertisement;
    ConnectionHandler onConnection;
  };

  using ConnectOptions = QuarnNodeConnectOptions;
  using DirectDialOptions = QuarnNodeDirectDialOptions;

  /// Why makeConnection refuses a backend other than the Asio one.
  static constexpr const char* portableBackendConnectionDetail =
      "Use makeNetworkConnection(to:using:configuration:) with a portable network backend.";
  /// Logged before the one retry of a direct dial.
  static constexpr const char* transientNetworkRetryMessage = "Recreating connection after transient ENETDOWN";
  /// The time a ".local" name may take to resolve.
  static constexpr std::chrono::seconds localHostResolutionTimeout{5};
  /// Logged, followed by the failure's text, when a published registration is lost.
  static constexpr const char* bonjourFailedAfterPublishingMessage = "Bonjour advertiser failed after publishing: ";
  /// Logged, followed by the error's text, when a restart fails.
  static constexpr const char* bonjourRecoveryFailedMessage = "Bonjour advertiser recovery failed: ";
  static constexpr const char* bonjourRecoveredMessage = "Bonjour advertiser recovered";

  /// The wait before restart attempt `attempt`: 1 s up to attempt 1, then
  /// doubling, at most 30 s.
  [[nodiscard]] static Duration bonjourAdvertisingRecoveryDelay(std::int64_t attempt);

  /// A node over the Asio backend when `networkBackend` is empty. Without a
  /// DNS-SD backend factory, advertising with Bonjour on is refused. The
  /// recovery delays sleep on `clock` (the continuous clock when empty).
  [[nodiscard]] static std::shared_ptr<QuarnNode> make(
      QuarnNetworkConfiguration configuration, std::shared_ptr<QuarnIdentityManager> identityManager = nullptr,
      const std::shared_ptr<QuarnTrustProvider>& trustProvider = nullptr,
      std::shared_ptr<networking::QuarnNetworkBackend> networkBackend = nullptr,
      DNSServiceBackendFactory dnsServiceBackendFactory = nullptr,
      std::shared_ptr<platform::concurrency::SleepClock> clock = nullptr);

  ~QuarnNode();
  QuarnNode(const QuarnNode&) = delete;
  QuarnNode& operator=(const QuarnNode&) = delete;

  [[nodiscard]] QuarnNetworkConfiguration configuration() const;
  void setConfiguration(QuarnNetworkConfiguration configuration);
  [[nodiscard]] std::shared_ptr<QuarnIdentityManager> identityManager() const;
  void setIdentityManager(std::shared_ptr<QuarnIdentityManager> identityManager);
  /// Held weakly: empty once the application released it.
  [[nodiscard]] std::shared_ptr<QuarnTrustProvider> trustProvider() const;
  void setTrustProvider(const std::shared_ptr<QuarnTrustProvider>& trustProvider);
  [[nodiscard]] const std::shared_ptr<networking::QuarnNetworkBackend>& networkBackend() const noexcept {
    return networkBackend_;
  }

  // --- Advertising (on the main executor) ---------------------------------

  // Tracked reads of the advertising state, on the main executor; the
  // awaitable getters below read the same from any thread.
  [[nodiscard]] const QuarnAdvertisingDiagnostics& currentAdvertisingDiagnostics() const {
    PLATFORM_ASSERT_ON_STRAND(platform::concurrency::mainExecutor());
    return advertisingDiagnostics_.get();
  }
  [[nodiscard]] const std::optional<QuarnPeerAdvertisement>& currentPublishedAdvertisement() const {
    PLATFORM_ASSERT_ON_STRAND(platform::concurrency::mainExecutor());
    return publishedAdvertisement_.get();
  }
  [[nodiscard]] const PortMap& currentDirectListenerPorts() const {
    PLATFORM_ASSERT_ON_STRAND(platform::concurrency::mainExecutor());
    return directListenerPorts_.get();
  }

  [[nodiscard]] boost::asio::awaitable<QuarnAdvertisingDiagnostics> advertisingDiagnostics();
  /// The advertisement as last published, with its bound direct transports.
  [[nodiscard]] boost::asio::awaitable<std::optional<QuarnPeerAdvertisement>> publishedAdvertisement();
  [[nodiscard]] boost::asio::awaitable<PortMap> directListenerPorts();

  /// Makes the device reachable for authenticated sessions: a direct UDP
  /// listener when udp is an enabled direct transport, the TCP endpoint
  /// (Bonjour's listener, or a direct TCP listener when Bonjour is off) and
  /// the overlay probe server when a probe port is configured. Returns the
  /// bound tcp port and, when started, the udp one. Replaces an earlier run;
  /// throws QuarnError::alreadyAdvertising while another run is starting.
  [[nodiscard]] boost::asio::awaitable<PortMap> startAuthenticatedAdvertising(
      std::string serviceName, QuarnSessionEncryptionPolicy encryptionPolicy, HelloProvider helloProvider,
      SessionHandler onSession);
  /// Stops all advertising; a start in flight ends with CancellationError.
  [[nodiscard]] boost::asio::awaitable<void> stopAdvertising();
  /// Publishes an advertisement with the ports bound now; never fails.
  [[nodiscard]] boost::asio::awaitable<void> updateAdvertisement(QuarnPeerAdvertisement advertisement);

  /// A copy whose direct transports list the given non-zero ports, in the
  /// order tcp, quic, udp, each with the path kind the input gave its kind.
  [[nodiscard]] static QuarnPeerAdvertisement advertisement(const QuarnPeerAdvertisement& advertisement,
                                                            const PortMap& directTransportPorts);

  // --- Sessions --------------------------------------------------------------

  /// A session over a backend connection with the node's limits, its budget
  /// under the node budget; not started. A udp session gets the configured
  /// datagram service class, best effort when the platform has no such
  /// class; a tcp session none.
  [[nodiscard]] std::shared_ptr<QuarnAuthenticatedSession> makeAuthenticatedSession(
      std::shared_ptr<networking::QuarnNetworkConnection> connection, QuarnSessionRole role,
      std::optional<networking::QuarnNetworkEndpoint> remoteEndpoint = std::nullopt);

  /// The same over a platform connection handle, with the peer's endpoint
  /// when the caller knows it.
  [[nodiscard]] std::shared_ptr<QuarnAuthenticatedSession> makeAuthenticatedSession(
      const QuarnConnection& connection, QuarnSessionRole role,
      std::optional<QuarnNativeHostPort> remoteEndpoint = std::nullopt);

  /// A platform connection to a host and port, made as a direct dial makes
  /// it, in its handle; not started. Throws QuarnError::protocolError for
  /// quic before anything else, and QuarnNetworkError unsupported on a node
  /// whose backend is not the Asio one (makeNetworkConnection serves those).
  [[nodiscard]] QuarnConnection makeConnection(const QuarnNativeHostPort& endpoint, QuarnTransportKind transportKind,
                                               DirectDialOptions dial = {}) const;

  /// A backend connection, not started; the connection settings are built
  /// from the configuration when none are given.
  [[nodiscard]] std::shared_ptr<networking::QuarnNetworkConnection> makeNetworkConnection(
      const networking::QuarnNetworkEndpoint& endpoint, QuarnTransportKind transportKind,
      std::optional<networking::QuarnNetworkConnectionConfiguration> configuration = std::nullopt) const;

  /// Dials the endpoint through the backend and completes an initiator
  /// session. The expected key comes from the caller, who takes it from its
  /// trust store: what a peer announces about itself (its TXT record) is
  /// never a reason to trust its key. No retry.
  [[nodiscard]] boost::asio::awaitable<std::shared_ptr<QuarnAuthenticatedSession>> connect(
      networking::QuarnNetworkEndpoint endpoint, QuarnTransportKind transportKind, QuarnSessionHelloRequest hello,
      QuarnSessionEncryptionPolicy encryptionPolicy, ConnectOptions options = {});

  /// Dials a host and port as the platform names it (the Asio backend's
  /// own path, or the portable one of another backend) and completes an
  /// initiator session. Resolves a ".local" name first when peer-to-peer is
  /// off, and makes one new attempt after a network-down, network-unreachable
  /// or no-route failure. The expected key comes from the caller, as above.
  [[nodiscard]] boost::asio::awaitable<std::shared_ptr<QuarnAuthenticatedSession>> connect(
      QuarnNativeHostPort endpoint, QuarnTransportKind transportKind, QuarnSessionHelloRequest hello,
      QuarnSessionEncryptionPolicy encryptionPolicy, DirectDialOptions dial, ConnectOptions options = {});

  // --- Discovery (on the main executor) ------------------------------------

  /// The node's one discovery, made on first use; later calls set its
  /// Bonjour, peer-to-peer and policy settings from the configuration, and
  /// its own device identifier when one is given. On the main executor even
  /// though the configuration may be read anywhere: it stores the discovery
  /// and sets its settings, which are the discovery's main-executor state.
  [[nodiscard]] std::shared_ptr<QuarnDiscovery> makeDiscovery(
      std::optional<platform::foundation::UUID> localDeviceID = std::nullopt);
  /// The discovery made so far, if any (a tracked read).
  [[nodiscard]] std::shared_ptr<QuarnDiscovery> discovery() const {
    PLATFORM_ASSERT_ON_STRAND(platform::concurrency::mainExecutor());
    return discovery_.get();
  }

  /// Dials a discovered peer at its first resolved IPv4 address (else its
  /// first address) and the port its advertisement gives the transport, and
  /// completes an initiator session.
  /// The peer's key is pinned to the caller's expectation or, without one,
  /// to the key the trust store keeps for the peer's device: the identity
  /// key a TXT record announces is never used, so a record that names
  /// another device's id cannot borrow its trust. With neither, or without
  /// an address or port, it fails before dialling (authenticationFailed,
  /// resourceNotFound).
  [[nodiscard]] boost::asio::awaitable<std::shared_ptr<QuarnAuthenticatedSession>> connect(
      QuarnPeer peer, QuarnTransportKind transportKind, QuarnSessionHelloRequest hello,
      QuarnSessionEncryptionPolicy encryptionPolicy, const QuarnTrustStore& trustStore, ConnectOptions options = {});

  // --- Accessors for tests ---------------------------------------------------

  [[nodiscard]] std::int64_t activeAuthenticatedSessionCountForTesting() const;
  [[nodiscard]] std::int64_t pendingAuthenticatedConnectionCountForTesting() const;
  [[nodiscard]] std::int64_t retainedIncomingBytesForTesting() const;
  /// Admits a session into the active-session limit as a delivered one is.
  [[nodiscard]] bool admitAuthenticatedSessionForTesting(const std::shared_ptr<QuarnAuthenticatedSession>& session);
  /// Whether a Bonjour restart is pending or running.
  [[nodiscard]] boost::asio::awaitable<bool> hasBonjourAdvertisingRecoveryTaskForTesting();
  [[nodiscard]] const std::shared_ptr<QuarnIncomingRetainedCapacityBudget>& incomingRetainedCapacityBudget()
      const noexcept {
    return incomingRetainedCapacityBudget_;
  }

 private:
  struct ListenerContext;

  QuarnNode(QuarnNetworkConfiguration configuration, std::shared_ptr<QuarnIdentityManager> identityManager,
            const std::shared_ptr<QuarnTrustProvider>& trustProvider,
            std::shared_ptr<networking::QuarnNetworkBackend> networkBackend,
            DNSServiceBackendFactory dnsServiceBackendFactory,
            std::shared_ptr<platform::concurrency::SleepClock> clock);

  // On the main executor.
  boost::asio::awaitable<PortMap> runAuthenticatedAdvertising(std::string serviceName,
                                                              QuarnSessionEncryptionPolicy encryptionPolicy,
                                                              HelloProvider helloProvider, SessionHandler onSession);
  boost::asio::awaitable<std::uint16_t> startAdvertising(std::string serviceName, QuarnPeerAdvertisement advertisement,
                                                         platform::foundation::UUID generation,
                                                         ConnectionHandler onConnection);
  boost::asio::awaitable<std::uint16_t> startAuthenticatedDirectListener(
      QuarnTransportKind transportKind, std::uint16_t requestedPort, std::shared_ptr<const ListenerContext> context);
  boost::asio::awaitable<void> startOverlayProbeServer(std::string serviceName, platform::foundation::UUID generation);
  boost::asio::awaitable<std::uint16_t> startBonjourAdvertiser(std::optional<BonjourAdvertisingContext> context);
  boost::asio::awaitable<void> stopAdvertisingTransports();
  [[nodiscard]] std::shared_ptr<QuarnDirectTransportListener> makeDirectListener(QuarnTransportKind transportKind);
  [[nodiscard]] bool isCurrentDirectListener(const std::shared_ptr<QuarnDirectTransportListener>& listener,
                                             QuarnTransportKind transportKind) const;
  void setAdvertisingDiagnostics(QuarnAdvertisingDiagnostics diagnostics);

  // The node's session settings, after the node budget's limits were set
  // again; from any thread, as makeAuthenticatedSession is.
  [[nodiscard]] QuarnAuthenticatedSession::Configuration madeSessionConfiguration(
      QuarnSessionRole role, networking::QuarnTransportKind transportKind,
      std::optional<networking::QuarnNetworkEndpoint> remoteEndpoint);

  // Recovery of a lost Bonjour registration, on the main executor.
  [[nodiscard]] BonjourAdvertiser::FailureHandler makeBonjourAdvertisingFailureHandler(
      platform::foundation::UUID generation);
  void handleBonjourAdvertisingFailure(std::string failure, platform::foundation::UUID generation);
  void scheduleBonjourAdvertisingRecovery(std::int64_t attempt);
  boost::asio::awaitable<void> recoverBonjourAdvertising(platform::foundation::UUID authenticatedGeneration);
  void cancelBonjourAdvertisingRecovery();

  // The accept procedure of one incoming connection; never throws. Run by
  // the listener's handler: it refuses there, and starts the handshake of an
  // admitted connection as a task of its own on the connection's loop.
  static boost::asio::awaitable<void> acceptAuthenticatedConnection(
      std::shared_ptr<const ListenerContext> context, std::shared_ptr<networking::QuarnNetworkConnection> connection);
  // The rest of the procedure, once the connection holds its admission slot.
  // `admissionSlot` gives the slot back when its last copy goes.
  static boost::asio::awaitable<void> authenticateAdmittedConnection(
      std::shared_ptr<QuarnNode> node, std::shared_ptr<const ListenerContext> context,
      std::shared_ptr<networking::QuarnNetworkConnection> connection, std::shared_ptr<void> admissionSlot);
  // The handler a listener calls: the procedure, within the listener's task.
  static ConnectionHandler makeAcceptingHandler(std::shared_ptr<const ListenerContext> context);
  static void startReleasingActiveAdmissionWhenEnded(
      std::shared_ptr<QuarnAuthenticatedSession> session,
      std::shared_ptr<QuarnPreauthenticationAdmissionController> admission);
  [[nodiscard]] bool isCurrentAuthenticatedAdvertisingGeneration(const platform::foundation::UUID& generation) const;
  // The run's generation, read and written under generationLock_.
  [[nodiscard]] platform::foundation::UUID authenticatedAdvertisingGeneration() const;
  // Stores `generation` when the current one is `expected` (or always without
  // one); false when it was not. An equal write is silent.
  bool replaceAuthenticatedAdvertisingGeneration(const std::optional<platform::foundation::UUID>& expected,
                                                 platform::foundation::UUID generation);

  boost::asio::awaitable<std::shared_ptr<QuarnAuthenticatedSession>> runDirectConnect(
      QuarnNativeHostPort endpoint, QuarnTransportKind transportKind, QuarnSessionHelloRequest hello,
      QuarnSessionEncryptionPolicy encryptionPolicy, DirectDialOptions dial, ConnectOptions options);
  boost::asio::awaitable<std::shared_ptr<QuarnAuthenticatedSession>> startInitiatorSession(
      std::shared_ptr<networking::QuarnNetworkConnection> connection,
      std::optional<networking::QuarnNetworkEndpoint> remoteEndpoint,
      networking::QuarnNetworkServiceClass datagramServiceClass, QuarnSessionHelloRequest hello,
      QuarnSessionEncryptionPolicy encryptionPolicy, ConnectOptions options);
  boost::asio::awaitable<std::shared_ptr<QuarnAuthenticatedSession>> runConnect(
      networking::QuarnNetworkEndpoint endpoint, QuarnTransportKind transportKind, QuarnSessionHelloRequest hello,
      QuarnSessionEncryptionPolicy encryptionPolicy, ConnectOptions options);

  // Declared first: the observed properties below hold it.
  platform::concurrency::ObservationRegistrar observationRegistrar_;
  mutable std::mutex settingsLock_;
  QuarnNetworkConfiguration configuration_;                // settingsLock_
  std::shared_ptr<QuarnIdentityManager> identityManager_;  // settingsLock_
  std::weak_ptr<QuarnTrustProvider> trustProvider_;        // settingsLock_

  const std::shared_ptr<networking::QuarnNetworkBackend> networkBackend_;
  const DNSServiceBackendFactory dnsServiceBackendFactory_;
  const std::shared_ptr<platform::concurrency::SleepClock> clock_;
  const std::shared_ptr<QuarnOutstandingOperationLimiter> preauthenticationWorkLimiter_;
  const std::shared_ptr<QuarnPreauthenticationAdmissionController> preauthenticationAdmission_;
  const std::shared_ptr<QuarnPreauthenticationAdmissionController> activeAuthenticatedSessionAdmission_;
  const std::shared_ptr<QuarnIncomingRetainedCapacityBudget> incomingRetainedCapacityBudget_;

  template <typename T>
  using Observed = platform::concurrency::ObservedValue<T>;
  template <typename T>
  using ObservedSilentWhenEqual =
      platform::concurrency::ObservedValue<T, platform::concurrency::ObservationEquality::silentWhenEqual>;

  // On the main executor; the generation is also read under generationLock_
  // by the accept procedure's checks.
  ObservedSilentWhenEqual<QuarnAdvertisingDiagnostics> advertisingDiagnostics_{observationRegistrar_};
  ObservedSilentWhenEqual<std::optional<std::string>> advertisingServiceName_{observationRegistrar_};
  ObservedSilentWhenEqual<std::optional<QuarnPeerAdvertisement>> publishedAdvertisement_{observationRegistrar_};
  Observed<std::map<QuarnTransportKind, std::shared_ptr<QuarnDirectTransportListener>>> directListeners_{
      observationRegistrar_};
  ObservedSilentWhenEqual<PortMap> directListenerPorts_{observationRegistrar_};
  Observed<std::shared_ptr<QuarnOverlayProbeServer>> overlayProbeServer_{observationRegistrar_};
  Observed<std::shared_ptr<BonjourAdvertiser>> advertiser_{observationRegistrar_};
  // The TCP endpoint Bonjour advertises, from the run's first advertiser
  // start to its stop: a lost registration leaves it serving on its port.
  Observed<std::optional<BonjourAdvertiser::ServingListener>> bonjourListener_{observationRegistrar_};
  Observed<std::optional<BonjourAdvertisingContext>> bonjourAdvertisingContext_{observationRegistrar_};
  ObservedSilentWhenEqual<platform::foundation::UUID> bonjourAdvertisingGeneration_{
      observationRegistrar_, platform::foundation::UUID::random()};
  ObservedSilentWhenEqual<platform::concurrency::Task<void>> bonjourAdvertisingRecoveryTask_{observationRegistrar_};
  ObservedSilentWhenEqual<std::int64_t> bonjourAdvertisingRecoveryAttempt_{observationRegistrar_, 0};
  mutable std::mutex generationLock_;
  platform::foundation::UUID authenticatedAdvertisingGeneration_;  // generationLock_
  ObservedSilentWhenEqual<bool> isStartingAuthenticatedAdvertising_{observationRegistrar_, false};
  Observed<std::shared_ptr<QuarnDiscovery>> discovery_{observationRegistrar_};
};

}  // namespace quarn
