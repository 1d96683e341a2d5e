// Two authenticated sessions over one real connection of the event-loop
// backend on 127.0.0.1 (framed tcp or the reliable channel over udp), with
// a transfer engine on each end.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "Quarn/security/QuarnIdentityManager.hpp"
#include "Quarn/security/QuarnReplayProtector.hpp"
#include "Quarn/security/QuarnTrustDecision.hpp"
#include "Quarn/security/QuarnTrustProvider.hpp"
#include "Quarn/session/QuarnAuthenticatedSession.hpp"
#include "Quarn/session/testing/QuarnLoopbackSessionPair.hpp"
#include "Quarn/transfer/QuarnTransferEngine.hpp"
#include "platform/concurrency/Task.hpp"
#include "quarn-event-loop-backend/QuarnEventLoopNetworkBackend.hpp"
#include "test-support/TestSupport.hpp"

namespace quarn::transfertesting {

class TrustEveryPeer final : public QuarnTrustProvider {
 public:
  boost::asio::awaitable<QuarnTrustDecision> evaluateTrust(QuarnPeerIdentity) override {
    co_return QuarnTrustDecision::trusted();
  }
  boost::asio::awaitable<void> grantTrust(QuarnPeerIdentity) override { co_return; }
  boost::asio::awaitable<void> revokeTrust(platform::foundation::UUID) override { co_return; }
};

struct TransferSessionPair {
  std::shared_ptr<QuarnAuthenticatedSession> initiator;
  std::shared_ptr<QuarnAuthenticatedSession> receiver;
  std::shared_ptr<networking::QuarnNetworkListener> listener;
  std::shared_ptr<QuarnTransferEngine> sender;     // on the initiator's session
  std::shared_ptr<QuarnTransferEngine> receiving;  // on the receiver's session

  static TransferSessionPair connect(networking::QuarnTransportKind kind,
                                     const QuarnTransferConfiguration& configuration,
                                     QuarnTransferEngine::Options options = {},
                                     std::optional<QuarnTransferEngine::Options> receiverOptions = std::nullopt) {
    auto pair = connectSessions(kind);
    pair.sender = QuarnTransferEngine::make(pair.initiator, configuration, options);
    pair.receiving = QuarnTransferEngine::make(pair.receiver, configuration, receiverOptions.value_or(options));
    return pair;
  }

  /// Where the initiator dials, and the port the listener then hears it from
  /// (both a relay's).
  struct Route {
    std::uint16_t dial = 0;
    std::uint16_t listenerPeer = 0;
  };

  /// The two sessions alone, with no engine on either end. `route` gives the
  /// way to the listener's port.
  static TransferSessionPair connectSessions(networking::QuarnTransportKind kind,
                                             const std::function<Route(std::uint16_t)>& route = {}) {
    static auto backend = std::make_shared<eventloop::QuarnEventLoopNetworkBackend>();
    static auto identity = QuarnIdentityManager::inMemory();
    static auto replay = std::make_shared<QuarnReplayProtector>(60'000, 4'096, 128);
    TransferSessionPair pair;
    pair.listener = backend->makeListener(
        kind, networking::QuarnNetworkListenerConfiguration(false, networking::QuarnNetworkServiceClass::bestEffort));
    const auto port = testsupport::runAwaitable(pair.listener->start(0));
    auto connections = testsupport::runAwaitable(pair.listener->makeConnectionStream());
    const Route way = route ? route(port) : Route{port, 0};
    auto client = backend->makeConnection(
        networking::QuarnNetworkEndpoint::makeHostPort(networking::QuarnNetworkHost("127.0.0.1"),
                                                       way.dial),
        kind, networking::QuarnNetworkConnectionConfiguration(false, networking::QuarnNetworkServiceClass::bestEffort));
    QuarnAuthenticatedSession::Configuration sessionConfiguration;
    sessionConfiguration.role = QuarnSessionRole::initiator;
    pair.initiator = QuarnAuthenticatedSession::make(client, sessionConfiguration);
    QuarnPeerAdvertisement advertisement(3, platform::foundation::UUID::random(), std::string("key"), DeviceType::mac);
    QuarnSessionHelloRequest request(platform::foundation::UUID::random(), "Transfers", DeviceType::mac, advertisement,
                                     QuarnSessionHelloRequest::defaultFeatures(), std::nullopt);
    QuarnAuthenticatedSession::StartParameters parameters;
    parameters.localHello = request;
    parameters.identityManager = identity;
    parameters.trustProvider = std::make_shared<TrustEveryPeer>();
    parameters.helloValidator = QuarnSessionHelloValidator(replay);
    auto initiator = pair.initiator;
    auto startInitiator = [initiator, parameters]() -> boost::asio::awaitable<void> {
      (void)co_await initiator->start(parameters);
    };
    auto started = platform::concurrency::Task<void>::spawn(std::move(startInitiator));
    auto nextConnection =
        [&connections]() -> boost::asio::awaitable<std::optional<std::shared_ptr<networking::QuarnNetworkConnection>>> {
      co_return co_await connections.next();
    };
    std::shared_ptr<networking::QuarnNetworkConnection> accepted;
    if (kind == networking::QuarnTransportKind::udp)
      accepted = testing::acceptFromPort(connections, route ? way.listenerPeer : testing::localPortOf(client));
    else if (auto next = testsupport::runAwaitable(nextConnection()))
      accepted = *next;
    if (!accepted) throw std::runtime_error("the listener accepted no connection");
    sessionConfiguration.role = QuarnSessionRole::receiver;
    pair.receiver = QuarnAuthenticatedSession::make(accepted, sessionConfiguration);
    auto receiver = pair.receiver;
    auto startReceiver = [receiver, parameters]() -> boost::asio::awaitable<void> {
      (void)co_await receiver->start(parameters);
    };
    testsupport::runAwaitable(startReceiver());
    testsupport::runAwaitable(started.value());
    return pair;
  }

  void close() {
    if (initiator) testsupport::runAwaitable(initiator->cancel());
    if (receiver) testsupport::runAwaitable(receiver->cancel());
  }
};

}  // namespace quarn::transfertesting
