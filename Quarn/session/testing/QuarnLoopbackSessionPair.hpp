// Two authenticated sessions of one connection over real sockets on
// 127.0.0.1: a listener on a free port of the given backend, the initiator's
// connection to it, and the receiver's session on the connection the
// listener accepted. For tests of anything that runs on real sessions.
//
//   auto pair = QuarnLoopbackSessionPair::connectReady(backend, QuarnTransportKind::tcp);
//   auto stream = runAwaitable(pair.initiator->openStream("x"));
//   ...
//   pair.cancel();
//
// A test that needs the handshake's steps one at a time calls prepare(),
// startInitiator(), acceptReceiver() and startReceiver() itself. Every wait
// is bounded (testsupport::runAwaitable's limit); a failure throws.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Quarn/security/QuarnIdentityManager.hpp"
#include "Quarn/security/QuarnReplayProtector.hpp"
#include "Quarn/security/QuarnTrustProvider.hpp"
#include "Quarn/session/QuarnAuthenticatedSession.hpp"
#include "Quarn/session/QuarnSessionHelloValidator.hpp"
#include "Quarn/session-records/QuarnSessionHelloRequest.hpp"
#include "platform/concurrency/AsyncStream.hpp"
#include "platform/concurrency/Task.hpp"
#include "quarn-networking/QuarnNetworkBackend.hpp"
#include "quarn-networking/testing/QuarnLoopbackAccept.hpp"
#include "test-support/TestSupport.hpp"

namespace quarn::testing {

/// Trusts every peer at once.
class QuarnLoopbackTrustingProvider final : public QuarnTrustProvider {
 public:
  boost::asio::awaitable<QuarnTrustDecision> evaluateTrust(QuarnPeerIdentity) override {
    co_return QuarnTrustDecision::trusted();
  }
  boost::asio::awaitable<void> grantTrust(QuarnPeerIdentity) override { co_return; }
  boost::asio::awaitable<void> revokeTrust(platform::foundation::UUID) override { co_return; }
};

class QuarnLoopbackSessionPair {
 public:
  using Kind = networking::QuarnTransportKind;
  using Connection = std::shared_ptr<networking::QuarnNetworkConnection>;
  using StartTask = platform::concurrency::Task<QuarnAuthenticatedSessionContext>;

  struct Options {
    Kind kind = Kind::tcp;
    /// Wraps the initiator's backend connection, to record or rewrite what it sends.
    std::function<Connection(Connection)> wrapInitiatorConnection{};
    std::shared_ptr<platform::concurrency::SleepClock> initiatorClock{};
    std::shared_ptr<platform::concurrency::SleepClock> receiverClock{};
    /// The hello validators' replay protector; a new one when empty.
    std::shared_ptr<QuarnReplayProtector> replay{};
    /// Adjusts both sessions' configuration (buffer limits, say) after the role and clock are set.
    std::function<void(QuarnAuthenticatedSession::Configuration&)> configure{};
    /// Makes a side's session on its connection (a transport of the test's own, say); the library's when empty.
    std::function<std::shared_ptr<QuarnAuthenticatedSession>(Connection, QuarnAuthenticatedSession::Configuration)>
        makeSession{};
  };

  std::shared_ptr<networking::QuarnNetworkListener> listener;
  std::uint16_t port = 0;
  std::shared_ptr<QuarnAuthenticatedSession> initiator;
  /// Empty until acceptReceiver().
  std::shared_ptr<QuarnAuthenticatedSession> receiver;
  Connection acceptedConnection;
  /// Both sides' replay protector.
  std::shared_ptr<QuarnReplayProtector> replay;

  /// Listens on a free port, makes the initiator's connection and session; starts nothing.
  static QuarnLoopbackSessionPair prepare(const std::shared_ptr<networking::QuarnNetworkBackend>& backend,
                                          Options options) {
    QuarnLoopbackSessionPair pair;
    pair.options_ = options;
    pair.replay = options.replay ? options.replay : std::make_shared<QuarnReplayProtector>(60'000, 4'096, 128);
    pair.listener = backend->makeListener(options.kind, networking::QuarnNetworkListenerConfiguration(
                                                            false, networking::QuarnNetworkServiceClass::bestEffort));
    pair.port = testsupport::runAwaitable(pair.listener->start(0));
    pair.connections_ = std::make_shared<platform::concurrency::AsyncStream<Connection>>(
        testsupport::runAwaitable(pair.listener->makeConnectionStream()));
    Connection client = backend->makeConnection(
        networking::QuarnNetworkEndpoint::makeHostPort(networking::QuarnNetworkHost("127.0.0.1"), pair.port),
        options.kind,
        networking::QuarnNetworkConnectionConfiguration(false, networking::QuarnNetworkServiceClass::bestEffort));
    if (options.wrapInitiatorConnection) client = options.wrapInitiatorConnection(std::move(client));
    pair.initiatorConnection_ = client;
    pair.initiator = pair.makeSession(std::move(client), QuarnSessionRole::initiator, options.initiatorClock);
    return pair;
  }

  /// Fresh identity, default features, a trusting provider and this pair's replay protector.
  [[nodiscard]] QuarnAuthenticatedSession::StartParameters defaultParameters(const std::string& name) const {
    QuarnPeerAdvertisement advertisement(3, platform::foundation::UUID::random(), std::string("key"), DeviceType::mac);
    QuarnAuthenticatedSession::StartParameters parameters{
        .localHello =
            QuarnSessionHelloRequest(platform::foundation::UUID::random(), name, DeviceType::mac, advertisement,
                                     QuarnSessionHelloRequest::defaultFeatures(), std::nullopt),
        .identityManager = QuarnIdentityManager::inMemory(),
        .trustProvider = std::make_shared<QuarnLoopbackTrustingProvider>(),
        .helloValidator = QuarnSessionHelloValidator(replay)};
    return parameters;
  }

  static StartTask startTask(std::shared_ptr<QuarnAuthenticatedSession> session,
                             QuarnAuthenticatedSession::StartParameters parameters) {
    auto body = [session, parameters]() -> boost::asio::awaitable<QuarnAuthenticatedSessionContext> {
      co_return co_await session->start(parameters);
    };
    return StartTask::spawn(std::move(body));
  }

  /// Starts the initiator's handshake (its connection opens with it).
  StartTask startInitiator(QuarnAuthenticatedSession::StartParameters parameters) {
    return startTask(initiator, std::move(parameters));
  }
  StartTask startInitiator() { return startInitiator(defaultParameters("Initiator")); }

  /// Waits for the connection the listener accepts (the initiator's start
  /// opens it); over udp, the one from the initiator's port.
  Connection acceptConnection() {
    if (options_.kind == Kind::udp) {
      acceptedConnection = acceptFromPort(*connections_, localPortOf(initiatorConnection_));
      return acceptedConnection;
    }
    auto connections = connections_;
    auto next = [connections]() -> boost::asio::awaitable<std::optional<Connection>> {
      co_return co_await connections->next();
    };
    auto accepted = testsupport::runAwaitable(next());
    if (!accepted || !*accepted) throw std::runtime_error("the loopback listener accepted no connection");
    acceptedConnection = *accepted;
    return acceptedConnection;
  }

  /// Waits for the accepted connection and makes the receiver's session on it; starts nothing.
  void acceptReceiver() {
    (void)acceptConnection();
    receiver = makeSession(acceptedConnection, QuarnSessionRole::receiver, options_.receiverClock);
  }

  StartTask startReceiver(QuarnAuthenticatedSession::StartParameters parameters) {
    return startTask(receiver, std::move(parameters));
  }
  StartTask startReceiver() { return startReceiver(defaultParameters("Receiver")); }

  /// The context of a finished start, or its error thrown.
  static QuarnAuthenticatedSessionContext contextOf(const StartTask& task) {
    auto wait = [task]() -> boost::asio::awaitable<std::optional<QuarnAuthenticatedSessionContext>> {
      co_return co_await task.value();
    };
    return std::move(*testsupport::runAwaitable(wait()));
  }

  /// Both sessions ready, with default parameters.
  static QuarnLoopbackSessionPair connectReady(const std::shared_ptr<networking::QuarnNetworkBackend>& backend,
                                               Kind kind) {
    Options options;
    options.kind = kind;
    return connectReady(backend, std::move(options));
  }
  static QuarnLoopbackSessionPair connectReady(const std::shared_ptr<networking::QuarnNetworkBackend>& backend,
                                               Options options) {
    auto pair = prepare(backend, std::move(options));
    auto initiatorStart = pair.startInitiator();
    pair.acceptReceiver();
    auto receiverStart = pair.startReceiver();
    (void)contextOf(initiatorStart);
    (void)contextOf(receiverStart);
    return pair;
  }

  /// Cancels both sessions and the listener (a udp listener carries its connections' datagrams).
  void cancel() {
    if (initiator) testsupport::runAwaitable(initiator->cancel());
    if (receiver)
      testsupport::runAwaitable(receiver->cancel());
    else if (acceptedConnection)
      testsupport::runAwaitable(acceptedConnection->cancel());
    if (listener) testsupport::runAwaitable(listener->cancel());
  }

 private:
  std::shared_ptr<QuarnAuthenticatedSession> makeSession(
      Connection connection, QuarnSessionRole role, std::shared_ptr<platform::concurrency::SleepClock> clock) const {
    auto configuration = this->configuration(role, std::move(clock));
    if (options_.makeSession) return options_.makeSession(std::move(connection), std::move(configuration));
    return QuarnAuthenticatedSession::make(std::move(connection), std::move(configuration));
  }
  QuarnAuthenticatedSession::Configuration configuration(
      QuarnSessionRole role, std::shared_ptr<platform::concurrency::SleepClock> clock) const {
    QuarnAuthenticatedSession::Configuration configuration;
    configuration.role = role;
    configuration.clock = std::move(clock);
    if (options_.configure) options_.configure(configuration);
    return configuration;
  }

  Options options_;
  Connection initiatorConnection_;
  std::shared_ptr<platform::concurrency::AsyncStream<Connection>> connections_;
};

}  // namespace quarn::testing
