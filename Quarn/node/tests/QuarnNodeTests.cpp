#include "Quarn/node/QuarnNode.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/post.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "Quarn/foundation/QuarnDiagnostics.hpp"
#include "Quarn/foundation/QuarnDiagnosticsSink.hpp"
#include "Quarn/foundation/QuarnError.hpp"
#include "Quarn/node/testing/QuarnNodeTestPeers.hpp"
#include "Quarn/node/tests/DiscoveryTestSupport.hpp"
#include "Quarn/peers/QuarnConnectionFailure.hpp"
#include "Quarn/peers/QuarnTransportKindConversion.hpp"
#include "Quarn/transport/QuarnEndpointResolver.hpp"
#include "Quarn/transport/QuarnNetworkFrameworkBackend.hpp"
#include "platform/concurrency/Sleep.hpp"
#include "platform/concurrency/Task.hpp"
#include "platform/foundation/DefaultsSuite.hpp"
#include "platform/foundation/Error.hpp"
#include "platform/foundation/PosixErrorCode.hpp"
#include "platform/network/TcpConnection.hpp"
#include "platform/network/UdpConnection.hpp"
#include "quarn-event-loop-backend/QuarnEventLoopNetworkBackend.hpp"
#include "quarn-networking/QuarnDNSServiceBackend.hpp"
#include "quarn-networking/QuarnNetworkError.hpp"
#include "test-support/RawLoopbackClient.hpp"
#include "test-support/TestSupport.hpp"

namespace quarn {
namespace {

namespace fd = platform::foundation;
namespace pc = platform::concurrency;
using boost::asio::awaitable;
using testsupport::eventually;
using testsupport::runAwaitable;
using Session = std::shared_ptr<QuarnAuthenticatedSession>;

// The "transport" lines are informational: enabled for this process before
// the logger first reads its setting.
const bool transportLinesEnabled = [] { return ::setenv("QRAN_LOG", "transport,discovery", 0) == 0; }();

/// Keeps the text of every log line.
class LineCollector final : public QuarnDiagnosticsSink {
 public:
  awaitable<void> recordLog(const QuarnDiagnosticsLogEvent& event) override {
    std::lock_guard guard(lock_);
    lines_.push_back(event.message);
    co_return;
  }
  bool contains(const std::string& text) { return count(text) > 0; }
  int count(const std::string& text) {
    std::lock_guard guard(lock_);
    int found = 0;
    for (const auto& line : lines_)
      if (line.find(text) != std::string::npos) ++found;
    return found;
  }
  /// Every line so far, one a line: what a failure shows of the node's log.
  std::string all() {
    std::lock_guard guard(lock_);
    std::string text;
    for (const auto& line : lines_) text += line + "\n";
    return text;
  }

 private:
  std::mutex lock_;
  std::vector<std::string> lines_;
};

using quarn::testing::echoFirstStream;
using quarn::testing::KeyTrustProvider;
using quarn::testing::roundTrip;

struct Device {
  std::string name;
  std::shared_ptr<QuarnIdentityManager> identity = QuarnIdentityManager::inMemory();
  std::shared_ptr<KeyTrustProvider> trust;
  std::shared_ptr<QuarnNode> node;
  fd::UUID deviceID = fd::UUID::random();
  std::mutex lock;
  std::vector<Session> incoming;

  std::string keyID() { return identity->currentIdentity().keyID; }

  QuarnSessionHelloRequest hello() {
    QuarnPeerAdvertisement advertisement(3, deviceID, keyID(), DeviceType::mac);
    return QuarnSessionHelloRequest(deviceID, name, DeviceType::mac, advertisement,
                                    QuarnSessionHelloRequest::defaultFeatures(), std::nullopt);
  }

  QuarnNode::HelloProvider helloProvider() {
    auto request = hello();
    return [request]() -> awaitable<QuarnSessionHelloRequest> { co_return request; };
  }

  QuarnNode::SessionHandler collector(bool echo = true) {
    return [this, echo](Session session) {
      {
        std::lock_guard guard(lock);
        incoming.push_back(session);
      }
      if (echo) pc::spawnDetached(pc::poolExecutor(), [session]() { return echoFirstStream(session); });
    };
  }

  std::size_t incomingCount() {
    std::lock_guard guard(lock);
    return incoming.size();
  }
};

QuarnNetworkConfiguration testConfiguration() {
  auto configuration = QuarnNetworkConfiguration::defaultConfiguration();
  configuration.enableBonjour = false;
  configuration.enablePeerToPeer = false;
  return configuration;
}

networking::QuarnNetworkEndpoint loopback(std::uint16_t port) {
  return networking::QuarnNetworkEndpoint::makeHostPort(networking::QuarnNetworkHost("127.0.0.1"), port);
}

/// The outcome of a connect: its session or its error's description.
struct Outcome {
  Session session;
  std::string error;
};

Outcome connect(Device& from, std::uint16_t port, QuarnTransportKind kind, QuarnNode::ConnectOptions options) {
  auto node = from.node;
  auto hello = from.hello();
  auto endpoint = loopback(port);
  auto body = [node, endpoint, kind, hello, options]() -> awaitable<Outcome> {
    // g++ 12: a coroutine passes named values only.
    Outcome outcome;
    const auto policy = QuarnSessionEncryptionPolicy::required;
    try {
      outcome.session = co_await node->connect(endpoint, kind, hello, policy, options);
    } catch (...) {
      outcome.error = fd::describe(std::current_exception());
    }
    co_return outcome;
  };
  return runAwaitable(body());
}

/// The outcome of a direct dial of a host and port, the peer's key pinned.
Outcome dialDirect(const std::shared_ptr<QuarnNode>& node, QuarnNativeHostPort endpoint, QuarnTransportKind kind,
                   QuarnSessionHelloRequest hello, QuarnNode::DirectDialOptions dial, std::string key) {
  auto body = [node, endpoint, kind, hello, dial, key]() -> awaitable<Outcome> {
    Outcome outcome;
    const auto policy = QuarnSessionEncryptionPolicy::required;
    const QuarnNode::ConnectOptions options{.expectedPeerIdentityKeyID = key};
    try {
      outcome.session = co_await node->connect(endpoint, kind, hello, policy, dial, options);
    } catch (...) {
      outcome.error = fd::describe(std::current_exception());
    }
    co_return outcome;
  };
  return runAwaitable(body());
}

/// A UDP socket on 127.0.0.1 that sends one datagram that is no hello and then stays silent.
class SilentUdpPeer {
 public:
  explicit SilentUdpPeer(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const char byte = 0x7f;
    (void)::sendto(fd_, &byte, 1, 0, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  }
  ~SilentUdpPeer() { ::close(fd_); }
  SilentUdpPeer(const SilentUdpPeer&) = delete;
  SilentUdpPeer& operator=(const SilentUdpPeer&) = delete;

 private:
  int fd_;
};

/// A hello provider that answers only once released (or never).
struct HeldHelloProvider {
  QuarnSessionHelloRequest request;
  std::shared_ptr<std::atomic<bool>> released = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);

  QuarnNode::HelloProvider provider() const {
    return [request = request, released = released, calls = calls]() -> awaitable<QuarnSessionHelloRequest> {
      calls->fetch_add(1);
      while (!released->load()) co_await pc::sleepFor(std::chrono::milliseconds(5));
      co_return request;
    };
  }
};

/// Starts a run in a task of its own; its outcome is the error's description, empty on success.
pc::Task<std::string> startRun(const std::shared_ptr<QuarnNode>& node, QuarnNode::HelloProvider provider) {
  auto body = [node, provider]() -> awaitable<std::string> {
    const std::string name = "Alpha";
    const auto policy = QuarnSessionEncryptionPolicy::required;
    const QuarnNode::SessionHandler none;
    try {
      (void)co_await node->startAuthenticatedAdvertising(name, policy, provider, none);
    } catch (...) {
      co_return fd::describe(std::current_exception());
    }
    co_return "";
  };
  return pc::Task<std::string>::spawn(std::move(body));
}

std::string outcomeOf(const pc::Task<std::string>& task) {
  auto wait = [task]() -> awaitable<std::string> { co_return co_await task.value(); };
  return runAwaitable(wait());
}

class TwoNodes : public ::testing::Test {
 protected:
  void SetUp() override {
    a.name = "Alpha";
    b.name = "Beta";
    // Each trusts only the other's key.
    a.trust = std::make_shared<KeyTrustProvider>(std::set<std::string>{b.keyID()});
    b.trust = std::make_shared<KeyTrustProvider>(std::set<std::string>{a.keyID()});
    a.node = QuarnNode::make(configuration, a.identity, a.trust);
    b.node = QuarnNode::make(configuration, b.identity, b.trust);
  }
  void TearDown() override {
    if (a.node) runAwaitable(a.node->stopAdvertising());
    if (b.node) runAwaitable(b.node->stopAdvertising());
  }

  QuarnNode::PortMap advertise(Device& device, bool echo = true) {
    return runAwaitable(device.node->startAuthenticatedAdvertising(device.name, QuarnSessionEncryptionPolicy::required,
                                                                   device.helloProvider(), device.collector(echo)));
  }

  QuarnNetworkConfiguration configuration = testConfiguration();
  Device a;
  Device b;
};

TEST_F(TwoNodes, OpenEncryptedSessionsToEachOtherOverTcpAndUdp) {
  const auto portsA = advertise(a);
  const auto portsB = advertise(b);
  ASSERT_EQ(portsA.size(), 2u);
  ASSERT_TRUE(portsA.contains(QuarnTransportKind::tcp) && portsA.contains(QuarnTransportKind::udp));
  EXPECT_NE(portsA.at(QuarnTransportKind::tcp), 0);
  EXPECT_NE(portsA.at(QuarnTransportKind::udp), 0);

  // The published advertisement lists the bound ports.
  auto published = runAwaitable(a.node->publishedAdvertisement());
  ASSERT_TRUE(published);
  ASSERT_EQ(published->directTransports().size(), 2u);
  EXPECT_EQ(published->directTransports()[0].transportKind, QuarnTransportKind::tcp);
  EXPECT_EQ(published->directTransports()[0].port, portsA.at(QuarnTransportKind::tcp));
  EXPECT_EQ(published->directTransports()[1].transportKind, QuarnTransportKind::udp);
  EXPECT_EQ(runAwaitable(a.node->advertisingDiagnostics()).state, QuarnAdvertisingState::advertising);

  struct Dial {
    Device* from;
    Device* to;
    QuarnTransportKind kind;
    std::uint16_t port;
  };
  const std::vector<Dial> dials = {{&b, &a, QuarnTransportKind::tcp, portsA.at(QuarnTransportKind::tcp)},
                                   {&b, &a, QuarnTransportKind::udp, portsA.at(QuarnTransportKind::udp)},
                                   {&a, &b, QuarnTransportKind::tcp, portsB.at(QuarnTransportKind::tcp)},
                                   {&a, &b, QuarnTransportKind::udp, portsB.at(QuarnTransportKind::udp)}};
  std::vector<Session> outgoing;
  for (const auto& dial : dials) {
    SCOPED_TRACE(dial.from->name + " to " + dial.to->name + " over " + rawValue(dial.kind));
    auto result = connect(*dial.from, dial.port, dial.kind, {.expectedPeerIdentityKeyID = dial.to->keyID()});
    ASSERT_TRUE(result.session) << result.error;
    auto context = runAwaitable(result.session->context());
    ASSERT_TRUE(context);
    EXPECT_TRUE(context->sessionEncrypted);
    EXPECT_EQ(context->peerIdentity.identityKeyID, std::optional<std::string>(dial.to->keyID()));
    EXPECT_EQ(result.session->transportKind(), dial.kind);
    EXPECT_EQ(runAwaitable(roundTrip(result.session, "ping " + rawValue(dial.kind))), "ping " + rawValue(dial.kind));
    outgoing.push_back(result.session);
  }
  ASSERT_TRUE(eventually([&] { return std::pair(a.incomingCount(), b.incomingCount()); },
                         std::pair<std::size_t, std::size_t>(2, 2)));
  for (auto* device : {&a, &b}) {
    std::set<QuarnTransportKind> kinds;
    for (const auto& session : device->incoming) {
      kinds.insert(session->transportKind());
      auto context = runAwaitable(session->context());
      ASSERT_TRUE(context);
      EXPECT_TRUE(context->sessionEncrypted);
      const auto& other = device == &a ? b : a;
      EXPECT_EQ(context->peerIdentity.identityKeyID, std::optional<std::string>(const_cast<Device&>(other).keyID()));
      // Incoming sessions hang under the node budget.
      EXPECT_EQ(session->incomingRetainedCapacityBudget()->parent(), device->node->incomingRetainedCapacityBudget());
    }
    EXPECT_EQ(kinds, (std::set<QuarnTransportKind>{QuarnTransportKind::tcp, QuarnTransportKind::udp}));
    EXPECT_EQ(device->node->activeAuthenticatedSessionCountForTesting(), 2);
    EXPECT_EQ(device->node->pendingAuthenticatedConnectionCountForTesting(), 0);
  }
  // Outgoing sessions are not charged to the node budget.
  for (const auto& session : outgoing) EXPECT_EQ(session->incomingRetainedCapacityBudget()->parent(), nullptr);

  // Ending the sessions gives the active-session slots back.
  for (const auto& session : outgoing) runAwaitable(session->cancel());
  EXPECT_TRUE(eventually(
      [&] {
        return std::pair(a.node->activeAuthenticatedSessionCountForTesting(),
                         b.node->activeAuthenticatedSessionCountForTesting());
      },
      std::pair<std::int64_t, std::int64_t>(0, 0)));
}

TEST_F(TwoNodes, AnOutgoingSessionPinsTheKeyItWasGivenAndStrangersAreRefused) {
  const auto ports = advertise(a);
  // A record on the network may name any key: a key other than the one
  // the caller trusts for the device fails the handshake.
  auto forged = QuarnIdentityManager::inMemory()->currentIdentity().keyID;
  for (auto kind : {QuarnTransportKind::tcp, QuarnTransportKind::udp}) {
    SCOPED_TRACE(rawValue(kind));
    auto result = connect(b, ports.at(kind), kind, {.expectedPeerIdentityKeyID = forged});
    EXPECT_FALSE(result.session);
    EXPECT_EQ(result.error, "Authentication failed");
    auto wrongBytes = QuarnIdentityManager::inMemory()->currentIdentity().publicKey;
    result = connect(b, ports.at(kind), kind, {.expectedPeerIdentityPublicKey = wrongBytes});
    EXPECT_EQ(result.error, "Authentication failed");
    // The public key the caller holds for the device opens the session.
    result =
        connect(b, ports.at(kind), kind, {.expectedPeerIdentityPublicKey = a.identity->currentIdentity().publicKey});
    EXPECT_TRUE(result.session) << result.error;
    // Cancelled only once the node delivered its side.
    const std::size_t delivered = kind == QuarnTransportKind::tcp ? 1 : 2;
    EXPECT_TRUE(eventually([&] { return a.incomingCount(); }, delivered));
    if (result.session) runAwaitable(result.session->cancel());
  }
  // A device whose key the node does not trust is refused.
  Device stranger;
  stranger.name = "Stranger";
  stranger.node = QuarnNode::make(configuration, stranger.identity, nullptr);
  auto refused = connect(stranger, ports.at(QuarnTransportKind::tcp), QuarnTransportKind::tcp, {});
  EXPECT_EQ(refused.error, "Authentication failed");
  EXPECT_TRUE(eventually([&] { return a.node->pendingAuthenticatedConnectionCountForTesting(); }, 0));
  EXPECT_TRUE(eventually([&] { return a.node->activeAuthenticatedSessionCountForTesting(); }, 0));
  EXPECT_EQ(a.incomingCount(), 2u);
}

TEST_F(TwoNodes, APeerFromAForgedRecordIsDialledWithTheKeyTheTrustStoreKeepsForItsDevice) {
  // The forger's key is one that a's trust provider would accept: only the
  // pin keeps a from taking the forger for b.
  Device c;
  c.name = "Forger";
  c.trust = std::make_shared<KeyTrustProvider>(std::set<std::string>{a.keyID()});
  c.node = QuarnNode::make(configuration, c.identity, c.trust);
  a.trust = std::make_shared<KeyTrustProvider>(std::set<std::string>{b.keyID(), c.keyID()});
  a.node->setTrustProvider(a.trust);
  const auto portsB = advertise(b);
  const auto portsC = advertise(c);

  const auto root = std::filesystem::temp_directory_path() / ("node-pin-" + fd::UUID::random().lowercasedString());
  fd::DefaultsSuite::setRootDirectory(root);
  QuarnTrustStore store(QuarnTrustStore::defaultStorageKey, std::string("group.node-pin"));
  store.addTrustedDevice(QuarnTrustedDevice{b.deviceID, b.keyID(), b.identity->currentIdentity().publicKey, "Beta",
                                            DeviceType::mac, fd::Date::now()});

  // The peers a discovery makes of two records that name b's device: b's
  // own, and the forger's with its key and its ports.
  auto txt = [](const fd::UUID& deviceID, const std::string& keyID, const QuarnNode::PortMap& ports) {
    return QuarnNode::advertisement(QuarnPeerAdvertisement(3, deviceID, keyID, DeviceType::mac), ports).toTXTRecord();
  };
  auto discovery = discoverytest::onMainExecutor([&] { return a.node->makeDiscovery(a.deviceID); });
  auto peerOf = [&](const std::string& instance, const QuarnTXTMap& record) {
    auto body = [&]() -> awaitable<QuarnPeer> {
      auto endpoint = networking::QuarnNetworkEndpoint::makeService(instance, "_quarn-default._tcp", "local", "lo");
      discovery->upsertBonjourPeerForTesting(instance, endpoint, record, {networking::QuarnNetworkHost("127.0.0.1")});
      auto peer = discovery->discoveredPeers().at(0);
      discovery->removePeerForTesting(endpoint);
      co_return peer;
    };
    return runAwaitable(pc::runOn(pc::mainExecutor(), body));
  };
  auto dial = [&](QuarnPeer peer, QuarnTransportKind kind, const QuarnTrustStore& trustStore) {
    auto node = a.node;
    auto hello = a.hello();
    auto body = [&, node, peer, kind, hello]() -> awaitable<Outcome> {
      Outcome outcome;
      try {
        outcome.session = co_await node->connect(peer, kind, hello, QuarnSessionEncryptionPolicy::required, trustStore);
      } catch (...) {
        outcome.error = fd::describe(std::current_exception());
      }
      co_return outcome;
    };
    return runAwaitable(body());
  };

  const auto forged = peerOf("Beta", txt(b.deviceID, c.keyID(), portsC));
  ASSERT_EQ(forged.deviceID(), b.deviceID);
  const auto genuine = peerOf("Beta", txt(b.deviceID, b.keyID(), portsB));
  for (auto kind : {QuarnTransportKind::tcp, QuarnTransportKind::udp}) {
    SCOPED_TRACE(rawValue(kind));
    auto refused = dial(forged, kind, store);
    EXPECT_FALSE(refused.session);
    EXPECT_EQ(refused.error, "Authentication failed");
    auto accepted = dial(genuine, kind, store);
    ASSERT_TRUE(accepted.session) << accepted.error;
    auto context = runAwaitable(accepted.session->context());
    ASSERT_TRUE(context);
    EXPECT_EQ(context->peerIdentity.identityKeyID, std::optional<std::string>(b.keyID()));
    runAwaitable(accepted.session->cancel());
  }
  // A device the store does not know is not dialled at all.
  QuarnTrustStore empty(QuarnTrustStore::defaultStorageKey, std::string("group.node-pin-empty"));
  const auto unknown = dial(genuine, QuarnTransportKind::tcp, empty);
  EXPECT_FALSE(unknown.session);
  EXPECT_EQ(unknown.error, "Authentication failed");
  EXPECT_EQ(c.incomingCount(), 0u);
  runAwaitable(c.node->stopAdvertising());
  fd::DefaultsSuite::setRootDirectory(std::nullopt);
  std::filesystem::remove_all(root);
}

TEST_F(TwoNodes, SilentPeersHoldNeitherTheUdpListenerNorTheTcpEndpoint) {
  const auto ports = advertise(a);
  // Silent peers on both endpoints; each holds its handshake until the
  // 10 s deadline.
  SilentUdpPeer silentUdp(ports.at(QuarnTransportKind::udp));
  testsupport::RawLoopbackClient silentTcp(ports.at(QuarnTransportKind::tcp));
  ASSERT_TRUE(silentTcp.connected());
  ASSERT_TRUE(eventually([&] { return a.node->pendingAuthenticatedConnectionCountForTesting(); }, 2));
  for (auto kind : {QuarnTransportKind::udp, QuarnTransportKind::tcp}) {
    SCOPED_TRACE(rawValue(kind));
    const auto start = std::chrono::steady_clock::now();
    auto result = connect(b, ports.at(kind), kind, {.expectedPeerIdentityKeyID = a.keyID()});
    ASSERT_TRUE(result.session) << result.error;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    runAwaitable(result.session->cancel());
  }
  // The receiver gives its slot back just after the initiator finished.
  EXPECT_TRUE(eventually([&] { return a.node->pendingAuthenticatedConnectionCountForTesting(); }, 2));
}

// Each admitted TCP connection's handshake runs on the loop where its
// socket lives, not on the listener's: the session is delivered from there.
TEST_F(TwoNodes, AnAdmittedConnectionsHandshakeRunsOnTheConnectionsOwnLoop) {
  struct Delivery {
    std::optional<std::size_t> deliveredOn;
    std::optional<std::size_t> homeLoop;
  };
  auto lock = std::make_shared<std::mutex>();
  auto deliveries = std::make_shared<std::vector<Delivery>>();
  QuarnNode::SessionHandler record = [lock, deliveries](Session session) {
    std::size_t index = 0;
    {
      std::lock_guard guard(*lock);
      index = deliveries->size();
      deliveries->push_back({pc::currentEventLoop(), std::nullopt});
    }
    boost::asio::post(session->homeExecutor(), [lock, deliveries, index] {
      std::lock_guard guard(*lock);
      (*deliveries)[index].homeLoop = pc::currentEventLoop();
    });
  };
  const auto ports = runAwaitable(
      a.node->startAuthenticatedAdvertising(a.name, QuarnSessionEncryptionPolicy::required, a.helloProvider(), record));
  // Connections are spread over the loops: several land away from the listener's.
  constexpr std::size_t connections = 6;
  for (std::size_t i = 0; i < connections; ++i) {
    auto result = connect(b, ports.at(QuarnTransportKind::tcp), QuarnTransportKind::tcp,
                          {.expectedPeerIdentityKeyID = a.keyID()});
    ASSERT_TRUE(result.session) << result.error;
    ASSERT_TRUE(eventually(
        [&] {
          std::lock_guard guard(*lock);
          return std::pair(deliveries->size(), !deliveries->empty() && deliveries->back().homeLoop);
        },
        std::pair(i + 1, true)));
    runAwaitable(result.session->cancel());
  }
  std::lock_guard guard(*lock);
  for (const auto& delivery : *deliveries) {
    ASSERT_TRUE(delivery.deliveredOn && delivery.homeLoop);
    EXPECT_EQ(*delivery.deliveredOn, *delivery.homeLoop);
  }
}

// 500 TCP connects and 500 UDP sources at once, all silent: the node holds
// at most 32 of them before authentication, refuses the rest with the
// refusal lines (each written at most once a second, with a count of the
// unwritten ones), grows by little memory, and accepts a legitimate session
// over each transport within 11 s of the flood, once the silent peers' 10 s
// deadline has freed their slots.
TEST_F(TwoNodes, AFloodOfSilentPeersIsRefusedWithinTheLimitsAndALegitimatePeerGetsInWithinElevenSeconds) {
  ASSERT_TRUE(transportLinesEnabled);
  auto lines = std::make_shared<LineCollector>();
  auto token = QuarnDiagnostics::addSink(lines);
  const auto ports = advertise(a);
  const long memoryBefore = testsupport::residentBytes();
  std::atomic<bool> sampling{true};
  std::atomic<int> mostPending{0};
  std::thread sampler([&] {
    while (sampling.load()) {
      const int pending = a.node->pendingAuthenticatedConnectionCountForTesting();
      if (pending > mostPending.load()) mostPending.store(pending);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  const auto flood = std::chrono::steady_clock::now();
  std::vector<std::unique_ptr<testsupport::RawLoopbackClient>> tcpPeers;
  std::vector<std::unique_ptr<SilentUdpPeer>> udpPeers;
  for (int i = 0; i < 500; ++i) {
    tcpPeers.push_back(std::make_unique<testsupport::RawLoopbackClient>(ports.at(QuarnTransportKind::tcp)));
    udpPeers.push_back(std::make_unique<SilentUdpPeer>(ports.at(QuarnTransportKind::udp)));
  }
  const std::string tcpRefusal =
      "Rejected authenticated tcp listener connection before handshake: admission limit reached";
  const std::string udpRefusal =
      "Rejected authenticated udp direct connection before handshake: admission limit reached";
  EXPECT_TRUE(eventually([&] { return lines->all(); },
                         ::testing::AllOf(::testing::HasSubstr(tcpRefusal), ::testing::HasSubstr(udpRefusal)),
                         std::chrono::milliseconds(3000)));

  // A legitimate peer tries again until it is let in, over each transport.
  for (auto kind : {QuarnTransportKind::tcp, QuarnTransportKind::udp}) {
    SCOPED_TRACE(rawValue(kind));
    Outcome accepted;
    while (!accepted.session && std::chrono::steady_clock::now() - flood < std::chrono::seconds(11)) {
      accepted = connect(b, ports.at(kind), kind, {.expectedPeerIdentityKeyID = a.keyID()});
      if (!accepted.session) std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    ASSERT_TRUE(accepted.session) << "not let in within 11 s: " << accepted.error;
    runAwaitable(accepted.session->cancel());
  }
  sampling.store(false);
  sampler.join();
  EXPECT_LE(mostPending.load(), 32);
  EXPECT_GE(mostPending.load(), 30);  // the flood did fill the admission
  // About one line a second for each kind, not one per refused peer.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - flood);
  EXPECT_LE(lines->count(tcpRefusal), seconds.count() + 2);
  EXPECT_LE(lines->count(udpRefusal), seconds.count() + 2);
  EXPECT_TRUE(lines->contains(" more like the line above were not logged since it was last written"));
  tcpPeers.clear();
  udpPeers.clear();
  EXPECT_TRUE(eventually([&] { return a.node->pendingAuthenticatedConnectionCountForTesting(); }, 0,
                         std::chrono::milliseconds(15000)));
  if (testsupport::residentGrowthIsBounded()) {
    EXPECT_LT(testsupport::residentBytes() - memoryBefore, 16L << 20);
  }
  QuarnDiagnostics::removeSink(token);
}

TEST_F(TwoNodes, AdmissionLimitsRefuseConnectionsBeyondThemAndFreeTheirSlots) {
  configuration.maxPendingAuthenticatedSessions = 1;
  configuration.maximumActiveAuthenticatedSessions = 1;
  configuration.authenticatedSessionHandshakeTimeout = std::chrono::seconds(2);
  a.node->setConfiguration(configuration);
  ASSERT_TRUE(transportLinesEnabled);
  auto lines = std::make_shared<LineCollector>();
  auto token = QuarnDiagnostics::addSink(lines);
  const auto ports = advertise(a);
  const auto tcp = ports.at(QuarnTransportKind::tcp);
  {
    // One silent peer takes the only pre-authentication slot.
    testsupport::RawLoopbackClient silent(tcp);
    ASSERT_TRUE(eventually([&] { return a.node->pendingAuthenticatedConnectionCountForTesting(); }, 1));
    auto refused = connect(b, tcp, QuarnTransportKind::tcp, {.expectedPeerIdentityKeyID = a.keyID()});
    EXPECT_FALSE(refused.session);
    EXPECT_EQ(a.node->pendingAuthenticatedConnectionCountForTesting(), 1);
    EXPECT_TRUE(
        eventually([&] { return lines->all(); },
                   ::testing::HasSubstr(
                       "Rejected authenticated tcp listener connection before handshake: admission limit reached")));
    // Its deadline gives the slot back.
    ASSERT_TRUE(eventually([&] { return a.node->pendingAuthenticatedConnectionCountForTesting(); }, 0));
  }
  auto first = connect(b, tcp, QuarnTransportKind::tcp, {.expectedPeerIdentityKeyID = a.keyID()});
  ASSERT_TRUE(first.session) << first.error << "\nThe node's lines:\n" << lines->all();
  ASSERT_TRUE(eventually([&] { return a.node->activeAuthenticatedSessionCountForTesting(); }, 1));
  // The first handshake's admission slot comes free once its work has ended,
  // a moment after the session is ready; till then a second connection is
  // refused before its handshake.
  ASSERT_TRUE(eventually([&] { return a.node->pendingAuthenticatedConnectionCountForTesting(); }, 0));
  // The handshake of a second session completes, then the node ends it.
  auto second = connect(b, tcp, QuarnTransportKind::tcp, {.expectedPeerIdentityKeyID = a.keyID()});
  if (second.session) {
    EXPECT_TRUE(eventually([&] { return runAwaitable(second.session->state()).isTerminal(); }));
  }
  EXPECT_EQ(a.incomingCount(), 1u);
  EXPECT_TRUE(
      eventually([&] { return lines->all(); },
                 ::testing::HasSubstr(
                     "Rejected authenticated tcp listener session after handshake: active session limit reached")));
  EXPECT_TRUE(lines->contains(" listener session bootstrap sessionID="));
  EXPECT_TRUE(lines->contains(" service=Alpha phase=ready"));
  runAwaitable(first.session->cancel());
  ASSERT_TRUE(eventually([&] { return a.node->activeAuthenticatedSessionCountForTesting(); }, 0));
  ASSERT_TRUE(eventually([&] { return a.node->pendingAuthenticatedConnectionCountForTesting(); }, 0));
  auto third = connect(b, tcp, QuarnTransportKind::tcp, {.expectedPeerIdentityKeyID = a.keyID()});
  EXPECT_TRUE(third.session) << third.error;
  EXPECT_TRUE(eventually([&] { return a.incomingCount(); }, 2u));
  QuarnDiagnostics::removeSink(token);
}

// A connection's admission slot comes free only once the work of its
// handshake has ended, deadline or not, so that whoever takes the slot next
// finds the preauthentication work limiter (sized like the admission) with
// room: here the first hello provision outlives its connection's deadline.
TEST_F(TwoNodes, AFreedAdmissionSlotLeavesRoomForTheNextHandshakesWork) {
  configuration.maxPendingAuthenticatedSessions = 1;
  configuration.authenticatedSessionHandshakeTimeout = std::chrono::milliseconds(500);
  a.node->setConfiguration(configuration);
  auto request = a.hello();
  auto slowNext = std::make_shared<std::atomic<bool>>(false);  // armed once advertising has started
  QuarnNode::HelloProvider slowFirst = [request, slowNext]() -> awaitable<QuarnSessionHelloRequest> {
    if (slowNext->exchange(false)) {
      // A wait that a cancel does not end: 1.5 s, three times the deadline.
      auto outlast = pc::Task<void>::spawn(
          []() -> awaitable<void> { co_await pc::sleepFor(std::chrono::milliseconds(1500)); });
      co_await outlast.value();
    }
    co_return request;
  };
  const auto ports = runAwaitable(a.node->startAuthenticatedAdvertising(
      a.name, QuarnSessionEncryptionPolicy::required, slowFirst, a.collector()));
  const auto tcp = ports.at(QuarnTransportKind::tcp);
  slowNext->store(true);
  {
    testsupport::RawLoopbackClient silent(tcp);
    ASSERT_TRUE(eventually([&] { return a.node->pendingAuthenticatedConnectionCountForTesting(); }, 1));
    ASSERT_TRUE(eventually([&] { return a.node->pendingAuthenticatedConnectionCountForTesting(); }, 0,
                           std::chrono::milliseconds(10'000)));
    EXPECT_FALSE(slowNext->load());  // the silent peer's connection took the slow provision
  }
  auto next = connect(b, tcp, QuarnTransportKind::tcp, {.expectedPeerIdentityKeyID = a.keyID()});
  EXPECT_TRUE(next.session) << next.error;
  EXPECT_TRUE(eventually([&] { return a.incomingCount(); }, 1u));
}

TEST_F(TwoNodes, StoppingEndsAdvertisingAndARestartReplacesTheRun) {
  configuration.overlayProbePort = std::nullopt;
  const auto first = advertise(a);
  const auto second = advertise(a);  // replaces the first run
  runAwaitable(a.node->stopAdvertising());
  EXPECT_EQ(runAwaitable(a.node->advertisingDiagnostics()), QuarnAdvertisingDiagnostics{});
  EXPECT_FALSE(runAwaitable(a.node->publishedAdvertisement()));
  EXPECT_TRUE(runAwaitable(a.node->directListenerPorts()).empty());
  for (const auto* ports : {&first, &second}) {
    testsupport::RawLoopbackClient client(ports->at(QuarnTransportKind::tcp));
    EXPECT_FALSE(client.connected());
  }
  // With Bonjour on and no DNS-SD advertiser, the run fails and leaves nothing running.
  auto bonjour = testConfiguration();
  bonjour.enableBonjour = true;
  a.node->setConfiguration(bonjour);
  EXPECT_EQ(outcomeOf(startRun(a.node, a.helloProvider())),
            "Protocol error: Bonjour advertising is unavailable on this node.");
  EXPECT_TRUE(runAwaitable(a.node->directListenerPorts()).empty());
  EXPECT_EQ(runAwaitable(a.node->advertisingDiagnostics()).state, QuarnAdvertisingState::idle);
}

/// A DNS-SD backend that keeps what is registered with it.
class RecordingDNSServiceBackend final : public networking::QuarnDNSServiceBackend {
 public:
  struct Registration final : networking::QuarnDNSServiceAdvertiser {
    Registration(networking::QuarnDNSServiceIdentity identity, std::uint16_t port, networking::QuarnTXTRecord txt,
                 bool failsToStart)
        : identity(std::move(identity)), port(port), txt(std::move(txt)), failsToStart(failsToStart) {}
    void setFailureHandler(FailureHandler handler) override {
      std::lock_guard guard(lock);
      onFailure = std::move(handler);
    }
    awaitable<void> start() override {
      if (failsToStart) throw networking::QuarnNetworkError(networking::QuarnNetworkErrorCode::other, "no daemon");
      started = true;
      co_return;
    }
    /// Reports the registration gone, as a lost daemon does.
    void fail(const std::string& detail) {
      FailureHandler handler;
      {
        std::lock_guard guard(lock);
        handler = onFailure;
      }
      if (handler) handler(networking::QuarnNetworkError(networking::QuarnNetworkErrorCode::other, detail));
    }
    awaitable<void> update(networking::QuarnTXTRecord record) override {
      std::lock_guard guard(lock);
      txt = std::move(record);
      co_return;
    }
    awaitable<void> cancel() override {
      cancelled = true;
      co_return;
    }
    std::map<std::string, std::string> dictionary() {
      std::lock_guard guard(lock);
      return txt.stringDictionary();
    }
    networking::QuarnDNSServiceIdentity identity;
    std::uint16_t port;
    std::mutex lock;
    networking::QuarnTXTRecord txt;
    std::atomic<bool> started{false};
    std::atomic<bool> cancelled{false};
    const bool failsToStart;
    FailureHandler onFailure;
  };

  std::shared_ptr<networking::QuarnDNSServiceBrowser> makeBrowser(
      const networking::QuarnDNSServiceConfiguration&) override {
    return nullptr;
  }
  std::shared_ptr<networking::QuarnDNSServiceAdvertiser> makeAdvertiser(
      const networking::QuarnDNSServiceIdentity& identity, const std::optional<std::string>&, std::uint16_t port,
      const networking::QuarnTXTRecord& txtRecord) override {
    auto registration = std::make_shared<Registration>(identity, port, txtRecord, failingStarts.fetch_sub(1) > 0);
    std::lock_guard guard(lock_);
    registrations_.push_back(registration);
    return registration;
  }
  std::vector<std::shared_ptr<Registration>> registrations() {
    std::lock_guard guard(lock_);
    return registrations_;
  }
  std::size_t count() { return registrations().size(); }
  /// Registrations made from now on that fail to start.
  std::atomic<int> failingStarts{0};

 private:
  std::mutex lock_;
  std::vector<std::shared_ptr<Registration>> registrations_;
};

TEST_F(TwoNodes, BonjourAdvertisingRegistersTheTcpListenerWithTheAdvertisementInItsTxtRecord) {
  auto dns = std::make_shared<RecordingDNSServiceBackend>();
  auto bonjour = configuration;
  bonjour.enableBonjour = true;
  a.node = QuarnNode::make(bonjour, a.identity, a.trust, nullptr, [dns] { return dns; });
  const auto ports = advertise(a);
  ASSERT_EQ(dns->registrations().size(), 1u);
  auto registration = dns->registrations().front();
  EXPECT_TRUE(registration->started);
  EXPECT_EQ(registration->identity.name(), "Alpha");
  EXPECT_EQ(registration->identity.type(), "_quarn-default._tcp");
  EXPECT_EQ(registration->port, ports.at(QuarnTransportKind::tcp));
  auto txt = registration->dictionary();
  EXPECT_EQ(txt["tcp"], std::to_string(ports.at(QuarnTransportKind::tcp)));
  EXPECT_EQ(txt["udp"], std::to_string(ports.at(QuarnTransportKind::udp)));
  EXPECT_EQ(txt["ikid"], a.keyID());
  auto diagnostics = runAwaitable(a.node->advertisingDiagnostics());
  EXPECT_EQ(diagnostics.state, QuarnAdvertisingState::advertising);
  EXPECT_EQ(diagnostics.bonjourPort, std::optional<std::uint16_t>(ports.at(QuarnTransportKind::tcp)));
  // The Bonjour listener's port is published as tcp without being a direct listener.
  EXPECT_FALSE(runAwaitable(a.node->directListenerPorts()).contains(QuarnTransportKind::tcp));

  // Sessions arrive on the Bonjour listener.
  auto session =
      connect(b, ports.at(QuarnTransportKind::tcp), QuarnTransportKind::tcp, {.expectedPeerIdentityKeyID = a.keyID()});
  ASSERT_TRUE(session.session) << session.error;
  EXPECT_EQ(runAwaitable(roundTrip(session.session, "over bonjour")), "over bonjour");

  // An application item too long for one TXT item is left out; the rest is published.
  QuarnPeerAdvertisement large(3, a.deviceID, a.keyID(), DeviceType::mac, std::nullopt, std::nullopt, std::nullopt,
                               std::nullopt, {}, {{"apps", std::string(300, 'x')}, {"os", "linux"}});
  runAwaitable(a.node->updateAdvertisement(large));
  txt = registration->dictionary();
  EXPECT_FALSE(txt.contains("apps"));
  EXPECT_EQ(txt["os"], "linux");
  EXPECT_EQ(txt["tcp"], std::to_string(ports.at(QuarnTransportKind::tcp)));
  // A reserved key that does not fit cannot be published.
  QuarnPeerAdvertisement badHost(3, a.deviceID, a.keyID(), DeviceType::mac, std::nullopt, std::nullopt, std::nullopt,
                                 std::string(300, 'h'));
  EXPECT_THROW((void)BonjourAdvertiser::txtRecord(badHost), networking::QuarnTXTRecordError);

  runAwaitable(a.node->stopAdvertising());
  EXPECT_TRUE(registration->cancelled);
  testsupport::RawLoopbackClient refused(ports.at(QuarnTransportKind::tcp));
  EXPECT_FALSE(refused.connected());
}

TEST(BonjourAdvertiserTests, ASecondStartIsRefusedWhileAListenerIsHeld) {
  auto dns = std::make_shared<RecordingDNSServiceBackend>();
  auto backend = QuarnNode::make(testConfiguration())->networkBackend();
  auto advertiser = BonjourAdvertiser::make({.serviceType = "_quarn-default._tcp",
                                             .serviceName = "Solo",
                                             .advertisement = QuarnPeerAdvertisement(3),
                                             .networkBackend = backend,
                                             .dnsServiceBackend = dns});
  QuarnDirectTransportListener::ConnectionHandler handler =
      [](std::shared_ptr<networking::QuarnNetworkConnection> c) -> awaitable<void> { co_await c->cancel(); };
  const auto port = runAwaitable(advertiser->start(0, handler));
  EXPECT_NE(port, 0);
  auto second = [advertiser, handler]() -> awaitable<std::string> {
    const std::uint16_t any = 0;
    try {
      (void)co_await advertiser->start(any, handler);
    } catch (...) {
      co_return fd::describe(std::current_exception());
    }
    co_return "";
  };
  EXPECT_EQ(runAwaitable(second()), fd::describe(std::make_exception_ptr(QuarnError::alreadyAdvertising())));
  EXPECT_EQ(dns->registrations().size(), 1u);
  EXPECT_EQ(runAwaitable(advertiser->port()), std::optional<std::uint16_t>(port));
  runAwaitable(advertiser->stop());
  EXPECT_FALSE(runAwaitable(advertiser->port()));
  EXPECT_TRUE(dns->registrations().front()->cancelled);
}

TEST(QuarnNodeBonjourRecovery, DelaysDoubleFromOneSecondAndHoldAtThirty) {
  const std::pair<std::int64_t, int> rows[] = {{-5, 1}, {0, 1},  {1, 1},  {2, 2},  {3, 4},
                                               {4, 8},  {5, 16}, {6, 30}, {7, 30}, {INT64_MAX, 30}};
  for (const auto& [attempt, seconds] : rows)
    EXPECT_EQ(QuarnNode::bonjourAdvertisingRecoveryDelay(attempt), std::chrono::seconds(seconds)) << attempt;
}

/// Node A advertises over Bonjour through a recording backend; its restart
/// delays sleep on a manual clock.
class BonjourRecovery : public TwoNodes {
 protected:
  void SetUp() override {
    TwoNodes::SetUp();
    auto bonjour = configuration;
    bonjour.enableBonjour = true;
    a.node = QuarnNode::make(
        bonjour, a.identity, a.trust, nullptr, [dns = dns] { return dns; }, clock);
    token = QuarnDiagnostics::addSink(lines);
  }
  void TearDown() override {
    TwoNodes::TearDown();
    QuarnDiagnostics::removeSink(token);
  }
  QuarnAdvertisingDiagnostics diagnostics() { return runAwaitable(a.node->advertisingDiagnostics()); }
  static std::string textOf(const std::string& detail) {
    return fd::describe(
        std::make_exception_ptr(networking::QuarnNetworkError(networking::QuarnNetworkErrorCode::other, detail)));
  }
  /// Waits for the restart to sleep; nothing is registered until its delay has passed.
  void expectRestartAfter(std::chrono::milliseconds delay) {
    const auto before = dns->count();
    ASSERT_TRUE(eventually([&] { return clock->sleeperCount(); }, 1u));
    clock->advance(delay - std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(dns->count(), before) << "restarted before " << delay.count() << " ms";
    clock->advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(eventually([&] { return dns->count(); }, before + 1));
  }

  std::shared_ptr<RecordingDNSServiceBackend> dns = std::make_shared<RecordingDNSServiceBackend>();
  std::shared_ptr<pc::ManualClock> clock = std::make_shared<pc::ManualClock>();
  std::shared_ptr<LineCollector> lines = std::make_shared<LineCollector>();
  QuarnDiagnosticsSinkToken token{};
};

TEST_F(BonjourRecovery, ALostRegistrationIsRestartedAfterOneTwoAndFourSecondsUntilAStartSucceeds) {
  ASSERT_TRUE(transportLinesEnabled);
  const auto ports = advertise(a);
  auto first = dns->registrations().front();
  first->fail("daemon lost");
  first->fail("daemon lost");  // the same advertiser again: one recovery
  ASSERT_TRUE(eventually([&] { return diagnostics().state; }, QuarnAdvertisingState::recovering));
  auto state = diagnostics();
  EXPECT_FALSE(state.bonjourPort);
  EXPECT_EQ(state.lastBonjourFailureDescription, textOf("daemon lost"));
  EXPECT_TRUE(state.lastBonjourFailureAt);
  EXPECT_EQ(state.bonjourRecoveryAttempt, 1);
  EXPECT_EQ(state.serviceName, std::optional<std::string>("Alpha"));
  EXPECT_EQ(state.directListenerPorts.at(QuarnTransportKind::udp), ports.at(QuarnTransportKind::udp));
  // The lost registration is withdrawn; the TCP endpoint it registered and
  // the direct UDP listener keep serving on their ports.
  EXPECT_TRUE(eventually([&] { return first->cancelled.load(); }));
  const auto tcpPort = ports.at(QuarnTransportKind::tcp);
  auto duringRecovery = connect(b, tcpPort, QuarnTransportKind::tcp, {.expectedPeerIdentityKeyID = a.keyID()});
  ASSERT_TRUE(duringRecovery.session) << duringRecovery.error;
  EXPECT_EQ(runAwaitable(roundTrip(duringRecovery.session, "while recovering")), "while recovering");
  // An advertisement published meanwhile still lists the endpoint.
  runAwaitable(a.node->updateAdvertisement(a.hello().advertisement));
  const auto republished = runAwaitable(a.node->publishedAdvertisement());
  ASSERT_TRUE(republished);
  ASSERT_FALSE(republished->directTransports().empty());
  EXPECT_EQ(republished->directTransports().front().port, tcpPort);
  auto udp =
      connect(b, ports.at(QuarnTransportKind::udp), QuarnTransportKind::udp, {.expectedPeerIdentityKeyID = a.keyID()});
  EXPECT_TRUE(udp.session) << udp.error;
  EXPECT_EQ(lines->count(std::string(QuarnNode::bonjourFailedAfterPublishingMessage) + textOf("daemon lost")), 1);

  dns->failingStarts = 2;
  expectRestartAfter(std::chrono::seconds(1));
  ASSERT_TRUE(eventually([&] { return diagnostics().bonjourRecoveryAttempt; }, 2));
  EXPECT_EQ(diagnostics().lastBonjourFailureDescription, textOf("no daemon"));
  expectRestartAfter(std::chrono::seconds(2));
  ASSERT_TRUE(eventually([&] { return diagnostics().bonjourRecoveryAttempt; }, 3));
  // The sink hears of a line after it is written.
  EXPECT_TRUE(eventually(
      [&] { return lines->count(std::string(QuarnNode::bonjourRecoveryFailedMessage) + textOf("no daemon")); }, 2));
  expectRestartAfter(std::chrono::seconds(4));
  ASSERT_TRUE(eventually([&] { return diagnostics().state; }, QuarnAdvertisingState::advertising));
  state = diagnostics();
  EXPECT_EQ(state.bonjourRecoveryAttempt, 0);
  ASSERT_TRUE(state.bonjourPort);
  EXPECT_TRUE(eventually([&] { return lines->all(); }, ::testing::HasSubstr(QuarnNode::bonjourRecoveredMessage)));
  EXPECT_FALSE(runAwaitable(a.node->hasBonjourAdvertisingRecoveryTaskForTesting()));
  // Every attempt registered the one endpoint, which kept its port.
  EXPECT_EQ(*state.bonjourPort, tcpPort);
  for (const auto& registration : dns->registrations()) EXPECT_EQ(registration->port, tcpPort);
  auto restarted = dns->registrations().back();
  EXPECT_EQ(restarted->dictionary()["tcp"], std::to_string(tcpPort));
  auto tcp = connect(b, tcpPort, QuarnTransportKind::tcp, {.expectedPeerIdentityKeyID = a.keyID()});
  ASSERT_TRUE(tcp.session) << tcp.error;
  EXPECT_EQ(runAwaitable(roundTrip(tcp.session, "recovered")), "recovered");

  // The next loss starts over at attempt 1 and one second.
  restarted->fail("lost again");
  ASSERT_TRUE(eventually([&] { return diagnostics().bonjourRecoveryAttempt; }, 1));
  expectRestartAfter(std::chrono::seconds(1));
  EXPECT_TRUE(eventually([&] { return diagnostics().state; }, QuarnAdvertisingState::advertising));
}

TEST_F(BonjourRecovery, ItsDiagnosticsAndPortsNotifyObserversAcrossAStartARecoveryAndAStop) {
  discoverytest::ObservedValues<QuarnAdvertisingState> states(
      a.node, [](const QuarnNode& node) { return node.currentAdvertisingDiagnostics().state; });
  discoverytest::ObservedValues<QuarnNode::PortMap> ports(
      a.node, [](const QuarnNode& node) { return node.currentDirectListenerPorts(); });
  ASSERT_TRUE(eventually([&] { return std::pair(states.values().size(), ports.values().size()); },
                         ::testing::Pair(::testing::Gt(0u), ::testing::Gt(0u))));
  const auto bound = advertise(a);
  const QuarnNode::PortMap udpOnly{{QuarnTransportKind::udp, bound.at(QuarnTransportKind::udp)}};
  ASSERT_TRUE(eventually([&] { return states.changes().back(); }, QuarnAdvertisingState::advertising));
  dns->registrations().front()->fail("daemon lost");
  ASSERT_TRUE(eventually([&] { return states.changes().back(); }, QuarnAdvertisingState::recovering));
  expectRestartAfter(std::chrono::seconds(1));
  ASSERT_TRUE(eventually([&] { return states.changes().back(); }, QuarnAdvertisingState::advertising));
  runAwaitable(a.node->stopAdvertising());
  ASSERT_TRUE(eventually([&] { return states.changes().back(); }, QuarnAdvertisingState::idle));
  using State = QuarnAdvertisingState;
  EXPECT_EQ(states.changes(), (std::vector<State>{State::idle, State::starting, State::advertising, State::recovering,
                                                  State::advertising, State::idle}));
  // The ports stay as they were through the recovery: one change in, one out.
  ASSERT_TRUE(eventually([&] { return ports.changes().size(); }, 3u));
  EXPECT_EQ(ports.changes(), (std::vector<QuarnNode::PortMap>{{}, udpOnly, {}}));
  // An equal write of the diagnostics is silent: the run's stop wrote the idle state it found.
  const auto seen = states.values().size();
  runAwaitable(a.node->stopAdvertising());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(states.values().size(), seen);
  a.node.reset();
  EXPECT_TRUE(eventually([&] { return states.ended() && ports.ended(); }));
}

TEST_F(BonjourRecovery, StoppingOrSwitchingBonjourOffDuringTheDelayPreventsTheRestart) {
  for (const bool stop : {true, false}) {
    SCOPED_TRACE(stop ? "stopAdvertising" : "enableBonjour off");
    auto bonjour = configuration;
    bonjour.enableBonjour = true;
    a.node->setConfiguration(bonjour);
    (void)advertise(a);
    const auto made = dns->count();
    dns->registrations().back()->fail("daemon lost");
    ASSERT_TRUE(eventually([&] { return clock->sleeperCount(); }, 1u));
    if (stop) {
      runAwaitable(a.node->stopAdvertising());
    } else {
      bonjour.enableBonjour = false;
      a.node->setConfiguration(bonjour);
    }
    clock->advance(std::chrono::seconds(60));
    EXPECT_TRUE(eventually([&] { return !runAwaitable(a.node->hasBonjourAdvertisingRecoveryTaskForTesting()); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(dns->count(), made);
    EXPECT_EQ(diagnostics().state, stop ? QuarnAdvertisingState::idle : QuarnAdvertisingState::recovering);
    runAwaitable(a.node->stopAdvertising());
  }
}

/// A backend over another whose first connections fail to start with a
/// given POSIX code, as a network that is down for a moment.
class FlakyNetworkBackend final : public networking::QuarnNetworkBackend {
 public:
  FlakyNetworkBackend(std::shared_ptr<networking::QuarnNetworkBackend> inner, int failures, fd::PosixErrorCode code)
      : inner_(std::move(inner)), failures_(failures), code_(code) {}

  std::shared_ptr<networking::QuarnNetworkConnection> makeConnection(
      const networking::QuarnNetworkEndpoint& endpoint, networking::QuarnTransportKind transport,
      const networking::QuarnNetworkConnectionConfiguration& configuration) override {
    made.fetch_add(1);
    {
      std::lock_guard guard(lock_);
      dialled_.push_back(endpoint.description());
    }
    auto connection = inner_->makeConnection(endpoint, transport, configuration);
    if (failures_.fetch_sub(1) <= 0) return connection;
    return std::make_shared<FailingConnection>(connection, code_);
  }
  std::shared_ptr<networking::QuarnNetworkListener> makeListener(
      networking::QuarnTransportKind transport, const networking::QuarnNetworkListenerConfiguration& c) override {
    return inner_->makeListener(transport, c);
  }
  std::atomic<int> made{0};
  /// The endpoint of every connection made, as its description writes it.
  std::vector<std::string> dialled() {
    std::lock_guard guard(lock_);
    return dialled_;
  }

 private:
  std::mutex lock_;
  std::vector<std::string> dialled_;
  class FailingConnection final : public networking::QuarnNetworkConnection {
   public:
    FailingConnection(std::shared_ptr<networking::QuarnNetworkConnection> inner, fd::PosixErrorCode code)
        : inner_(std::move(inner)), code_(code) {}
    networking::QuarnTransportKind transportKind() const override { return inner_->transportKind(); }
    networking::QuarnNetworkEndpoint remoteEndpoint() const override { return inner_->remoteEndpoint(); }
    awaitable<std::optional<networking::QuarnNetworkEndpoint>> localEndpoint() override { co_return std::nullopt; }
    awaitable<void> start() override {
      throw QuarnError::connectionFailed(
          std::make_exception_ptr(QuarnConnectionFailure(QuarnConnectionFailureReason::other, code_)));
      co_return;
    }
    awaitable<void> send(fd::Bytes) override { co_return; }
    awaitable<std::optional<fd::Bytes>> receive(std::int64_t) override { co_return std::nullopt; }
    awaitable<pc::AsyncStream<networking::QuarnNetworkConnectionEvent>> makeEventStream() override {
      co_return co_await inner_->makeEventStream();
    }
    awaitable<void> cancel() override { co_await inner_->cancel(); }

   private:
    std::shared_ptr<networking::QuarnNetworkConnection> inner_;
    fd::PosixErrorCode code_;
  };

  std::shared_ptr<networking::QuarnNetworkBackend> inner_;
  std::atomic<int> failures_;
  fd::PosixErrorCode code_;
};

TEST_F(TwoNodes, ADirectDialRetriesOnceAfterATransientNetworkFailure) {
  const auto ports = advertise(a);
  auto dialWith = [&](const std::shared_ptr<QuarnNode>& node, QuarnTransportKind kind) {
    return dialDirect(node, {"127.0.0.1", ports.at(kind)}, kind, b.hello(), {}, a.keyID());
  };
  // The Asio backend's own path, over both transports.
  for (auto kind : {QuarnTransportKind::tcp, QuarnTransportKind::udp}) {
    auto result = dialWith(b.node, kind);
    EXPECT_TRUE(result.session) << rawValue(kind) << ": " << result.error;
  }

  struct Row {
    const char* name;
    int failures;
    fd::PosixErrorCode code;
    bool succeeds;
    int attempts;
  };
  const Row rows[] = {
      {"network down once", 1, fd::PosixErrorCode::enetdown, true, 2},
      {"no route once", 1, fd::PosixErrorCode::ehostunreach, true, 2},
      {"unreachable twice", 2, fd::PosixErrorCode::enetunreach, false, 2},
      {"refused", 1, fd::PosixErrorCode::econnrefused, false, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto flaky = std::make_shared<FlakyNetworkBackend>(b.node->networkBackend(), row.failures, row.code);
    auto node = QuarnNode::make(configuration, b.identity, b.trust, flaky);
    auto result = dialWith(node, QuarnTransportKind::tcp);
    EXPECT_EQ(static_cast<bool>(result.session), row.succeeds) << result.error;
    EXPECT_EQ(flaky->made.load(), row.attempts);
  }
}

/// Runs the disabled test `filter` of this executable as `launch` starts it
/// (`launch`, the test's command line, then `closing`) and expects it to pass;
/// its output shows when it does not.
void expectChildTestPasses(const std::string& launch, const std::string& closing, const std::string& filter) {
  char self[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  const auto output = std::filesystem::temp_directory_path() / ("qchild" + std::to_string(::getpid()) + ".out");
  const std::string command = launch + " timeout 60 " + self + " --gtest_also_run_disabled_tests --gtest_filter=" +
                              filter + closing + " > " + output.string() + " 2>&1";
  const int status = std::system(command.c_str());
  std::ifstream in(output);
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(output);
  EXPECT_EQ(status, 0) << log;
  EXPECT_NE(log.find("[  PASSED  ] 1 test."), std::string::npos) << log;
}

// A real transient failure: in a test-made network namespace whose only
// link other than loopback is set down, a dial to that link's network finds
// no route. Each dial, over TCP and over UDP, writes the retry line once and
// makes two connections. The dial runs in a child of this executable inside
// the namespace; the namespace is deleted also when a check fails.
TEST(QuarnNodeRetryInNamespace, ALinkSetDownGivesOneRetryLineAndTwoAttempts) {
  if (std::getenv("QUARN_RETRY_IN_NAMESPACE")) GTEST_SKIP() << "the helper runs the other test";
  if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
  const std::string ns = "qretry" + std::to_string(::getpid());
  auto run = [](const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; };
  if (!run("ip netns add " + ns)) GTEST_SKIP() << "network namespaces do not work here";
  struct Deleted {
    std::string ns;
    ~Deleted() { (void)std::system(("ip netns del " + ns + " >/dev/null 2>&1").c_str()); }
  } deleted{ns};
  ASSERT_TRUE(run("ip -n " + ns + " link set lo up && ip -n " + ns + " link add qr0 type veth peer name qr1 && ip -n " +
                  ns + " addr add 10.79.0.1/24 dev qr0 && ip -n " + ns + " link set qr0 up && ip -n " + ns +
                  " link set qr0 down"));
  expectChildTestPasses("ip netns exec " + ns + " env QUARN_RETRY_IN_NAMESPACE=1", "",
                        "QuarnNodeRetryInNamespace.DISABLED_Dial");
}

// A ".local" name (any case) is resolved before the dial when peer-to-peer is off: in
// a test-made mount namespace whose /etc/hosts names the loopback address
// (a child of this executable runs the dial there), the connection is made
// to the address, and with peer-to-peer on to the name as written.
TEST(QuarnNodeLocalNameDial, ALocalNameIsResolvedBeforeTheDialOnlyWithoutPeerToPeer) {
  if (std::getenv("QUARN_LOCAL_NAME")) GTEST_SKIP() << "the helper runs the other test";
  if (::geteuid() != 0) GTEST_SKIP() << "a mount namespace needs root";
  const std::string name = "studio-" + std::to_string(::getpid()) + ".local";
  const auto hosts = std::filesystem::temp_directory_path() / ("qlocal" + std::to_string(::getpid()) + ".hosts");
  std::ofstream(hosts) << "127.0.0.1 localhost\n127.0.0.1 " << name << "\n";
  expectChildTestPasses("unshare --mount --propagation private sh -c 'mount --bind " + hosts.string() +
                            " /etc/hosts && exec env QUARN_LOCAL_NAME=" + name,
                        "'", "QuarnNodeLocalNameDial.DISABLED_Dial");
  std::filesystem::remove(hosts);
}

TEST(QuarnNodeLocalNameDial, DISABLED_Dial) {
  const char* name = std::getenv("QUARN_LOCAL_NAME");
  if (!name) GTEST_SKIP() << "runs inside the mount namespace of the test above";
  Device server, client;
  server.name = "Server";
  client.name = "Client";
  server.trust = std::make_shared<KeyTrustProvider>(std::set<std::string>{client.keyID()});
  client.trust = std::make_shared<KeyTrustProvider>(std::set<std::string>{server.keyID()});
  server.node = QuarnNode::make(testConfiguration(), server.identity, server.trust);
  const auto ports =
      runAwaitable(server.node->startAuthenticatedAdvertising(server.name, QuarnSessionEncryptionPolicy::required,
                                                              server.helloProvider(), server.collector()));
  struct Row {
    std::string host;
    bool peerToPeer;
    std::string dialled;
  };
  const std::string upper = [&] {
    std::string text = name;
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
  }();
  const std::uint16_t tcp = ports.at(QuarnTransportKind::tcp);
  const Row rows[] = {
      {upper, false, "127.0.0.1:" + std::to_string(tcp)},
      {upper, true, upper + ":" + std::to_string(tcp)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.host + (row.peerToPeer ? " with peer-to-peer" : ""));
    QuarnEndpointResolver::clearCache();
    auto recording = std::make_shared<FlakyNetworkBackend>(std::make_shared<QuarnNetworkFrameworkBackend>(), 0,
                                                           fd::PosixErrorCode::enetdown);
    auto node = QuarnNode::make(testConfiguration(), client.identity, client.trust, recording);
    auto outcome = dialDirect(node, {row.host, tcp}, QuarnTransportKind::tcp, client.hello(),
                              {.enablePeerToPeer = row.peerToPeer}, server.keyID());
    ASSERT_FALSE(recording->dialled().empty());
    EXPECT_EQ(recording->dialled().front(), row.dialled);
    if (!row.peerToPeer) {
      ASSERT_TRUE(outcome.session) << outcome.error;
      EXPECT_EQ(runAwaitable(roundTrip(outcome.session, "by name")), "by name");
    }
  }
  runAwaitable(server.node->stopAdvertising());
}

TEST(QuarnNodeRetryInNamespace, DISABLED_Dial) {
  if (!std::getenv("QUARN_RETRY_IN_NAMESPACE")) GTEST_SKIP() << "runs inside the namespace of the test above";
  ASSERT_TRUE(transportLinesEnabled);
  Device device;
  device.name = "Gamma";
  for (auto kind : {QuarnTransportKind::tcp, QuarnTransportKind::udp}) {
    SCOPED_TRACE(rawValue(kind));
    auto lines = std::make_shared<LineCollector>();
    auto token = QuarnDiagnostics::addSink(lines);
    auto counting = std::make_shared<FlakyNetworkBackend>(std::make_shared<QuarnNetworkFrameworkBackend>(), 0,
                                                          fd::PosixErrorCode::enetdown);
    auto node = QuarnNode::make(testConfiguration(), device.identity, nullptr, counting);
    auto hello = device.hello();
    auto body = [node, kind, hello]() -> awaitable<std::string> {
      // g++ 12: a coroutine passes named values only.
      const QuarnNativeHostPort unreachable{"10.79.0.2", 4444};
      const auto policy = QuarnSessionEncryptionPolicy::required;
      const QuarnNode::DirectDialOptions dial;
      const QuarnNode::ConnectOptions options;
      try {
        (void)co_await node->connect(unreachable, kind, hello, policy, dial, options);
      } catch (...) {
        co_return fd::describe(std::current_exception());
      }
      co_return std::string();
    };
    const auto error = runAwaitable(body());
    EXPECT_NE(error, "") << "the dial succeeded";
    EXPECT_EQ(counting->made.load(), 2) << error;
    // The line reaches the sink on its own task.
    EXPECT_TRUE(eventually([&] { return lines->count(QuarnNode::transientNetworkRetryMessage); }, 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(lines->count(QuarnNode::transientNetworkRetryMessage), 1);
    QuarnDiagnostics::removeSink(token);
  }
}

/// A trust provider that decides only once released: a session waits for it.
class WaitingTrustProvider final : public QuarnTrustProvider {
 public:
  awaitable<QuarnTrustDecision> evaluateTrust(QuarnPeerIdentity) override {
    calls.fetch_add(1);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!released.load() && std::chrono::steady_clock::now() < until)
      co_await pc::sleepFor(std::chrono::milliseconds(5));
    co_return QuarnTrustDecision::trusted();
  }
  awaitable<void> grantTrust(QuarnPeerIdentity) override { co_return; }
  awaitable<void> revokeTrust(fd::UUID) override { co_return; }
  std::atomic<int> calls{0};
  std::atomic<bool> released{false};
};

TEST_F(TwoNodes, ACallerCancelledDuringTheOutgoingHandshakeLeavesNoSessionAndFreesThePeersSlots) {
  // B, the receiver, waits in its trust decision: A's handshake waits for B's approval.
  auto waiting = std::make_shared<WaitingTrustProvider>();
  b.node->setTrustProvider(waiting);  // held weakly: `waiting` keeps it
  const auto ports = advertise(b);
  for (auto kind : {QuarnTransportKind::tcp, QuarnTransportKind::udp}) {
    SCOPED_TRACE(rawValue(kind));
    waiting->released = false;
    const int before = waiting->calls.load();
    auto node = a.node;
    auto hello = a.hello();
    auto endpoint = loopback(ports.at(kind));
    auto body = [node, endpoint, kind, hello, key = b.keyID()]() -> awaitable<Outcome> {
      Outcome outcome;
      const auto policy = QuarnSessionEncryptionPolicy::required;
      const QuarnNode::ConnectOptions options{.expectedPeerIdentityKeyID = key};
      try {
        outcome.session = co_await node->connect(endpoint, kind, hello, policy, options);
      } catch (...) {
        outcome.error = fd::describe(std::current_exception());
      }
      co_return outcome;
    };
    auto task = pc::Task<Outcome>::spawn(std::move(body));
    if (!eventually([&] { return waiting->calls.load() == before + 1 || task.isFinished(); }) || task.isFinished()) {
      auto early = [task]() -> awaitable<Outcome> { co_return co_await task.value(); };
      FAIL() << "the handshake did not reach the trust decision: " << runAwaitable(early()).error;
    }
    const auto cancelled = std::chrono::steady_clock::now();
    task.cancel();
    auto wait = [task]() -> awaitable<Outcome> { co_return co_await task.value(); };
    const auto outcome = runAwaitable(wait());
    EXPECT_FALSE(outcome.session);
    EXPECT_FALSE(outcome.error.empty());
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::seconds(3)) << outcome.error;
    // Once B decides, it finds A gone, long before its own deadlines: no slot
    // stays taken and no session of the attempt lives on either side. (B's
    // trust wait itself does not watch the transport.)
    waiting->released = true;
    EXPECT_TRUE(eventually(
        [&] {
          return std::pair(b.node->pendingAuthenticatedConnectionCountForTesting(),
                           b.node->activeAuthenticatedSessionCountForTesting());
        },
        std::pair<std::int64_t, std::int64_t>(0, 0), std::chrono::milliseconds(3000)));
    std::vector<Session> delivered;
    {
      std::lock_guard guard(b.lock);
      delivered = b.incoming;
    }
    for (const auto& session : delivered)
      EXPECT_TRUE(eventually([&] { return runAwaitable(session->state()).isTerminal(); }));
  }
}

TEST_F(TwoNodes, RunsThatOverlapOrStallEndWithoutLeavingAnythingRunning) {
  const auto cancelled = fd::describe(std::make_exception_ptr(fd::CancellationError()));
  {
    // A second run while the first is starting is refused; the first goes on.
    HeldHelloProvider held{a.hello()};
    auto first = startRun(a.node, held.provider());
    ASSERT_TRUE(eventually([&] { return held.calls->load(); }, 1));
    EXPECT_EQ(outcomeOf(startRun(a.node, a.helloProvider())),
              fd::describe(std::make_exception_ptr(QuarnError::alreadyAdvertising())));
    held.released->store(true);
    EXPECT_EQ(outcomeOf(first), "");
    EXPECT_EQ(runAwaitable(a.node->directListenerPorts()).size(), 2u);
  }
  {
    // A stop while the hello is awaited ends the run with a cancellation.
    HeldHelloProvider held{a.hello()};
    auto run = startRun(a.node, held.provider());
    ASSERT_TRUE(eventually([&] { return held.calls->load(); }, 1));
    runAwaitable(a.node->stopAdvertising());
    held.released->store(true);
    EXPECT_EQ(outcomeOf(run), cancelled);
    EXPECT_TRUE(runAwaitable(a.node->directListenerPorts()).empty());
    EXPECT_FALSE(runAwaitable(a.node->publishedAdvertisement()));
  }
  {
    // A hello that never comes ends the run at the handshake deadline.
    auto quick = configuration;
    quick.authenticatedSessionHandshakeTimeout = std::chrono::milliseconds(100);
    a.node->setConfiguration(quick);
    HeldHelloProvider never{a.hello()};
    EXPECT_EQ(outcomeOf(startRun(a.node, never.provider())), "Operation timed out");
    never.released->store(true);
    EXPECT_TRUE(runAwaitable(a.node->directListenerPorts()).empty());
  }
  // Nothing is left half started: a new run succeeds.
  a.node->setConfiguration(configuration);
  EXPECT_EQ(outcomeOf(startRun(a.node, a.helloProvider())), "");
  EXPECT_EQ(runAwaitable(a.node->advertisingDiagnostics()).state, QuarnAdvertisingState::advertising);
}

TEST(QuarnNodeConstruction, LimitsBelowOneBecomeOneAndTheTrustProviderIsHeldWeakly) {
  auto configuration = testConfiguration();
  configuration.maxPendingAuthenticatedSessions = 0;
  configuration.maximumActiveAuthenticatedSessions = -3;
  configuration.maximumBufferedIncomingBytesPerNode = 0;
  auto trust = std::make_shared<KeyTrustProvider>(std::set<std::string>{});
  auto node = QuarnNode::make(configuration, QuarnIdentityManager::inMemory(), trust);
  EXPECT_EQ(node->incomingRetainedCapacityBudget()->maximumBytes(), 1);
  EXPECT_EQ(node->trustProvider(), trust);
  trust.reset();
  EXPECT_EQ(node->trustProvider(), nullptr);
  EXPECT_EQ(std::string(Quarn::version), "2.2.0");
  EXPECT_EQ(Quarn::defaultOverlayProbePort, 38450);
}

TEST(QuarnNodeConstruction, SessionsItMakesHangUnderItsOneBudgetWhoseLimitsAreReadAtEachSession) {
  auto configuration = testConfiguration();
  auto node = QuarnNode::make(configuration, QuarnIdentityManager::inMemory());
  configuration.maximumBufferedIncomingBytesPerNode = 1'000;
  node->setConfiguration(configuration);
  // A change of the configuration reaches the budget at the next session.
  EXPECT_EQ(node->incomingRetainedCapacityBudget()->maximumBytes(), 536'870'912);
  std::vector<Session> sessions;
  for (auto kind : {QuarnTransportKind::tcp, QuarnTransportKind::udp}) {
    auto connection = node->makeNetworkConnection(loopback(9), kind);
    sessions.push_back(node->makeAuthenticatedSession(connection, QuarnSessionRole::receiver));
    EXPECT_EQ(sessions.back()->transportKind(), kind);
    EXPECT_EQ(sessions.back()->incomingRetainedCapacityBudget()->parent(), node->incomingRetainedCapacityBudget());
  }
  EXPECT_EQ(node->incomingRetainedCapacityBudget()->maximumBytes(), 1'000);
  // Both count against the node's one maximum.
  EXPECT_TRUE(sessions[0]->incomingRetainedCapacityBudget()->tryReserve(600, 1));
  EXPECT_FALSE(sessions[1]->incomingRetainedCapacityBudget()->tryReserve(600, 1));
  EXPECT_EQ(node->retainedIncomingBytesForTesting(), 600);
  sessions[0]->incomingRetainedCapacityBudget()->release(600, 1);
  EXPECT_EQ(node->retainedIncomingBytesForTesting(), 0);
}

TEST_F(TwoNodes, ASessionOverAPlatformConnectionHandleCarriesThePeersEndpointAndTheNodesLimits) {
  const auto ports = advertise(b);
  auto limits = configuration;
  limits.backendDirectDatagramServiceClass = networking::QuarnNetworkServiceClass("no-such-class");
  a.node->setConfiguration(limits);
  for (auto kind : {QuarnTransportKind::tcp, QuarnTransportKind::udp}) {
    SCOPED_TRACE(rawValue(kind));
    const QuarnNativeHostPort peer{"127.0.0.1", ports.at(kind)};
    auto handle = kind == QuarnTransportKind::tcp
                      ? QuarnConnection::tcp(platform::network::TcpConnection::create(peer.host, peer.port))
                      : QuarnConnection::udp(platform::network::UdpConnection::create(peer.host, peer.port));
    auto session = a.node->makeAuthenticatedSession(handle, QuarnSessionRole::initiator, peer);
    EXPECT_EQ(session->incomingRetainedCapacityBudget()->parent(), a.node->incomingRetainedCapacityBudget());
    EXPECT_EQ(runAwaitable(session->nativeRemoteEndpoint()), std::optional<QuarnNativeHostPort>(peer));
    QuarnAuthenticatedSession::StartParameters start;
    start.localHello = a.hello();
    start.identityManager = a.identity;
    start.expectedPeerIdentityKeyID = b.keyID();
    const auto context = runAwaitable(session->start(start));
    // A class the platform lacks becomes best effort; tcp has none.
    EXPECT_EQ(context.transportDiagnostics.serviceClass,
              kind == QuarnTransportKind::udp ? std::optional<std::string>("best-effort") : std::nullopt);
    EXPECT_EQ(runAwaitable(roundTrip(session, "handle")), "handle");
    runAwaitable(session->cancel());
  }
}

TEST(QuarnNodeConnections, MakeConnectionGivesAPlatformHandleOnlyOverTheAsioBackend) {
  auto describe = [](const std::function<void()>& call) {
    try {
      call();
    } catch (...) {
      return fd::describe(std::current_exception());
    }
    return std::string();
  };
  const QuarnNativeHostPort peer{"127.0.0.1", 9};
  auto asio = QuarnNode::make(testConfiguration());
  for (auto kind : {QuarnTransportKind::tcp, QuarnTransportKind::udp}) {
    auto handle = asio->makeConnection(peer, kind);
    EXPECT_EQ(handle.transportKind(), networkTransportKind(kind));
    EXPECT_EQ(handle.endpoint(), std::optional<QuarnNativeHostPort>(peer));
    runAwaitable(handle.cancel());
  }
  const auto quic =
      fd::describe(std::make_exception_ptr(QuarnError::protocolError("QUIC transport has been removed.")));
  auto eventLoop = QuarnNode::make(testConfiguration(), nullptr, nullptr,
                                   std::make_shared<eventloop::QuarnEventLoopNetworkBackend>());
  for (const auto& node : {asio, eventLoop})
    EXPECT_EQ(describe([&] { (void)node->makeConnection(peer, QuarnTransportKind::quic); }), quic);
  EXPECT_EQ(describe([&] { (void)eventLoop->makeConnection(peer, QuarnTransportKind::udp); }),
            QuarnNode::portableBackendConnectionDetail);
  auto portable = eventLoop->makeNetworkConnection(loopback(9), QuarnTransportKind::udp);
  ASSERT_TRUE(portable);
  runAwaitable(portable->cancel());
}

TEST(QuarnNodeAdvertisement, ListsNonZeroPortsInTransportOrderKeepingPathKinds) {
  QuarnPeerAdvertisement input(
      3, fd::UUID::random(), std::string("key"), DeviceType::mac, std::nullopt, std::nullopt, std::nullopt,
      std::nullopt,
      {QuarnDirectTransportAdvertisement(QuarnTransportKind::udp, 1, QuarnDirectPathKind::wifi),
       QuarnDirectTransportAdvertisement(QuarnTransportKind::tcp, 2)});
  auto output = QuarnNode::advertisement(
      input, {{QuarnTransportKind::udp, 4000}, {QuarnTransportKind::tcp, 5000}, {QuarnTransportKind::quic, 0}});
  ASSERT_EQ(output.directTransports().size(), 2u);
  EXPECT_EQ(output.directTransports()[0], QuarnDirectTransportAdvertisement(QuarnTransportKind::tcp, 5000));
  EXPECT_EQ(output.directTransports()[1],
            QuarnDirectTransportAdvertisement(QuarnTransportKind::udp, 4000, QuarnDirectPathKind::wifi));
  EXPECT_EQ(output.deviceID(), input.deviceID());
  EXPECT_TRUE(QuarnNode::advertisement(input, {}).directTransports().empty());
}

}  // namespace
}  // namespace quarn
