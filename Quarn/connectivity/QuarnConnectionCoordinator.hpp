// How a client reaches one peer. Given what it knows of the peer from local
// discovery, from the overlay directory and from a signalling session, the
// coordinator builds a connection plan and works through it until one
// authenticated session stands: the targets are cut into groups by source,
// a group is raced (starts 75 ms apart for local discovery, 150 ms for the
// other sources; the first session wins, the others are cancelled) or tried
// target by target, and the groups are tried one after another.
//
//   auto coordinator = QuarnConnectionCoordinator::make(
//       node, QuarnConnectionCoordinator::presenceLookup(signalingClient));
//   auto session = co_await coordinator->connect(hello, localPeer, overlayPeer, sessionID, std::nullopt);
//
// Every step leaves a "quarn.connection." instrumentation step and, for the
// main steps, a "transport" log line; both are built only while somebody
// listens. The coordinator runs its work on the main executor, keeps no
// state beyond its construction values and sets no time limit on an
// attempt (the connector's own limits apply).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "Quarn/connectivity/QuarnConnectionTarget.hpp"
#include "Quarn/connectivity/QuarnRemoteCandidate.hpp"
#include "Quarn/node/QuarnNode.hpp"
#include "Quarn/peers/QuarnDirectConnectionPolicy.hpp"
#include "Quarn/peers/QuarnPeer.hpp"
#include "Quarn/peers/QuarnPeerAdvertisement.hpp"
#include "Quarn/session/QuarnAuthenticatedSession.hpp"
#include "Quarn/session-records/QuarnSessionHelloRequest.hpp"

namespace quarn {

/// The winning target and its session.
struct QuarnResolvedConnection {
  QuarnConnectionTarget target;
  std::shared_ptr<QuarnAuthenticatedSession> session;
};

/// How one raced attempt ended; an attempt never fails.
struct QuarnConnectionAttemptResult {
  enum class Kind { success, failure, cancelled };
  Kind kind = Kind::cancelled;
  QuarnConnectionTarget target;
  /// Set for success.
  std::shared_ptr<QuarnAuthenticatedSession> session;
  /// Set for failure.
  std::exception_ptr error;
};

class QuarnRemoteSignalingClient;

class QuarnConnectionCoordinator final : public std::enable_shared_from_this<QuarnConnectionCoordinator> {
 public:
  using Session = std::shared_ptr<QuarnAuthenticatedSession>;
  /// Opens one authenticated session to one target; called from any thread,
  /// several at once while a group is raced.
  using Connector = std::function<boost::asio::awaitable<Session>(QuarnConnectionTarget, QuarnSessionHelloRequest)>;

  /// What the signalling service reports of a session, as far as planning reads it.
  struct RemotePresence {
    bool acceptingConnections = false;
    std::vector<QuarnRemoteCandidate> peerCandidates;
    std::optional<QuarnPeerAdvertisement> advertisement;
  };
  /// Asks the signalling service for a session's presence (the signalling
  /// client's presence request); its error fails the plan.
  using PresenceLookup = std::function<boost::asio::awaitable<RemotePresence>(std::string sessionID)>;
  /// The presence lookup that asks the rendezvous signalling client (held
  /// by the lookup) for `fetchPresence`; none without a client.
  [[nodiscard]] static PresenceLookup presenceLookup(std::shared_ptr<QuarnRemoteSignalingClient> client);

  /// Attempts of local discovery start this far apart in a race.
  static constexpr std::chrono::milliseconds localDiscoveryStagger{75};
  /// Attempts of the overlay directory and the signalling service start this far apart.
  static constexpr std::chrono::milliseconds remoteStagger{150};

  /// A coordinator that connects through the node. Without a policy it
  /// copies the node's direct-connection policy once, now. Without a
  /// presence lookup the plan has no remote targets.
  [[nodiscard]] static std::shared_ptr<QuarnConnectionCoordinator> make(
      std::shared_ptr<QuarnNode> node, PresenceLookup signalingClient = nullptr,
      std::optional<QuarnDirectConnectionPolicy> policy = std::nullopt);
  /// The same, opening every session through `connector`.
  [[nodiscard]] static std::shared_ptr<QuarnConnectionCoordinator> make(
      std::shared_ptr<QuarnNode> node, PresenceLookup signalingClient,
      std::optional<QuarnDirectConnectionPolicy> policy, Connector connector);

  /// The advertised signalling session, offered only for a peer that local
  /// discovery does not see: none whenever a local peer is given.
  [[nodiscard]] static std::optional<std::string> signalingFallbackSessionID(
      std::optional<std::string> advertisedSignalingSessionID, const std::optional<QuarnPeer>& localPeer);

  /// The local-discovery targets, then the overlay targets, then (with a
  /// session identifier and a presence lookup) the remote ones. Fails only
  /// with the presence request's error. A peer without a dialable endpoint
  /// (an opaque one) gives no targets.
  [[nodiscard]] boost::asio::awaitable<QuarnConnectionPlan> makePlan(std::optional<QuarnPeer> localPeer,
                                                                     std::optional<QuarnPeer> overlayPeer,
                                                                     std::optional<std::string> signalingSessionID,
                                                                     std::optional<std::uint16_t> requiredLocalPort);

  /// Plans and works through the plan. Fails with the plan's error,
  /// QuarnError::sessionNotFound for an empty plan, or the last group's
  /// error (its last failure, or sessionNotFound when every raced attempt
  /// was cancelled). Cancelling the caller cancels the running attempts.
  [[nodiscard]] boost::asio::awaitable<Session> connect(QuarnSessionHelloRequest hello,
                                                        std::optional<QuarnPeer> localPeer,
                                                        std::optional<QuarnPeer> overlayPeer,
                                                        std::optional<std::string> signalingSessionID,
                                                        std::optional<std::uint16_t> requiredLocalPort);
  /// The connector alone: no plan, no race, no telemetry.
  [[nodiscard]] boost::asio::awaitable<Session> connect(QuarnConnectionTarget target, QuarnSessionHelloRequest hello);

  [[nodiscard]] const QuarnDirectConnectionPolicy& policy() const noexcept { return policy_; }

  /// The targets of one discovered peer (exposed for tests).
  [[nodiscard]] static std::vector<QuarnConnectionTarget> peerTargets(const QuarnPeer& peer,
                                                                      QuarnConnectionTargetSource source,
                                                                      const std::optional<std::string>& hostOverride,
                                                                      const QuarnDirectConnectionPolicy& policy);
  /// The targets of a presence (exposed for tests).
  [[nodiscard]] static std::vector<QuarnConnectionTarget> remoteTargets(const RemotePresence& presence,
                                                                        std::optional<std::uint16_t> requiredLocalPort,
                                                                        const QuarnDirectConnectionPolicy& policy);
  /// Runs of consecutive targets of one source whose racing switch is on form one group.
  [[nodiscard]] static std::vector<std::vector<QuarnConnectionTarget>> makeAttemptGroups(
      const std::vector<QuarnConnectionTarget>& targets, const QuarnDirectConnectionPolicy& policy);

 private:
  QuarnConnectionCoordinator(std::shared_ptr<QuarnNode> node, PresenceLookup signalingClient,
                             QuarnDirectConnectionPolicy policy, Connector connector);

  // On the main executor.
  boost::asio::awaitable<QuarnConnectionPlan> runMakePlan(std::optional<QuarnPeer> localPeer,
                                                          std::optional<QuarnPeer> overlayPeer,
                                                          std::optional<std::string> signalingSessionID,
                                                          std::optional<std::uint16_t> requiredLocalPort);
  boost::asio::awaitable<Session> runConnect(QuarnSessionHelloRequest hello, std::optional<QuarnPeer> localPeer,
                                             std::optional<QuarnPeer> overlayPeer,
                                             std::optional<std::string> signalingSessionID,
                                             std::optional<std::uint16_t> requiredLocalPort);
  boost::asio::awaitable<QuarnResolvedConnection> attemptGroup(const std::vector<QuarnConnectionTarget>& group,
                                                               const QuarnSessionHelloRequest& hello);
  boost::asio::awaitable<QuarnResolvedConnection> raceTargets(const std::vector<QuarnConnectionTarget>& group,
                                                              const QuarnSessionHelloRequest& hello);
  boost::asio::awaitable<QuarnResolvedConnection> tryTargetsInOrder(const std::vector<QuarnConnectionTarget>& group,
                                                                    const QuarnSessionHelloRequest& hello);
  [[nodiscard]] bool racesTargetsOf(QuarnConnectionTargetSource source) const;

  static void recordRaceStarted(QuarnConnectionTargetSource source, std::size_t attemptCount);
  static void recordFailedTarget(const QuarnConnectionTarget& target);
  static void recordCancelledTarget(const QuarnConnectionTarget& target);
  static void recordSourceExhausted(QuarnConnectionTargetSource source);
  static boost::asio::awaitable<void> recordConnected(const QuarnResolvedConnection& connection);
  static void recordRaceSelectionIfNeeded(const std::vector<QuarnConnectionTarget>& group,
                                          const QuarnResolvedConnection& winner);

  const std::shared_ptr<QuarnNode> node_;
  const PresenceLookup signalingClient_;
  const QuarnDirectConnectionPolicy policy_;
  const Connector connector_;
};

}  // namespace quarn
