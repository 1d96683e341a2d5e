#include "Quarn/connectivity/QuarnConnectionCoordinator.hpp"

#include "Quarn/connectivity/QuarnRemoteSignalingClient.hpp"

#include <algorithm>
#include <limits>
#include <tuple>
#include <utility>

#include "Quarn/foundation/QuarnError.hpp"
#include "Quarn/foundation/QuarnInstrumentation.hpp"
#include "Quarn/foundation/QuarnLogger.hpp"
#include "Quarn/reliable/QuarnNetworkPathClassifier.hpp"
#include "platform/concurrency/Actor.hpp"
#include "platform/concurrency/Sleep.hpp"
#include "platform/concurrency/TaskGroup.hpp"
#include "platform/foundation/Error.hpp"

namespace quarn {

namespace pc = platform::concurrency;
namespace fd = platform::foundation;
using boost::asio::awaitable;
using Endpoint = networking::QuarnNetworkEndpoint;

namespace {

std::string sourceText(QuarnConnectionTargetSource source) { return std::string(rawValue(source)); }

QuarnConnectionCoordinator::Connector nodeConnector(std::shared_ptr<QuarnNode> node) {
  return [node](QuarnConnectionTarget target,
                QuarnSessionHelloRequest hello) -> awaitable<QuarnConnectionCoordinator::Session> {
    QuarnNode::ConnectOptions options{.expectedPeerIdentityKeyID = target.expectedIdentityKeyID(),
                                      .expectedPeerIdentityPublicKey = target.expectedIdentityPublicKey()};
    const auto policy = QuarnSessionEncryptionPolicy::required;
    if (auto hostPort = target.endpoint().hostPort()) {
      QuarnNativeHostPort native{hostPort->host.description(), hostPort->port};
      QuarnNode::DirectDialOptions dial{.requiredLocalPort = target.requiredLocalPort()};
      co_return co_await node->connect(std::move(native), target.transportKind(), std::move(hello), policy,
                                       std::move(dial), std::move(options));
    }
    co_return co_await node->connect(target.endpoint(), target.transportKind(), std::move(hello), policy,
                                     std::move(options));
  };
}

}  // namespace

std::shared_ptr<QuarnConnectionCoordinator> QuarnConnectionCoordinator::make(
    std::shared_ptr<QuarnNode> node, PresenceLookup signalingClient,
    std::optional<QuarnDirectConnectionPolicy> policy) {
  auto connector = nodeConnector(node);
  return make(std::move(node), std::move(signalingClient), std::move(policy), std::move(connector));
}

std::shared_ptr<QuarnConnectionCoordinator> QuarnConnectionCoordinator::make(
    std::shared_ptr<QuarnNode> node, PresenceLookup signalingClient, std::optional<QuarnDirectConnectionPolicy> policy,
    Connector connector) {
  auto copied = policy ? std::move(*policy) : node->configuration().directConnectionPolicy;
  return std::shared_ptr<QuarnConnectionCoordinator>(new QuarnConnectionCoordinator(
      std::move(node), std::move(signalingClient), std::move(copied), std::move(connector)));
}

QuarnConnectionCoordinator::QuarnConnectionCoordinator(std::shared_ptr<QuarnNode> node, PresenceLookup signalingClient,
                                                       QuarnDirectConnectionPolicy policy, Connector connector)
    : node_(std::move(node)),
      signalingClient_(std::move(signalingClient)),
      policy_(std::move(policy)),
      connector_(std::move(connector)) {}

std::optional<std::string> QuarnConnectionCoordinator::signalingFallbackSessionID(
    std::optional<std::string> advertisedSignalingSessionID, const std::optional<QuarnPeer>& localPeer) {
  if (localPeer) return std::nullopt;
  return advertisedSignalingSessionID;
}

// ---------------------------------------------------------------------------
// Planning

std::vector<QuarnConnectionTarget> QuarnConnectionCoordinator::peerTargets(
    const QuarnPeer& peer, QuarnConnectionTargetSource source, const std::optional<std::string>& hostOverride,
    const QuarnDirectConnectionPolicy& policy) {
  const auto base = peer.endpoint();
  if (!base) return {};
  auto entries = peer.advertisement().directTransports();
  if (entries.empty()) entries.emplace_back(QuarnTransportKind::tcp, 0, std::nullopt);
  std::stable_sort(entries.begin(), entries.end(),
                   [&policy](const auto& a, const auto& b) { return policy.prefers(a, b); });
  const auto baseHostPort = base->hostPort();
  std::vector<QuarnConnectionTarget> targets;
  targets.reserve(entries.size());
  for (const auto& entry : entries) {
    Endpoint endpoint = *base;
    if (entry.port != 0 && hostOverride) {
      endpoint = Endpoint::makeHostPort(networking::QuarnNetworkHost(*hostOverride), entry.port);
    } else if (entry.port != 0 && baseHostPort) {
      endpoint = Endpoint::makeHostPort(baseHostPort->host, entry.port);
    }
    targets.emplace_back(source, entry.transportKind, std::move(endpoint), std::nullopt,
                         peer.advertisement().identityKeyID(), std::nullopt);
  }
  return targets;
}

namespace {
// A coroutine of its own with its arguments by value: the lookup's captures
// need not outlive a suspended call.
boost::asio::awaitable<QuarnConnectionCoordinator::RemotePresence> askForPresence(
    std::shared_ptr<QuarnRemoteSignalingClient> client, std::string sessionID) {
  auto status = co_await client->fetchPresence(std::move(sessionID));
  co_return QuarnConnectionCoordinator::RemotePresence{status.acceptingConnections, std::move(status.peerCandidates),
                                                       std::move(status.advertisement)};
}
}  // namespace

QuarnConnectionCoordinator::PresenceLookup QuarnConnectionCoordinator::presenceLookup(
    std::shared_ptr<QuarnRemoteSignalingClient> client) {
  if (!client) return nullptr;
  return [client = std::move(client)](std::string sessionID) { return askForPresence(client, std::move(sessionID)); };
}

std::vector<QuarnConnectionTarget> QuarnConnectionCoordinator::remoteTargets(
    const RemotePresence& presence, std::optional<std::uint16_t> requiredLocalPort,
    const QuarnDirectConnectionPolicy& policy) {
  if (!presence.acceptingConnections) return {};
  auto candidates = presence.peerCandidates;
  auto key = [&policy](const QuarnRemoteCandidate& candidate) {
    return std::make_tuple(policy.transportRank(candidate.transport), std::cref(candidate.address),
                           candidate.port);
  };
  std::stable_sort(candidates.begin(), candidates.end(),
                   [&key](const auto& a, const auto& b) { return key(a) < key(b); });
  std::optional<std::string> keyID;
  if (presence.advertisement) keyID = presence.advertisement->identityKeyID();
  std::vector<QuarnConnectionTarget> targets;
  targets.reserve(candidates.size());
  for (const auto& candidate : candidates) {
    // Port 0 names no listener: nothing can be dialled there.
    if (candidate.port == 0) continue;
    const auto localPort = candidate.transport == QuarnTransportKind::tcp ? std::nullopt : requiredLocalPort;
    targets.emplace_back(QuarnConnectionTargetSource::remoteSignaling, candidate.transport,
                         Endpoint::makeHostPort(networking::QuarnNetworkHost(candidate.address), candidate.port),
                         localPort, keyID, std::nullopt);
  }
  return targets;
}

awaitable<QuarnConnectionPlan> QuarnConnectionCoordinator::makePlan(std::optional<QuarnPeer> localPeer,
                                                                    std::optional<QuarnPeer> overlayPeer,
                                                                    std::optional<std::string> signalingSessionID,
                                                                    std::optional<std::uint16_t> requiredLocalPort) {
  return pc::runOn(pc::mainExecutor(), shared_from_this(), &QuarnConnectionCoordinator::runMakePlan,
                   std::move(localPeer), std::move(overlayPeer), std::move(signalingSessionID), requiredLocalPort);
}

awaitable<QuarnConnectionPlan> QuarnConnectionCoordinator::runMakePlan(std::optional<QuarnPeer> localPeer,
                                                                       std::optional<QuarnPeer> overlayPeer,
                                                                       std::optional<std::string> signalingSessionID,
                                                                       std::optional<std::uint16_t> requiredLocalPort) {
  PLATFORM_ASSERT_ON_STRAND(pc::mainExecutor());
  std::vector<QuarnConnectionTarget> targets;
  auto append = [&targets](std::vector<QuarnConnectionTarget> more) {
    for (auto& target : more) targets.push_back(std::move(target));
  };
  if (localPeer) {
    append(peerTargets(*localPeer, QuarnConnectionTargetSource::localDiscovery, policy_.localDiscoveryHostOverride,
                       policy_));
  }
  if (overlayPeer)
    append(peerTargets(*overlayPeer, QuarnConnectionTargetSource::overlayDirectory, std::nullopt, policy_));
  if (signalingSessionID && signalingClient_) {
    auto presence = co_await signalingClient_(*signalingSessionID);
    append(remoteTargets(presence, requiredLocalPort, policy_));
  }
  co_return QuarnConnectionPlan(std::move(targets));
}

// ---------------------------------------------------------------------------
// Connecting

bool QuarnConnectionCoordinator::racesTargetsOf(QuarnConnectionTargetSource source) const {
  return source == QuarnConnectionTargetSource::localDiscovery ? policy_.racesLocalCandidates
                                                               : policy_.racesRemoteCandidates;
}

std::vector<std::vector<QuarnConnectionTarget>> QuarnConnectionCoordinator::makeAttemptGroups(
    const std::vector<QuarnConnectionTarget>& targets, const QuarnDirectConnectionPolicy& policy) {
  std::vector<std::vector<QuarnConnectionTarget>> groups;
  for (const auto& target : targets) {
    const bool races = target.source() == QuarnConnectionTargetSource::localDiscovery ? policy.racesLocalCandidates
                                                                                      : policy.racesRemoteCandidates;
    if (races && !groups.empty() && groups.back().front().source() == target.source()) {
      groups.back().push_back(target);
    } else {
      groups.push_back({target});
    }
  }
  return groups;
}

awaitable<QuarnConnectionCoordinator::Session> QuarnConnectionCoordinator::connect(
    QuarnSessionHelloRequest hello, std::optional<QuarnPeer> localPeer, std::optional<QuarnPeer> overlayPeer,
    std::optional<std::string> signalingSessionID, std::optional<std::uint16_t> requiredLocalPort) {
  return pc::runOn(pc::mainExecutor(), shared_from_this(), &QuarnConnectionCoordinator::runConnect, std::move(hello),
                   std::move(localPeer), std::move(overlayPeer), std::move(signalingSessionID), requiredLocalPort);
}

awaitable<QuarnConnectionCoordinator::Session> QuarnConnectionCoordinator::connect(QuarnConnectionTarget target,
                                                                                   QuarnSessionHelloRequest hello) {
  return connector_(std::move(target), std::move(hello));
}

awaitable<QuarnConnectionCoordinator::Session> QuarnConnectionCoordinator::runConnect(
    QuarnSessionHelloRequest hello, std::optional<QuarnPeer> localPeer, std::optional<QuarnPeer> overlayPeer,
    std::optional<std::string> signalingSessionID, std::optional<std::uint16_t> requiredLocalPort) {
  PLATFORM_ASSERT_ON_STRAND(pc::mainExecutor());
  auto plan = co_await runMakePlan(std::move(localPeer), std::move(overlayPeer), std::move(signalingSessionID),
                                   requiredLocalPort);
  if (plan.targets().empty()) throw QuarnError::sessionNotFound();
  const auto groups = makeAttemptGroups(plan.targets(), policy_);
  std::exception_ptr failure;
  for (const auto& group : groups) {
    std::optional<QuarnResolvedConnection> resolved;
    failure = nullptr;
    try {
      resolved.emplace(co_await attemptGroup(group, hello));
    } catch (...) {
      // An earlier group's error is dropped: only the telemetry shows it.
      failure = std::current_exception();
    }
    if (!resolved) continue;
    co_await recordConnected(*resolved);
    recordRaceSelectionIfNeeded(group, *resolved);
    co_return resolved->session;
  }
  std::rethrow_exception(failure);
}

awaitable<QuarnResolvedConnection> QuarnConnectionCoordinator::attemptGroup(
    const std::vector<QuarnConnectionTarget>& group, const QuarnSessionHelloRequest& hello) {
  PLATFORM_ASSERT_ON_STRAND(pc::mainExecutor());
  if (group.empty()) throw QuarnError::sessionNotFound();
  if (group.size() > 1 && racesTargetsOf(group.front().source())) {
    recordRaceStarted(group.front().source(), group.size());
    co_return co_await raceTargets(group, hello);
  }
  co_return co_await tryTargetsInOrder(group, hello);
}

awaitable<QuarnResolvedConnection> QuarnConnectionCoordinator::raceTargets(
    const std::vector<QuarnConnectionTarget>& group, const QuarnSessionHelloRequest& hello) {
  PLATFORM_ASSERT_ON_STRAND(pc::mainExecutor());
  using Result = QuarnConnectionAttemptResult;
  pc::TaskGroup<Result> attempts;
  for (std::size_t i = 0; i < group.size(); ++i) {
    const auto stagger =
        group[i].source() == QuarnConnectionTargetSource::localDiscovery ? localDiscoveryStagger : remoteStagger;
    const auto delay = stagger * static_cast<std::int64_t>(i);
    auto body = [connector = connector_, target = group[i], hello, delay]() -> awaitable<Result> {
      bool waitCancelled = false;
      if (delay.count() > 0) {
        try {
          co_await pc::sleepFor(delay);
        } catch (const fd::CancellationError&) {
          waitCancelled = true;
        }
      }
      if (waitCancelled) co_return Result{Result::Kind::cancelled, target, nullptr, nullptr};
      Session session;
      std::exception_ptr error;
      bool cancelled = false;
      try {
        session = co_await connector(target, hello);
      } catch (const fd::CancellationError&) {
        cancelled = true;
      } catch (...) {
        error = std::current_exception();
      }
      if (cancelled) co_return Result{Result::Kind::cancelled, target, nullptr, nullptr};
      if (error) co_return Result{Result::Kind::failure, target, nullptr, error};
      co_return Result{Result::Kind::success, target, std::move(session), nullptr};
    };
    attempts.spawn(std::move(body));
  }

  std::optional<QuarnResolvedConnection> winner;
  std::exception_ptr lastError;
  for (;;) {
    auto child = co_await attempts.next();
    if (!child) break;
    if (child->error) {  // an attempt does not throw; kept as a failure all the same
      recordFailedTarget(group[child->index]);
      lastError = child->error;
      continue;
    }
    auto& result = *child->value;
    switch (result.kind) {
      case Result::Kind::success:
        if (!winner) {
          winner.emplace(QuarnResolvedConnection{result.target, result.session});
          attempts.cancelAll();
        } else {
          // A session that came too late is never handed out.
          co_await result.session->cancel();
        }
        break;
      case Result::Kind::failure:
        recordFailedTarget(result.target);
        lastError = result.error;
        break;
      case Result::Kind::cancelled: recordCancelledTarget(result.target); break;
    }
  }
  if (winner) co_return std::move(*winner);
  recordSourceExhausted(group.front().source());
  if (lastError) std::rethrow_exception(lastError);
  throw QuarnError::sessionNotFound();
}

awaitable<QuarnResolvedConnection> QuarnConnectionCoordinator::tryTargetsInOrder(
    const std::vector<QuarnConnectionTarget>& group, const QuarnSessionHelloRequest& hello) {
  PLATFORM_ASSERT_ON_STRAND(pc::mainExecutor());
  for (std::size_t i = 0; i < group.size(); ++i) {
    std::exception_ptr error;
    Session session;
    try {
      session = co_await connector_(group[i], hello);
    } catch (...) {
      error = std::current_exception();
    }
    if (!error) co_return QuarnResolvedConnection{group[i], std::move(session)};
    recordFailedTarget(group[i]);
    if (i + 1 == group.size()) {
      recordSourceExhausted(group.front().source());
      std::rethrow_exception(error);
    }
  }
  throw QuarnError::sessionNotFound();
}

// ---------------------------------------------------------------------------
// Telemetry

void QuarnConnectionCoordinator::recordRaceStarted(QuarnConnectionTargetSource source, std::size_t attemptCount) {
  QuarnInstrumentation::record([&] {
    return QuarnStepEvent("quarn.connection.race." + sourceText(source) + ".started." + std::to_string(attemptCount));
  });
  QuarnLogger::debug(QuarnLogCategory::transport(), [&] {
    return "Racing " + std::to_string(attemptCount) + " Quarn " + sourceText(source) + " candidates";
  });
}

void QuarnConnectionCoordinator::recordFailedTarget(const QuarnConnectionTarget& target) {
  QuarnInstrumentation::record([&] {
    return QuarnStepEvent("quarn.connection.failed." + sourceText(target.source()) + "." +
                          rawValue(target.transportKind()));
  });
  QuarnLogger::debug(QuarnLogCategory::transport(), [&] {
    return "Failed Quarn connection candidate source=" + sourceText(target.source()) +
           " transport=" + rawValue(target.transportKind());
  });
}

void QuarnConnectionCoordinator::recordCancelledTarget(const QuarnConnectionTarget& target) {
  QuarnInstrumentation::record([&] {
    return QuarnStepEvent("quarn.connection.race.cancelled." + sourceText(target.source()) + "." +
                          rawValue(target.transportKind()));
  });
}

void QuarnConnectionCoordinator::recordSourceExhausted(QuarnConnectionTargetSource source) {
  QuarnInstrumentation::record([&] { return QuarnStepEvent("quarn.connection.exhausted." + sourceText(source)); });
  QuarnLogger::debug(QuarnLogCategory::transport(),
                     [&] { return "Exhausted Quarn " + sourceText(source) + " connection candidates"; });
}

awaitable<void> QuarnConnectionCoordinator::recordConnected(const QuarnResolvedConnection& connection) {
  // The snapshot is read only for a listener: without one the step costs nothing.
  if (!QuarnInstrumentation::hasRegisteredSinks()) co_return;
  auto snapshot = co_await connection.session->pathSnapshot();
  const std::string pathKind =
      snapshot ? std::string(rawValue(QuarnNetworkPathClassifier::classify(*snapshot).kind)) : std::string("unknown");
  const auto& target = connection.target;
  QuarnInstrumentation::record([&] {
    return QuarnStepEvent("quarn.connection.connected." + sourceText(target.source()) + "." +
                          rawValue(target.transportKind()) + "." + pathKind);
  });
}

void QuarnConnectionCoordinator::recordRaceSelectionIfNeeded(const std::vector<QuarnConnectionTarget>& group,
                                                             const QuarnResolvedConnection& winner) {
  if (group.size() < 2) return;
  const auto& target = winner.target;
  QuarnInstrumentation::record([&] {
    return QuarnStepEvent("quarn.connection.race." + sourceText(target.source()) + ".selected." +
                          rawValue(target.transportKind()));
  });
  QuarnLogger::log(QuarnLogCategory::transport(), [&] {
    return "Selected Quarn " + rawValue(target.transportKind()) + " candidate from " + sourceText(target.source()) +
           " raceSize=" + std::to_string(group.size());
  });
}

}  // namespace quarn
