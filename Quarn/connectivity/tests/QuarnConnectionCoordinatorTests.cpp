#include "Quarn/connectivity/QuarnConnectionCoordinator.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Quarn/foundation/QuarnError.hpp"
#include "Quarn/foundation/QuarnInstrumentation.hpp"
#include "platform/concurrency/Clocks.hpp"
#include "platform/concurrency/Sleep.hpp"
#include "platform/concurrency/Task.hpp"
#include "platform/foundation/Error.hpp"
#include "platform/foundation/Json.hpp"
#include "test-support/TestSupport.hpp"

namespace quarn {
namespace {

namespace fd = platform::foundation;
namespace pc = platform::concurrency;
using boost::asio::awaitable;
using networking::QuarnNetworkEndpoint;
using networking::QuarnNetworkHost;
using testsupport::eventually;
using testsupport::runAwaitable;
using Session = std::shared_ptr<QuarnAuthenticatedSession>;
using Source = QuarnConnectionTargetSource;
using Coordinator = QuarnConnectionCoordinator;
using namespace std::chrono_literals;

QuarnNetworkEndpoint hostPort(const std::string& host, std::uint16_t port) {
  return QuarnNetworkEndpoint::makeHostPort(QuarnNetworkHost(host), port);
}

QuarnNetworkConfiguration testConfiguration() {
  auto configuration = QuarnNetworkConfiguration::defaultConfiguration();
  configuration.enableBonjour = false;
  configuration.enablePeerToPeer = false;
  return configuration;
}

QuarnPeer makePeer(QuarnNetworkEndpoint endpoint, std::vector<QuarnDirectTransportAdvertisement> transports,
                   std::optional<std::string> keyID = std::string("ab12")) {
  const auto deviceID = fd::UUID::random();
  QuarnPeerAdvertisement advertisement(3, deviceID, std::move(keyID), DeviceType::mac, std::nullopt, std::nullopt,
                                       std::nullopt, std::nullopt, std::move(transports));
  return QuarnPeer(deviceID, std::nullopt, "Studio", DeviceType::mac, std::move(endpoint), advertisement);
}

QuarnSessionHelloRequest testHello() {
  const auto deviceID = fd::UUID::random();
  QuarnPeerAdvertisement advertisement(3, deviceID, std::nullopt, DeviceType::mac);
  return QuarnSessionHelloRequest(deviceID, "Client", DeviceType::mac, advertisement,
                                  QuarnSessionHelloRequest::defaultFeatures(), std::nullopt);
}

/// "tcp 10.0.0.2:9 local" for each target, in plan order.
std::vector<std::string> describe(const std::vector<QuarnConnectionTarget>& targets) {
  std::vector<std::string> out;
  for (const auto& target : targets) {
    std::string line = rawValue(target.transportKind()) + " " + target.endpoint().description();
    if (target.requiredLocalPort()) line += " from " + std::to_string(*target.requiredLocalPort());
    out.push_back(line);
  }
  return out;
}

/// Keeps the names of the steps recorded while it is registered.
class StepCollector final : public QuarnInstrumentationSink {
 public:
  StepCollector() = default;
  awaitable<void> record(const QuarnInstrumentationEvent& event) override {
    std::lock_guard guard(lock_);
    steps_.push_back(event.name());
    co_return;
  }
  std::multiset<std::string> steps() {
    std::lock_guard guard(lock_);
    return {steps_.begin(), steps_.end()};
  }

 private:
  std::mutex lock_;
  std::vector<std::string> steps_;
};

/// Registers a collector for one test; delivery is asynchronous, so a
/// test waits for the steps it expects and then for a quiet moment.
class Steps {
 public:
  Steps() : collector_(std::make_shared<StepCollector>()), token_(QuarnInstrumentation::addSink(collector_)) {}
  ~Steps() { QuarnInstrumentation::removeSink(token_); }
  std::multiset<std::string> settle(std::size_t expected) {
    if (expected > 0) (void)eventually([&] { return collector_->steps().size() >= expected; });
    std::this_thread::sleep_for(100ms);
    return collector_->steps();
  }

 private:
  std::shared_ptr<StepCollector> collector_;
  QuarnInstrumentationSinkToken token_;
};

// ---------------------------------------------------------------------------
// Targets and plans

TEST(QuarnConnectionTargetSource, RawValuesAndJsonMatchExactly) {
  for (auto source : allQuarnConnectionTargetSources) {
    SCOPED_TRACE(std::string(rawValue(source)));
    EXPECT_EQ(connectionTargetSourceFromRawValue(rawValue(source)), source);
    EXPECT_EQ(connectionTargetSourceFromJson(toJson(source)), source);
  }
  EXPECT_EQ(toJson(Source::remoteSignaling).dump(), "\"remoteSignaling\"");
  EXPECT_EQ(connectionTargetSourceFromRawValue("remotesignaling"), std::nullopt);
  EXPECT_EQ(connectionTargetSourceFromRawValue("LocalDiscovery"), std::nullopt);
  EXPECT_THROW((void)connectionTargetSourceFromJson(fd::Json("overlay")), fd::JsonDecodingError);
  EXPECT_THROW((void)connectionTargetSourceFromJson(fd::Json(3)), fd::JsonDecodingError);
}

class Planning : public ::testing::Test {
 protected:
  std::shared_ptr<QuarnNode> node = QuarnNode::make(testConfiguration());
  std::shared_ptr<std::atomic<int>> presenceCalls = std::make_shared<std::atomic<int>>(0);

  Coordinator::PresenceLookup lookup(Coordinator::RemotePresence presence) {
    return [presence, calls = presenceCalls](std::string) -> awaitable<Coordinator::RemotePresence> {
      calls->fetch_add(1);
      co_return presence;
    };
  }
  QuarnConnectionPlan plan(const std::shared_ptr<Coordinator>& coordinator, std::optional<QuarnPeer> local,
                           std::optional<QuarnPeer> overlay, std::optional<std::string> sessionID = std::nullopt,
                           std::optional<std::uint16_t> localPort = std::nullopt) {
    return runAwaitable(coordinator->makePlan(local, overlay, sessionID, localPort));
  }
};

TEST_F(Planning, AnEmptyPlanAndNoRequestWithoutAClient) {
  auto coordinator = Coordinator::make(node);
  EXPECT_TRUE(plan(coordinator, std::nullopt, std::nullopt).targets().empty());
  EXPECT_TRUE(plan(coordinator, std::nullopt, std::nullopt, "session-1", 4000).targets().empty());
  // Without a session identifier the client is not asked.
  auto withClient = Coordinator::make(
      node, lookup({.acceptingConnections = true, .peerCandidates = {{}}, .advertisement = std::nullopt}));
  EXPECT_TRUE(plan(withClient, std::nullopt, std::nullopt).targets().empty());
  EXPECT_EQ(presenceCalls->load(), 0);
  // The default policy is the node's, copied once.
  EXPECT_EQ(coordinator->policy(), QuarnDirectConnectionPolicy::defaultPolicy());
}

TEST_F(Planning, PeerTargetsFollowThePolicyOrders) {
  using Kind = QuarnTransportKind;
  using Path = QuarnDirectPathKind;
  auto coordinator = Coordinator::make(node);
  struct Row {
    const char* name;
    std::vector<QuarnDirectTransportAdvertisement> transports;
    std::vector<std::string> expected;
  };
  const std::vector<Row> rows = {
      {"no transports: one tcp target at the base endpoint", {}, {"tcp 10.0.0.2:38447"}},
      {"path first, then transport, no path counts as other",
       {{Kind::tcp, 9001, Path::wifi}, {Kind::udp, 9002, Path::wired}, {Kind::udp, 9003, std::nullopt}},
       {"udp 10.0.0.2:9002", "tcp 10.0.0.2:9001", "udp 10.0.0.2:9003"}},
      {"an unlisted transport after the listed ones of its path rank, then ports ascending",
       {{Kind::quic, 9000, Path::wired}, {Kind::tcp, 9005, Path::wired}, {Kind::tcp, 9004, Path::wired}},
       {"tcp 10.0.0.2:9004", "tcp 10.0.0.2:9005", "quic 10.0.0.2:9000"}},
      {"port 0 dials the peer's own endpoint", {{Kind::udp, 0, std::nullopt}}, {"udp 10.0.0.2:38447"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto peer = makePeer(hostPort("10.0.0.2", 38447), row.transports);
    auto targets = plan(coordinator, peer, std::nullopt).targets();
    EXPECT_EQ(describe(targets), row.expected);
    for (const auto& target : targets) {
      EXPECT_EQ(target.source(), Source::localDiscovery);
      EXPECT_EQ(target.expectedIdentityKeyID(), std::optional<std::string>("ab12"));
      EXPECT_FALSE(target.expectedIdentityPublicKey());
      EXPECT_FALSE(target.requiredLocalPort());
    }
  }
}

TEST_F(Planning, HostOverrideServiceEndpointsAndOpaquePeers) {
  using Kind = QuarnTransportKind;
  auto policy = QuarnDirectConnectionPolicy::defaultPolicy();
  policy.localDiscoveryHostOverride = "override.example";
  auto coordinator = Coordinator::make(node, nullptr, policy);
  const std::vector<QuarnDirectTransportAdvertisement> transports = {{Kind::udp, 9000}, {Kind::tcp, 0}};
  auto local = makePeer(hostPort("10.0.0.2", 1), transports);
  auto overlay = makePeer(hostPort("100.64.0.9", 2), transports, std::nullopt);
  auto targets = plan(coordinator, local, overlay).targets();
  EXPECT_EQ(describe(targets), (std::vector<std::string>{"udp override.example:9000", "tcp 10.0.0.2:1",
                                                         "udp 100.64.0.9:9000", "tcp 100.64.0.9:2"}));
  ASSERT_EQ(targets.size(), 4u);
  EXPECT_EQ(targets[2].source(), Source::overlayDirectory);
  EXPECT_FALSE(targets[2].expectedIdentityKeyID());

  // A service is dialled as it is, without the interface it was seen on.
  auto service = makePeer(QuarnNetworkEndpoint::makeService("Studio", "_quarn._tcp", "local", "eth0"),
                          {{Kind::tcp, 9000}, {Kind::udp, 9001}});
  auto serviceTargets = plan(Coordinator::make(node), std::nullopt, service).targets();
  EXPECT_EQ(describe(serviceTargets),
            (std::vector<std::string>{"udp Studio._quarn._tcp.local", "tcp Studio._quarn._tcp.local"}));
  // An opaque peer has nothing to dial.
  auto opaque = makePeer(QuarnNetworkEndpoint::makeOpaque("unix:/tmp/s"), transports);
  EXPECT_TRUE(plan(coordinator, opaque, std::nullopt).targets().empty());
}

TEST_F(Planning, RemoteTargetsComeFromThePresence) {
  using Kind = QuarnTransportKind;
  QuarnPeerAdvertisement advertisement(3, fd::UUID::random(), std::string("feed"), DeviceType::mac);
  Coordinator::RemotePresence presence{.acceptingConnections = true,
                                       .peerCandidates = {{Kind::quic, "198.51.100.1", 7000},
                                                          {Kind::tcp, "203.0.113.5", 9000},
                                                          {Kind::udp, "203.0.113.5", 9002},
                                                          {Kind::udp, "203.0.113.5", 9001},
                                                          {Kind::udp, "192.0.2.7", 9500},
                                                          {Kind::udp, "192.0.2.8", 0}},
                                       .advertisement = advertisement};
  auto coordinator = Coordinator::make(node, lookup(presence));
  auto local = makePeer(hostPort("10.0.0.2", 0), {{Kind::tcp, 38447}});
  auto targets = plan(coordinator, local, std::nullopt, "session-1", 40000).targets();
  EXPECT_EQ(describe(targets),
            (std::vector<std::string>{"tcp 10.0.0.2:38447", "udp 192.0.2.7:9500 from 40000",
                                      "udp 203.0.113.5:9001 from 40000", "udp 203.0.113.5:9002 from 40000",
                                      "tcp 203.0.113.5:9000", "quic 198.51.100.1:7000 from 40000"}));
  for (std::size_t i = 1; i < targets.size(); ++i) {
    EXPECT_EQ(targets[i].source(), Source::remoteSignaling);
    EXPECT_EQ(targets[i].expectedIdentityKeyID(), std::optional<std::string>("feed"));
  }

  presence.acceptingConnections = false;
  auto closed = Coordinator::make(node, lookup(presence));
  EXPECT_EQ(describe(plan(closed, local, std::nullopt, "session-1").targets()),
            (std::vector<std::string>{"tcp 10.0.0.2:38447"}));

  // A failed presence request fails the plan, local targets or not.
  Coordinator::PresenceLookup failing = [](std::string) -> awaitable<Coordinator::RemotePresence> {
    throw QuarnError::timeout();
    co_return Coordinator::RemotePresence{};
  };
  auto broken = Coordinator::make(node, failing);
  EXPECT_THROW((void)plan(broken, local, std::nullopt, "session-1"), QuarnError);
}

TEST(QuarnConnectionCoordinator, SignalingFallbackOnlyWithoutALocalPeer) {
  auto peer = makePeer(hostPort("10.0.0.2", 1), {});
  EXPECT_EQ(Coordinator::signalingFallbackSessionID("s-1", std::nullopt), std::optional<std::string>("s-1"));
  EXPECT_EQ(Coordinator::signalingFallbackSessionID(std::nullopt, std::nullopt), std::nullopt);
  EXPECT_EQ(Coordinator::signalingFallbackSessionID("s-1", peer), std::nullopt);
}

// ---------------------------------------------------------------------------
// Racing through a scripted connector

/// What a scripted attempt does, by the target's port.
struct Script {
  enum class Step { succeed, fail, hang, succeedDespiteCancel };
  Step step = Step::fail;
  std::chrono::milliseconds after{0};
};

class Racing : public ::testing::Test {
 protected:
  struct Call {
    std::uint16_t port;
    pc::ContinuousInstant at;
  };

  std::shared_ptr<Coordinator> coordinator(
      std::map<std::uint16_t, Script> scripts,
      QuarnDirectConnectionPolicy policy = QuarnDirectConnectionPolicy::defaultPolicy()) {
    auto shared = state;
    Coordinator::Connector connector = [shared, scripts, node = node](QuarnConnectionTarget target,
                                                                      QuarnSessionHelloRequest) -> awaitable<Session> {
      const auto port = target.endpoint().hostPort()->port;
      {
        std::lock_guard guard(shared->lock);
        shared->calls.push_back({port, pc::ContinuousClock::now()});
      }
      const auto script = scripts.at(port);
      if (script.step == Script::Step::hang) {
        try {
          co_await pc::sleepFor(30s);
        } catch (const fd::CancellationError&) {
          shared->cancelledPorts.insert(port);
          throw;
        }
      }
      if (script.step == Script::Step::succeedDespiteCancel) {
        const auto end = pc::ContinuousClock::now() + script.after;
        while (pc::ContinuousClock::now() < end) {
          try {
            co_await pc::sleepFor(5ms);
          } catch (const fd::CancellationError&) {
            std::this_thread::sleep_for(5ms);
          }
        }
      } else {
        co_await pc::sleepFor(script.after);
      }
      if (script.step == Script::Step::fail)
        throw QuarnError::connectionFailed(std::make_exception_ptr(QuarnError::timeout()));
      auto session = node->makeAuthenticatedSession(
          node->makeNetworkConnection(hostPort("127.0.0.1", 9), QuarnTransportKind::tcp), QuarnSessionRole::initiator);
      {
        std::lock_guard guard(shared->lock);
        shared->sessions[port] = session;
      }
      co_return session;
    };
    return Coordinator::make(node, nullptr, policy, connector);
  }

  struct Outcome {
    Session session;
    std::string error;
    std::chrono::milliseconds took{0};
  };
  Outcome connect(const std::shared_ptr<Coordinator>& c, std::optional<QuarnPeer> local,
                  std::optional<QuarnPeer> overlay) {
    auto body = [c, local, overlay]() -> awaitable<Outcome> {
      Outcome outcome;
      const auto start = pc::ContinuousClock::now();
      // g++ 12: a coroutine passes named values only.
      const auto hello = testHello();
      const std::optional<std::string> sessionID;
      const std::optional<std::uint16_t> localPort;
      try {
        outcome.session = co_await c->connect(hello, local, overlay, sessionID, localPort);
      } catch (...) {
        outcome.error = fd::describe(std::current_exception());
      }
      outcome.took = std::chrono::duration_cast<std::chrono::milliseconds>(pc::ContinuousClock::now() - start);
      co_return outcome;
    };
    return runAwaitable(body());
  }
  static QuarnPeer peerOn(const std::vector<std::uint16_t>& ports) {
    std::vector<QuarnDirectTransportAdvertisement> transports;
    for (auto port : ports) transports.emplace_back(QuarnTransportKind::udp, port);
    return makePeer(hostPort("127.0.0.1", 0), transports);
  }
  std::chrono::milliseconds startOffset(std::uint16_t port) {
    std::lock_guard guard(state->lock);
    auto first = state->calls.front().at;
    for (const auto& call : state->calls)
      if (call.port == port) return std::chrono::duration_cast<std::chrono::milliseconds>(call.at - first);
    return std::chrono::milliseconds(-1);
  }

  struct Shared {
    std::mutex lock;
    std::vector<Call> calls;
    std::map<std::uint16_t, Session> sessions;
    std::set<std::uint16_t> cancelledPorts;
  };
  std::shared_ptr<Shared> state = std::make_shared<Shared>();
  std::shared_ptr<QuarnNode> node = QuarnNode::make(testConfiguration());
};

TEST_F(Racing, TheFirstSessionWinsAndTheOthersAreCancelled) {
  Steps steps;
  auto c = coordinator({{1, {Script::Step::hang}}, {2, {Script::Step::succeed}}, {3, {Script::Step::hang}}});
  auto outcome = connect(c, peerOn({1, 2, 3}), std::nullopt);
  ASSERT_TRUE(outcome.session) << outcome.error;
  EXPECT_EQ(outcome.session, state->sessions.at(2));
  // The first was running; the third was still waiting for its start (or,
  // on a slow machine, just running): both end cancelled.
  EXPECT_TRUE(state->cancelledPorts.contains(1));
  EXPECT_GE(startOffset(2), 75ms);
  EXPECT_EQ(steps.settle(5), (std::multiset<std::string>{"quarn.connection.race.localDiscovery.started.3",
                                                         "quarn.connection.race.cancelled.localDiscovery.udp",
                                                         "quarn.connection.race.cancelled.localDiscovery.udp",
                                                         "quarn.connection.connected.localDiscovery.udp.unknown",
                                                         "quarn.connection.race.localDiscovery.selected.udp"}));
}

TEST_F(Racing, ALateSessionIsCancelledAndLeavesNoStep) {
  Steps steps;
  auto c = coordinator({{1, {Script::Step::succeedDespiteCancel, 300ms}}, {2, {Script::Step::succeed}}});
  auto outcome = connect(c, peerOn({1, 2}), std::nullopt);
  ASSERT_TRUE(outcome.session) << outcome.error;
  EXPECT_EQ(outcome.session, state->sessions.at(2));
  // The race returns only once the late attempt has ended, its session cancelled.
  EXPECT_GE(outcome.took, 280ms);
  auto late = state->sessions.at(1);
  EXPECT_EQ(runAwaitable(late->state()).kind(), QuarnAuthenticatedSessionState::Kind::cancelled);
  EXPECT_NE(runAwaitable(outcome.session->state()).kind(), QuarnAuthenticatedSessionState::Kind::cancelled);
  EXPECT_EQ(steps.settle(3), (std::multiset<std::string>{"quarn.connection.race.localDiscovery.started.2",
                                                         "quarn.connection.connected.localDiscovery.udp.unknown",
                                                         "quarn.connection.race.localDiscovery.selected.udp"}));
}

TEST_F(Racing, ARaceWhereAllFailEndsWithTheLastFailureInTime) {
  Steps steps;
  // Port 1 starts first but fails last.
  auto c = coordinator({{1, {Script::Step::fail, 400ms}}, {2, {Script::Step::fail}}});
  auto outcome = connect(c, peerOn({1, 2}), std::nullopt);
  EXPECT_FALSE(outcome.session);
  EXPECT_EQ(outcome.error, fd::describe(std::make_exception_ptr(
                               QuarnError::connectionFailed(std::make_exception_ptr(QuarnError::timeout())))));
  EXPECT_EQ(steps.settle(4),
            (std::multiset<std::string>{
                "quarn.connection.race.localDiscovery.started.2", "quarn.connection.failed.localDiscovery.udp",
                "quarn.connection.failed.localDiscovery.udp", "quarn.connection.exhausted.localDiscovery"}));
}

TEST_F(Racing, SingleTargetsAndSourcesThatDoNotRaceAreTriedInOrder) {
  Steps steps;
  auto policy = QuarnDirectConnectionPolicy::defaultPolicy();
  policy.racesRemoteCandidates = false;
  auto c = coordinator(
      {{1, {Script::Step::fail}}, {2, {Script::Step::fail}}, {3, {Script::Step::fail}}, {4, {Script::Step::succeed}}},
      policy);
  // One local target (never raced), then three overlay targets one by one.
  auto outcome = connect(c, peerOn({1}), peerOn({2, 3, 4}));
  ASSERT_TRUE(outcome.session) << outcome.error;
  EXPECT_EQ(outcome.session, state->sessions.at(4));
  EXPECT_EQ(state->calls.size(), 4u);
  EXPECT_EQ(steps.settle(7),
            (std::multiset<std::string>{
                "quarn.connection.failed.localDiscovery.udp", "quarn.connection.exhausted.localDiscovery",
                "quarn.connection.failed.overlayDirectory.udp", "quarn.connection.exhausted.overlayDirectory",
                "quarn.connection.failed.overlayDirectory.udp", "quarn.connection.exhausted.overlayDirectory",
                "quarn.connection.connected.overlayDirectory.udp.unknown"}));
}

TEST_F(Racing, OverlayAttemptsStartAtTheirStaggerAndAnEmptyPlanFails) {
  auto c = coordinator({{1, {Script::Step::fail}}, {2, {Script::Step::fail}}, {3, {Script::Step::succeed}}});
  auto outcome = connect(c, std::nullopt, peerOn({1, 2, 3}));
  ASSERT_TRUE(outcome.session) << outcome.error;
  EXPECT_GE(startOffset(2), 150ms);
  EXPECT_GE(startOffset(3), 300ms);
  EXPECT_LT(startOffset(3), 1000ms);

  auto empty = connect(c, std::nullopt, std::nullopt);
  EXPECT_EQ(empty.error, fd::describe(std::make_exception_ptr(QuarnError::sessionNotFound())));
}

TEST_F(Racing, TheSingleTargetConnectRecordsNothing) {
  Steps steps;
  auto c = coordinator({{1, {Script::Step::fail}}});
  QuarnConnectionTarget target(Source::remoteSignaling, QuarnTransportKind::udp, hostPort("127.0.0.1", 1), std::nullopt,
                               std::nullopt, std::nullopt);
  EXPECT_THROW((void)runAwaitable(c->connect(target, testHello())), QuarnError);
  EXPECT_TRUE(steps.settle(0).empty());
}

TEST_F(Racing, TheCallersCancellationReachesRunningConnectors) {
  Steps steps;
  auto c = coordinator({{1, {Script::Step::hang}}, {2, {Script::Step::hang}}, {3, {Script::Step::hang}}});
  auto peer = peerOn({1, 2, 3});
  auto body = [c, peer]() -> awaitable<std::string> {
    const auto hello = testHello();
    const std::optional<QuarnPeer> local = peer;
    const std::optional<QuarnPeer> overlay;
    const std::optional<std::string> sessionID;
    const std::optional<std::uint16_t> localPort;
    try {
      (void)co_await c->connect(hello, local, overlay, sessionID, localPort);
    } catch (...) {
      co_return fd::describe(std::current_exception());
    }
    co_return "connected";
  };
  auto task = pc::Task<std::string>::spawn(std::move(body));
  ASSERT_TRUE(eventually(
      [&] {
        std::lock_guard guard(state->lock);
        return state->calls.size();
      },
      2));
  task.cancel();
  EXPECT_EQ(runAwaitable(task.value(), 5s), fd::describe(std::make_exception_ptr(QuarnError::sessionNotFound())));
  EXPECT_TRUE(state->cancelledPorts.contains(1) && state->cancelledPorts.contains(2));
  EXPECT_EQ(steps.settle(5),
            (std::multiset<std::string>{
                "quarn.connection.race.localDiscovery.started.3", "quarn.connection.race.cancelled.localDiscovery.udp",
                "quarn.connection.race.cancelled.localDiscovery.udp",
                "quarn.connection.race.cancelled.localDiscovery.udp", "quarn.connection.exhausted.localDiscovery"}));
}

// ---------------------------------------------------------------------------
// Racing real targets through the node

/// A bound UDP socket on 127.0.0.1 that never answers.
class SilentUdpSocket {
 public:
  SilentUdpSocket() : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    (void)::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
  }
  ~SilentUdpSocket() { ::close(fd_); }
  SilentUdpSocket(const SilentUdpSocket&) = delete;
  SilentUdpSocket& operator=(const SilentUdpSocket&) = delete;
  std::uint16_t port = 0;

 private:
  int fd_;
};

/// A TCP port on 127.0.0.1 where nothing listens (bound once, then let go).
std::uint16_t refusedTcpPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  (void)::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  socklen_t length = sizeof(address);
  (void)::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

/// Trusts every key (the far side proves the key the target expects).
class TrustingProvider final : public QuarnTrustProvider {
 public:
  awaitable<QuarnTrustDecision> evaluateTrust(QuarnPeerIdentity) override { co_return QuarnTrustDecision::trusted(); }
  awaitable<void> grantTrust(QuarnPeerIdentity) override { co_return; }
  awaitable<void> revokeTrust(fd::UUID) override { co_return; }
};

class RealRacing : public ::testing::Test {
 protected:
  void SetUp() override {
    host = QuarnNode::make(testConfiguration(), hostIdentity, trust);
    client = QuarnNode::make(testConfiguration(), QuarnIdentityManager::inMemory(), trust);
    auto deviceID = fd::UUID::random();
    QuarnPeerAdvertisement advertisement(3, deviceID, hostIdentity->currentIdentity().keyID, DeviceType::mac);
    auto hello = QuarnSessionHelloRequest(deviceID, "Host", DeviceType::mac, advertisement,
                                          QuarnSessionHelloRequest::defaultFeatures(), std::nullopt);
    QuarnNode::HelloProvider provider = [hello]() -> awaitable<QuarnSessionHelloRequest> { co_return hello; };
    QuarnNode::SessionHandler keep = [this](Session session) {
      std::lock_guard guard(lock);
      incoming.push_back(session);
    };
    ports = runAwaitable(
        host->startAuthenticatedAdvertising("Host", QuarnSessionEncryptionPolicy::required, provider, keep));
  }
  void TearDown() override { runAwaitable(host->stopAdvertising()); }

  std::shared_ptr<QuarnIdentityManager> hostIdentity = QuarnIdentityManager::inMemory();
  std::shared_ptr<TrustingProvider> trust = std::make_shared<TrustingProvider>();
  std::shared_ptr<QuarnNode> host;
  std::shared_ptr<QuarnNode> client;
  QuarnNode::PortMap ports;
  std::mutex lock;
  std::vector<Session> incoming;
};

TEST_F(RealRacing, ARealListenerWinsOverRefusedAndSilentTargets) {
  using Kind = QuarnTransportKind;
  Steps steps;
  SilentUdpSocket silent;
  const auto refused = refusedTcpPort();
  // Ranked by path: the silent udp target starts first, the refused tcp one
  // and the real listener 150 and 300 ms later.
  using Path = QuarnDirectPathKind;
  auto overlay = makePeer(hostPort("127.0.0.1", 0),
                          {{Kind::tcp, ports.at(Kind::tcp), Path::other},
                           {Kind::tcp, refused, Path::wifi},
                           {Kind::udp, silent.port, Path::wired}},
                          hostIdentity->currentIdentity().keyID);
  auto coordinator = Coordinator::make(client);
  const auto start = pc::ContinuousClock::now();
  auto session = runAwaitable(coordinator->connect(testHello(), std::nullopt, overlay, std::nullopt, std::nullopt));
  const auto took = pc::ContinuousClock::now() - start;
  ASSERT_TRUE(session);
  EXPECT_EQ(session->transportKind(), Kind::tcp);
  EXPECT_TRUE(runAwaitable(session->context()));
  // The silent attempt was cancelled, not left to its handshake timeout.
  EXPECT_LT(took, 3s);
  auto recorded = steps.settle(5);
  std::vector<std::string> connected;
  for (const auto& step : recorded)
    if (step.starts_with("quarn.connection.connected.")) connected.push_back(step);
  EXPECT_EQ(recorded.count("quarn.connection.race.overlayDirectory.started.3"), 1u);
  // A refused connect waits for a path to come up, as the platform's
  // connections do, until the race cancels it.
  EXPECT_EQ(recorded.count("quarn.connection.failed.overlayDirectory.tcp") +
                recorded.count("quarn.connection.race.cancelled.overlayDirectory.tcp"),
            1u);
  EXPECT_EQ(recorded.count("quarn.connection.race.cancelled.overlayDirectory.udp"), 1u);
  ASSERT_EQ(connected.size(), 1u);
  EXPECT_TRUE(connected[0].starts_with("quarn.connection.connected.overlayDirectory.tcp.")) << connected[0];
  EXPECT_EQ(recorded.count("quarn.connection.race.overlayDirectory.selected.tcp"), 1u);
  runAwaitable(session->cancel());
}

TEST_F(RealRacing, TheNodesConnectEndsTheSessionOfACancelledCaller) {
  SilentUdpSocket silent;
  auto coordinator = Coordinator::make(client);
  QuarnConnectionTarget target(Source::remoteSignaling, QuarnTransportKind::udp, hostPort("127.0.0.1", silent.port),
                               std::nullopt, std::nullopt, std::nullopt);
  struct Row {
    const char* name;
    bool cancelFirst;
  };
  for (const auto& row : {Row{"cancelled before the connect", true}, Row{"cancelled during the handshake", false}}) {
    SCOPED_TRACE(row.name);
    const bool cancelFirst = row.cancelFirst;
    auto body = [coordinator, target, cancelFirst]() -> awaitable<std::string> {
      if (cancelFirst) {
        try {
          co_await pc::sleepFor(10s);
        } catch (const fd::CancellationError&) {
        }
      }
      const auto hello = testHello();
      try {
        (void)co_await coordinator->connect(target, hello);
      } catch (...) {
        co_return fd::describe(std::current_exception());
      }
      co_return "connected";
    };
    auto task = pc::Task<std::string>::spawn(std::move(body));
    std::this_thread::sleep_for(200ms);
    const auto cancelledAt = pc::ContinuousClock::now();
    task.cancel();
    EXPECT_EQ(runAwaitable(task.value(), 5s), fd::describe(std::make_exception_ptr(fd::CancellationError())));
    EXPECT_LT(pc::ContinuousClock::now() - cancelledAt, 2s);
  }
}

}  // namespace
}  // namespace quarn
