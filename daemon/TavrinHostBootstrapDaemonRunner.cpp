#include "daemon/TavrinHostBootstrapDaemonRunner.hpp"

#include <algorithm>
#include <utility>

#include "Quarn/security/QuarnTrustStore.hpp"
#include "TavrinKit/TavrinBootstrapControlCommandIdentifier.hpp"
#include "bootstrap-runtime/TavrinAppGroup.hpp"
#include "bootstrap-runtime/TavrinLogger.hpp"
#include "platform/concurrency/Actor.hpp"
#include "platform/concurrency/Sleep.hpp"
#include "platform/crypto/SHA256.hpp"
#include "platform/foundation/Error.hpp"
#include "platform/foundation/Json.hpp"
#include "platform/foundation/Text.hpp"
#include "platform/network/TcpListener.hpp"

namespace tavrin::daemon {

namespace pc = platform::concurrency;
namespace pf = platform::foundation;
namespace br = tavrin::bootstrap_runtime;
using boost::asio::awaitable;
using quarn::QuarnSessionAvailability;
using Runner = TavrinHostBootstrapDaemonRunner;

namespace {

class RunnerError : public pf::Error {
 public:
  explicit RunnerError(std::string description)
      : Error(std::move(description), "TavrinHostBootstrapDaemon.TavrinHostBootstrapDaemonRunner", 1,
              "TavrinHostBootstrapDaemon.TavrinHostBootstrapDaemonRunner") {}
};

}  // namespace

std::shared_ptr<Runner> Runner::create(Options options) { return create(std::move(options), UnlockService::create()); }

std::shared_ptr<Runner> Runner::create(Options options, std::shared_ptr<UnlockService> service) {
  return std::shared_ptr<Runner>(new Runner(std::move(options), std::move(service)));
}

Runner::TavrinHostBootstrapDaemonRunner(Options options, std::shared_ptr<UnlockService> service)
    : options_(std::move(options)),
      strand_(pc::makeStrand()),
      unlockService_(std::move(service)),
      stateMachine_(bootstrap_shared::TavrinHostBootstrapDaemonState::idle) {}

br::TavrinHostBootstrapConfiguration Runner::loadConfiguration(const std::string& appGroupIdentifier) {
  try {
    auto suite = br::TavrinAppGroup::defaults(appGroupIdentifier);
    if (!suite) return br::TavrinHostBootstrapConfiguration::builtInDefault();
    auto data = suite->data(br::TavrinHostBootstrapConfiguration::defaultsKey);
    if (!data) return br::TavrinHostBootstrapConfiguration::builtInDefault();
    return br::TavrinHostBootstrapConfiguration::fromJson(pf::parseJson(*data));
  } catch (...) {
    // A record that cannot be read is no error: the built-in record (disabled) stands in.
    return br::TavrinHostBootstrapConfiguration::builtInDefault();
  }
}

std::uint16_t Runner::listeningPort(std::int64_t recordPort) {
  if (br::TavrinHostBootstrapConfiguration::isInPortRange(recordPort)) return static_cast<std::uint16_t>(recordPort);
  return fallbackControlPort;
}

pf::UUID Runner::clientID(const Peer& peer) {
  pf::Bytes material = pf::utf8Bytes(peer.keyID);
  material.push_back(0x00);
  pf::append(material, peer.publicKey);
  auto digest = platform::crypto::SHA256::hash(material);
  std::array<std::uint8_t, 16> bytes{};
  std::copy_n(digest.begin(), bytes.size(), bytes.begin());
  return pf::UUID(bytes);
}

awaitable<bool> Runner::isPeerAuthorized(Peer peer, std::string appGroupIdentifier) {
  auto body = [peer = std::move(peer), group = std::move(appGroupIdentifier)]() -> awaitable<bool> {
    // A new store each time, so every request sees the list as stored now.
    quarn::QuarnTrustStore store(trustedDevicesKey, std::optional<std::string>(group));
    for (const auto& device : store.trustedDevices()) {
      if (device.identityKeyID == peer.keyID && device.identityPublicKey == peer.publicKey) co_return true;
    }
    co_return false;
  };
  auto authorized = co_await pc::runOn(pc::mainExecutor(), std::move(body));
  co_return authorized;
}

awaitable<Runner::StartOutcome> Runner::start() {
  auto self = shared_from_this();
  auto body = [self]() -> awaitable<StartOutcome> { return self->startOnStrand(); };
  auto outcome = co_await pc::runOn(strand_, std::move(body));
  co_return outcome;
}

awaitable<Runner::StartOutcome> Runner::startOnStrand() {
  auto record = loadConfiguration(options_.appGroupIdentifier);
  if (!record.enabled) {
    br::TavrinLogger::bootstrapHandoff("Bootstrap daemon exiting because wake/unlock is disabled");
    co_return StartOutcome::disabled;
  }

  std::weak_ptr<Runner> weak = weak_from_this();
  bootstrap_shared::SessionStateMonitor::StateChangeHandler onStateChange = [weak](QuarnSessionAvailability state) {
    auto report = [weak, state]() -> awaitable<void> {
      if (auto runner = weak.lock()) co_await runner->handleSessionStateChange(state);
    };
    pc::spawnDetached(pc::poolExecutor(), std::move(report));
  };
  co_await unlockService_->startMonitoring(std::move(onStateChange));

  commandQueueWriter_ = br::TavrinBootstrapControlCommandQueueWriter::create(options_.appGroupIdentifier);
  stateMachine_.markListening();

  auto service = unlockService_;
  auto group = options_.appGroupIdentifier;
  // The secret as the metadata publishes it, so that clients and server derive the same keys.
  auto secret = pf::trimmingWhitespaceAndNewlines(record.controlAuthSecret);
  controlServer_ = quarn::QuarnBootstrapControlServer::create(
      std::move(secret), [service](Peer peer) { return handleStatusRequest(service, std::move(peer)); },
      [service](quarn::QuarnBootstrapCredentials credentials, Peer peer) {
        return handleUnlockRequest(service, std::move(credentials), std::move(peer));
      },
      quarn::QuarnBootstrapControlServer::CommandHandler(
          [service, weak](quarn::QuarnBootstrapControlCommandPayload payload, Peer peer) {
            return handleCommandRequest(service, weak, std::move(payload), std::move(peer));
          }),
      requestTimeout, maxPendingConnections, [group](Peer peer) { return isPeerAuthorized(std::move(peer), group); },
      serverOptions());

  auto server = controlServer_;
  auto port = co_await server->start(listeningPort(record.controlPort));
  controlPort_ = port;
  br::TavrinLogger::bootstrapHandoff("Bootstrap daemon listening on control port " + std::to_string(port));
  co_return StartOutcome::listening;
}

quarn::QuarnBootstrapControlServer::Options Runner::serverOptions() {
  quarn::QuarnBootstrapControlServer::Options options{.bindAddress = options_.listenAddress};
  if (!options_.listeningDescriptor) return options;
  // The handed-over socket is taken once; a later start binds the port as usual.
  auto descriptor = std::make_shared<std::optional<int>>(std::exchange(options_.listeningDescriptor, std::nullopt));
  options.makeListener = [descriptor, bindAddress = options_.listenAddress](
                             std::uint16_t port) -> std::shared_ptr<platform::network::StreamListener> {
    if (auto adopted = std::exchange(*descriptor, std::nullopt)) return platform::network::TcpListener::adopt(*adopted);
    return platform::network::TcpListener::create({.port = port, .bindAddress = bindAddress});
  };
  return options;
}

awaitable<void> Runner::runKeepAliveLoop() {
  for (;;) {
    try {
      co_await pc::sleepFor(std::chrono::hours(1));
    } catch (const pf::CancellationError&) {
      co_return;
    } catch (...) {
      // Any other failure of the sleep: test for cancellation and sleep again.
    }
  }
}

awaitable<void> Runner::handleSessionStateChange(QuarnSessionAvailability state) {
  auto self = shared_from_this();
  auto body = [self, state]() -> awaitable<void> {
    if (state != QuarnSessionAvailability::ready) co_return;
    try {
      self->stateMachine_.markActive();
    } catch (const std::exception& error) {
      br::TavrinLogger::error(br::TavrinLogCategory::bootstrapHandoff, error, "Bootstrap daemon transition failed");
    }
    br::TavrinLogger::bootstrapHandoff("Bootstrap daemon session is ready; continuing to serve control commands");
  };
  co_await pc::runOn(strand_, std::move(body));
}

awaitable<void> Runner::enqueueCommand(quarn::QuarnBootstrapControlCommandPayload payload, Peer peer) {
  auto self = shared_from_this();
  auto body = [self, payload = std::move(payload), peer = std::move(peer)]() -> awaitable<void> {
    if (!self->commandQueueWriter_) throw RunnerError("Bootstrap command queue is unavailable.");
    br::TavrinBootstrapControlCommandEnvelope envelope{pf::UUID::random(), payload.identifier, payload.body,
                                                       peer.keyID,         peer.publicKey,     peer.endpoint,
                                                       pf::Date::now()};
    co_await self->commandQueueWriter_->append(std::move(envelope));
    br::TavrinLogger::bootstrapHandoff("Queued bootstrap control command " + payload.identifier);
  };
  co_await pc::runOn(strand_, std::move(body));
}

awaitable<bootstrap_shared::TavrinHostBootstrapDaemonState> Runner::state() {
  auto self = shared_from_this();
  auto body = [self]() -> awaitable<bootstrap_shared::TavrinHostBootstrapDaemonState> {
    co_return self->stateMachine_.state();
  };
  auto state = co_await pc::runOn(strand_, std::move(body));
  co_return state;
}

awaitable<std::optional<std::uint16_t>> Runner::controlPort() {
  auto self = shared_from_this();
  auto body = [self]() -> awaitable<std::optional<std::uint16_t>> { co_return self->controlPort_; };
  auto port = co_await pc::runOn(strand_, std::move(body));
  co_return port;
}

awaitable<Runner::Result> Runner::handleStatusRequest(std::shared_ptr<UnlockService> service, Peer) {
  auto state = co_await service->currentState();
  co_return Result::make(state, std::string("State probe complete."), true, false);
}

awaitable<Runner::Result> Runner::handleUnlockRequest(std::shared_ptr<UnlockService> service,
                                                      quarn::QuarnBootstrapCredentials credentials, Peer peer) {
  auto bucket = clientID(peer);
  auto attempt = co_await service->attemptUnlock(std::move(credentials.userIdentifier), std::move(credentials.secret),
                                                 bucket);
  Result result;
  result.success = attempt.success;
  result.state = attempt.state;
  result.message = attempt.message;
  result.canRetry = attempt.canRetry;
  if (attempt.retriesRemaining) result.retriesRemaining = *attempt.retriesRemaining;
  if (attempt.retryAfterSeconds) result.retryAfterSeconds = *attempt.retryAfterSeconds;
  co_return result;
}

awaitable<Runner::Result> Runner::handleCommandRequest(std::shared_ptr<UnlockService> service,
                                                       std::weak_ptr<Runner> runner,
                                                       quarn::QuarnBootstrapControlCommandPayload payload, Peer peer) {
  auto answer = [&service](const char* message, bool success, bool canRetry) -> awaitable<Result> {
    auto state = co_await service->currentState();
    co_return Result::make(state, std::string(message), success, canRetry);
  };
  if (payload.identifier != tavrin::kit::TavrinBootstrapControlCommandIdentifier::hostSoftwareUpdateInstall) {
    auto result = co_await answer("Unsupported bootstrap control command.", false, false);
    co_return result;
  }
  auto state = co_await service->currentState();
  if (state != QuarnSessionAvailability::ready) {
    auto result = co_await answer("Host session is not ready for software update.", false, true);
    co_return result;
  }
  auto strong = runner.lock();
  if (!strong) {
    auto result = co_await answer("Bootstrap command queue is unavailable.", false, true);
    co_return result;
  }
  co_await strong->enqueueCommand(std::move(payload), std::move(peer));
  auto result = co_await answer("Host software update request queued.", true, false);
  co_return result;
}

}  // namespace tavrin::daemon
