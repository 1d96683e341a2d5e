#include "Quarn/connectivity/QuarnOverlayDirectory.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "Quarn/foundation/QuarnDiagnostics.hpp"
#include "Quarn/foundation/QuarnDiagnosticsSink.hpp"
#include "Quarn/foundation/QuarnError.hpp"
#include "Quarn/peers/QuarnConnectionFailure.hpp"
#include "Quarn/peers/QuarnHostCatalogCodec.hpp"
#include "Quarn/transport/QuarnNetworkFrameworkBackend.hpp"
#include "platform/concurrency/Sleep.hpp"
#include "platform/concurrency/Task.hpp"
#include "platform/foundation/Error.hpp"
#include "platform/foundation/PosixErrorCode.hpp"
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
using Directory = QuarnOverlayDirectory;
using Configuration = QuarnOverlayDirectoryConfiguration;
using Kind = QuarnTransportKind;
using Path = QuarnDirectPathKind;
using namespace std::chrono_literals;
namespace probing = QuarnOverlayDirectoryProbing;

// The "transport" lines are debug lines: enabled before the logger first reads
// its setting. The setting is the whole program's, so the signalling client's
// lines, which its own tests read, stay on too.
const bool overlayTransportLinesEnabled = [] { return ::setenv("QRAN_LOG", "transport,remote_signaling", 0) == 0; }();

class OverlayLines final : public QuarnDiagnosticsSink {
 public:
  awaitable<void> recordLog(const QuarnDiagnosticsLogEvent& event) override {
    std::lock_guard guard(lock_);
    lines_.push_back(event.message);
    co_return;
  }
  std::vector<std::string> containing(const std::string& text) {
    std::lock_guard guard(lock_);
    std::vector<std::string> found;
    for (const auto& line : lines_)
      if (line.find(text) != std::string::npos) found.push_back(line.substr(line.find("] ") + 2));
    return found;
  }

 private:
  std::mutex lock_;
  std::vector<std::string> lines_;
};

QuarnPeerAdvertisement advertisementOf(std::optional<fd::UUID> deviceID,
                                       std::vector<QuarnDirectTransportAdvertisement> transports) {
  return QuarnPeerAdvertisement(3, deviceID, std::string("key"), DeviceType::mac, std::nullopt, std::nullopt,
                                std::nullopt, std::nullopt, std::move(transports));
}

/// An overlay probe server on loopback answering with a fixed reply.
class ProbeHost {
 public:
  /// On `fixedPort`, or on a port the system picks.
  explicit ProbeHost(QuarnOverlayProbeResponse response, std::uint16_t fixedPort = 0)
      : server_(QuarnOverlayProbeServer::make(backend_, fixedPort, provider(std::move(response), calls_))) {
    port = runAwaitable(server_->start());
  }
  ~ProbeHost() { runAwaitable(server_->stop()); }
  static ProbeHost device(const std::string& name, fd::UUID deviceID, std::uint16_t directPort = 38453,
                          std::uint16_t fixedPort = 0) {
    return ProbeHost({name, DeviceType::mac, advertisementOf(deviceID, {{Kind::tcp, directPort}})}, fixedPort);
  }
  int calls() const { return calls_->load(); }
  std::uint16_t port = 0;

 private:
  static QuarnOverlayProbeServer::PayloadProvider provider(QuarnOverlayProbeResponse response,
                                                           std::shared_ptr<std::atomic<int>> calls) {
    return [response, calls]() -> awaitable<QuarnOverlayProbeResponse> {
      calls->fetch_add(1);
      co_return response;
    };
  }
  std::shared_ptr<networking::QuarnNetworkBackend> backend_ = std::make_shared<QuarnNetworkFrameworkBackend>();
  std::shared_ptr<std::atomic<int>> calls_ = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<QuarnOverlayProbeServer> server_;
};

/// A TCP port on loopback where nothing listens.
std::uint16_t closedPort() {
  auto server = QuarnOverlayProbeServer::make(std::make_shared<QuarnNetworkFrameworkBackend>(), 0, nullptr);
  auto port = runAwaitable(server->start());
  runAwaitable(server->stop());
  return port;
}

/// A seed provider whose answers a test scripts and whose calls it counts;
/// a held call waits (through cancellation too) until released.
struct ScriptedSeeds {
  struct State {
    std::mutex lock;
    std::vector<QuarnOverlaySeed> seeds;
    bool fail = false;
    std::atomic<int> calls{0};
    std::atomic<int> held{0};
    std::atomic<bool> holding{false};
    std::atomic<int> released{0};
    /// A held call that is cancelled ends with the cancellation unless this is set.
    std::atomic<bool> ignoresCancellation{true};
  };
  std::shared_ptr<State> state = std::make_shared<State>();

  Configuration::SeedProvider provider() const {
    return [state = state]() -> awaitable<std::vector<QuarnOverlaySeed>> {
      const int call = state->calls.fetch_add(1) + 1;
      if (state->holding.load()) {
        state->held.fetch_add(1);
        while (state->released.load() < call) {
          bool cancelled = false;
          try {
            co_await pc::sleepFor(5ms);
          } catch (const fd::CancellationError&) {
            if (!state->ignoresCancellation.load()) throw;
            cancelled = true;
          }
          // Once cancelled, sleeps end at once: wait in a task of its own, which
          // suspends this one (on the main executor) without blocking it.
          if (cancelled) {
            auto pause = []() -> awaitable<void> { co_await pc::sleepFor(5ms); };
            auto waiting = pc::Task<void>::spawn(std::move(pause));
            co_await waiting.value();
          }
        }
      }
      std::lock_guard guard(state->lock);
      if (state->fail) throw QuarnError::timeout();
      co_return state->seeds;
    };
  }
  void set(std::vector<QuarnOverlaySeed> seeds, bool fail = false) {
    std::lock_guard guard(state->lock);
    state->seeds = std::move(seeds);
    state->fail = fail;
  }
};

Configuration configurationWith(Configuration::SeedProvider provider, Configuration::Duration interval = 1h) {
  return Configuration(std::nullopt, interval, 2s, 1, 0s, QuarnDirectConnectionPolicy::defaultPolicy(),
                       std::move(provider));
}

// ---------------------------------------------------------------------------
// Configuration, seeds and texts

TEST(QuarnOverlayDirectoryConfiguration, InitializersAndTheirDefaults) {
  const auto policy = QuarnDirectConnectionPolicy::defaultPolicy();
  Configuration::SeedProvider none;
  Configuration plain(std::nullopt, 30s, 3s, policy, none);
  EXPECT_EQ(plain.probePort, 38450);
  EXPECT_TRUE(plain.usesDefaultProbePort);
  EXPECT_EQ(plain.probeAttempts, 1);
  EXPECT_EQ(plain.probeRetryDelay, Configuration::Duration::zero());
  EXPECT_EQ(plain.retainedPeerExpiration, 120s);
  Configuration zeroPort(std::uint16_t{0}, 30s, 3s, 5s, policy, none);
  EXPECT_EQ(zeroPort.probePort, 0);
  EXPECT_FALSE(zeroPort.usesDefaultProbePort);
  EXPECT_EQ(zeroPort.retainedPeerExpiration, 5s);
  for (auto [given, stored] : {std::pair<std::int64_t, std::int64_t>{0, 1}, {-3, 1}, {4, 4}}) {
    Configuration attempts(std::nullopt, 30s, 3s, given, 1s, policy, none);
    EXPECT_EQ(attempts.probeAttempts, stored) << given;
    EXPECT_EQ(attempts.retainedPeerExpiration, 120s);
  }
  Configuration all(7u, -1s, 0s, 2, 250ms, 9s, policy, none);
  EXPECT_EQ(all.refreshInterval, -1s);
  EXPECT_EQ(all.probeRetryDelay, 250ms);
  EXPECT_EQ(all.retainedPeerExpiration, 9s);
}

TEST(QuarnOverlaySeed, TrimsItsHostAndComparesBothFields) {
  EXPECT_EQ(QuarnOverlaySeed("  Mac.Example\n", std::nullopt).host, "Mac.Example");
  EXPECT_EQ(QuarnOverlaySeed("   ", 5).host, "");
  EXPECT_EQ(QuarnOverlaySeed(" a ", 5), QuarnOverlaySeed("a", 5));
  EXPECT_NE(QuarnOverlaySeed("a", 5), QuarnOverlaySeed("a", std::nullopt));
  EXPECT_NE(QuarnOverlaySeed("a", 5), QuarnOverlaySeed("A", 5));
  std::unordered_set<QuarnOverlaySeed> set{{"a", 5}, {" a", 5}, {"a", std::nullopt}};
  EXPECT_EQ(set.size(), 2u);
}

TEST(QuarnOverlayDirectoryProbing, Texts) {
  EXPECT_EQ(probing::durationText(2s), "2.0 seconds");
  EXPECT_EQ(probing::durationText(250ms), "0.25 seconds");
  EXPECT_EQ(probing::durationText(1500ms), "1.5 seconds");
  EXPECT_EQ(probing::transportsText(advertisementOf(std::nullopt, {{Kind::udp, 38454}, {Kind::tcp, 38453}})),
            "udp:38454,tcp:38453");
  EXPECT_EQ(probing::transportsText(advertisementOf(std::nullopt, {})), "none");
  auto refused = std::make_exception_ptr(QuarnConnectionFailure(QuarnConnectionFailureReason::connectionRefused,
                                                                fd::PosixErrorCode::econnrefused, "no listener"));
  EXPECT_EQ(probing::failureReasonText(refused), "connectionRefused posix=61 detail=no listener");
}

// ---------------------------------------------------------------------------
// Probing real servers

TEST(QuarnOverlayDirectoryProbing, AcceptsRepliesWithADeviceAndATransportOnly) {
  auto lines = std::make_shared<OverlayLines>();
  auto token = QuarnDiagnostics::addSink(lines);
  auto backend = std::make_shared<QuarnNetworkFrameworkBackend>();
  const auto deviceID = fd::UUID::random();
  auto good = ProbeHost::device("Studio", deviceID);
  ProbeHost anonymous({"Anon", DeviceType::mac, advertisementOf(std::nullopt, {{Kind::tcp, 1}, {Kind::udp, 2}})});
  ProbeHost bare({"Bare", DeviceType::mac, advertisementOf(fd::UUID::random(), {})});
  const auto configuration =
      Configuration(std::nullopt, 1h, 2s, 3, 0s, QuarnDirectConnectionPolicy::defaultPolicy(), nullptr);

  auto candidate = runAwaitable(probing::probeCandidate(backend, {" 127.0.0.1 ", good.port}, configuration));
  ASSERT_TRUE(candidate);
  EXPECT_EQ(candidate->deviceID, deviceID);
  EXPECT_EQ(candidate->host, "127.0.0.1");
  EXPECT_EQ(candidate->name, "Studio");
  EXPECT_EQ(candidate->deviceType, DeviceType::mac);

  EXPECT_FALSE(runAwaitable(probing::probeCandidate(backend, {"127.0.0.1", anonymous.port}, configuration)));
  EXPECT_FALSE(runAwaitable(probing::probeCandidate(backend, {"127.0.0.1", bare.port}, configuration)));
  // Not retried.
  EXPECT_EQ(anonymous.calls(), 1);
  EXPECT_EQ(bare.calls(), 1);
  const auto prefix = [](std::uint16_t port) { return "Overlay seed 127.0.0.1:" + std::to_string(port) + " "; };
  EXPECT_TRUE(eventually([&] { return lines->containing("ignored on attempt").size(); }, 2));
  EXPECT_EQ(lines->containing(prefix(anonymous.port)),
            std::vector<std::string>{prefix(anonymous.port) +
                                     "ignored on attempt 1: missingDeviceID=true directTransports=2"});
  EXPECT_EQ(
      lines->containing(prefix(bare.port)),
      std::vector<std::string>{prefix(bare.port) + "ignored on attempt 1: missingDeviceID=false directTransports=0"});
  EXPECT_TRUE(lines->containing(prefix(good.port)).empty());  // a first-attempt success is not logged
  QuarnDiagnostics::removeSink(token);
}

TEST(QuarnOverlayDirectoryProbing, RetriesAFailingSeedUntilItsAttemptsAreSpent) {
  auto lines = std::make_shared<OverlayLines>();
  auto token = QuarnDiagnostics::addSink(lines);
  auto backend = std::make_shared<QuarnNetworkFrameworkBackend>();
  const auto port = closedPort();
  const auto configuration =
      Configuration(std::nullopt, 1h, 300ms, 3, 200ms, QuarnDirectConnectionPolicy::defaultPolicy(), nullptr);
  const auto start = pc::ContinuousClock::now();
  EXPECT_FALSE(runAwaitable(probing::probeCandidate(backend, {"127.0.0.1", port}, configuration)));
  EXPECT_GE(pc::ContinuousClock::now() - start, 400ms);  // two retry delays
  const auto prefix = "Overlay seed 127.0.0.1:" + std::to_string(port) + " ";
  ASSERT_TRUE(eventually([&] { return lines->containing(prefix).size(); }, 3));
  auto logged = lines->containing(prefix);
  EXPECT_TRUE(logged[0].starts_with(prefix + "failed attempt 1; retrying after 0.2 seconds reason=")) << logged[0];
  EXPECT_TRUE(logged[1].starts_with(prefix + "failed attempt 2; retrying after 0.2 seconds reason=")) << logged[1];
  EXPECT_TRUE(logged[2].starts_with(prefix + "failed after 3 attempt(s) timeout=0.3 seconds reason=")) << logged[2];

  // A whole list: empty hosts are skipped, duplicates probed once each.
  const auto deviceID = fd::UUID::random();
  auto good = ProbeHost::device("Studio", deviceID);
  const auto once = Configuration(std::nullopt, 1h, 2s, QuarnDirectConnectionPolicy::defaultPolicy(), nullptr);
  auto candidates = runAwaitable(probing::probeCandidates(
      backend, {{"127.0.0.1", good.port}, {"  ", good.port}, {"127.0.0.1", good.port}, {"127.0.0.1", port}}, once));
  EXPECT_EQ(candidates.size(), 2u);
  EXPECT_EQ(good.calls(), 2);
  EXPECT_TRUE(lines->containing("Overlay seed :").empty());
  QuarnDiagnostics::removeSink(token);
}

// A seed that answers only from its second attempt on: the success is logged with its attempt.
TEST(QuarnOverlayDirectoryProbing, ASeedThatAnswersOnTheSecondAttemptIsLoggedAsSuch) {
  auto lines = std::make_shared<OverlayLines>();
  auto token = QuarnDiagnostics::addSink(lines);
  auto backend = std::make_shared<QuarnNetworkFrameworkBackend>();
  const auto port = closedPort();
  const auto configuration =
      Configuration(std::nullopt, 1h, 300ms, 3, 500ms, QuarnDirectConnectionPolicy::defaultPolicy(), nullptr);
  const auto prefix = "Overlay seed 127.0.0.1:" + std::to_string(port) + " ";
  auto probe = pc::Task<std::optional<QuarnOverlayDirectoryCandidate>>::spawn([backend, port, configuration] {
    return probing::probeCandidate(backend, {"127.0.0.1", port}, configuration);
  });
  // The first attempt finds nobody; the server comes up during the retry delay.
  ASSERT_TRUE(eventually([&] { return !lines->containing(prefix + "failed attempt 1;").empty(); }));
  const auto deviceID = fd::UUID::random();
  auto late = ProbeHost::device("Studio", deviceID, 38453, port);
  auto candidate = runAwaitable(probe.value());
  ASSERT_TRUE(candidate);
  EXPECT_EQ(candidate->deviceID, deviceID);
  ASSERT_TRUE(eventually([&] { return lines->containing(prefix).size(); }, 2));
  EXPECT_EQ(lines->containing(prefix)[1], prefix + "succeeded on attempt 2 directTransports=tcp:38453");
  EXPECT_EQ(late.calls(), 1);
  QuarnDiagnostics::removeSink(token);
}

// ---------------------------------------------------------------------------
// Resolution and retention

QuarnOverlayDirectoryCandidate candidateOf(fd::UUID deviceID, std::string host, std::string name,
                                           std::vector<QuarnDirectTransportAdvertisement> transports) {
  return {deviceID, std::move(host), std::move(name), DeviceType::mac,
          advertisementOf(deviceID, std::move(transports))};
}

TEST(QuarnOverlayDirectoryResolution, PreferredTransportsAndCandidates) {
  const auto policy = QuarnDirectConnectionPolicy::defaultPolicy();
  using T = QuarnDirectTransportAdvertisement;
  struct Row {
    const char* name;
    T x;
    T y;
    bool preferred;
  };
  const std::vector<Row> rows = {
      {"wired udp over wifi tcp", {Kind::udp, 9, Path::wired}, {Kind::tcp, 9, Path::wifi}, true},
      {"no path ranks as other", {Kind::udp, 9, std::nullopt}, {Kind::udp, 9, Path::awdl}, false},
      {"quic after tcp on one path", {Kind::quic, 9, Path::wifi}, {Kind::tcp, 9, Path::wifi}, false},
      {"the lower port", {Kind::tcp, 8, Path::wifi}, {Kind::tcp, 9, Path::wifi}, true},
      {"equal: neither", {Kind::tcp, 9, Path::wifi}, {Kind::tcp, 9, Path::wifi}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(policy.prefers(row.x, row.y), row.preferred);
  }
  // The earlier of two equal entries stays.
  auto best = policy.best(
      advertisementOf(std::nullopt,
                      {{Kind::tcp, 9, Path::wifi}, {Kind::udp, 5, Path::wired}, {Kind::udp, 5, Path::wired}})
          .directTransports());
  ASSERT_TRUE(best);
  EXPECT_EQ(best->port, 5);
  EXPECT_EQ(best->transportKind, Kind::udp);

  const auto id = fd::UUID::random();
  auto a = candidateOf(id, "100.64.0.9", "A", {{Kind::tcp, 1}});
  auto b = candidateOf(id, "100.64.0.2", "A", {{Kind::tcp, 1}});
  EXPECT_TRUE(Directory::isPreferredCandidate(b, a, policy));
  EXPECT_FALSE(Directory::isPreferredCandidate(a, b, policy));
  EXPECT_TRUE(Directory::isPreferredCandidate(candidateOf(id, "z", "A", {{Kind::udp, 1, Path::wired}}), b, policy));
  EXPECT_EQ(Directory::overlayEndpoint("h", advertisementOf(std::nullopt, {}), policy),
            QuarnNetworkEndpoint::makeHostPort(QuarnNetworkHost("h"), 0));
}

TEST(QuarnOverlayDirectoryResolution, OnePeerPerDeviceInNameOrderWithoutTheLocalDevice) {
  const auto local = fd::UUID::random();
  auto directory = Directory::make(configurationWith(nullptr), local);
  const auto one = fd::UUID::random();
  const auto two = fd::UUID::random();
  const auto three = fd::UUID::random();
  auto peers = directory->resolvePeers({candidateOf(one, "100.64.0.9", "Beta", {{Kind::tcp, 7, Path::wifi}}),
                                        candidateOf(two, "100.64.0.3", "alpha", {{Kind::tcp, 7}}),
                                        candidateOf(one, "100.64.0.8", "Beta", {{Kind::udp, 6, Path::wired}}),
                                        candidateOf(local, "100.64.0.1", "Me", {{Kind::tcp, 7}}),
                                        candidateOf(three, "100.64.0.4", "Alpha", {{Kind::tcp, 5}})});
  ASSERT_EQ(peers.size(), 3u);
  EXPECT_EQ(peers[0].name(), "Alpha");
  EXPECT_EQ(peers[1].name(), "Beta");
  EXPECT_EQ(peers[2].name(), "alpha");
  EXPECT_EQ(peers[1].endpoint(), QuarnNetworkEndpoint::makeHostPort(QuarnNetworkHost("100.64.0.8"), 6));
  EXPECT_EQ(peers[1].id(), QuarnPeerID(one));
}

TEST(QuarnOverlayDirectoryResolution, RetainedPeersExpireAndFollowTheSeeds) {
  auto directory = Directory::make(configurationWith(nullptr), std::nullopt);
  const auto t = pc::ContinuousInstant(10h);
  auto resolved = directory->resolvePeers({candidateOf(fd::UUID::random(), "mac.example", "Mac", {{Kind::tcp, 7}}),
                                           candidateOf(fd::UUID::random(), "pc.example", "PC", {{Kind::tcp, 7}})});
  const std::vector<QuarnOverlaySeed> seeds = {{"MAC.example ", std::nullopt}, {"pc.example", 1}};
  EXPECT_EQ(directory->peersByRetainingRecentResolvedPeers(resolved, seeds, t).size(), 2u);
  // An empty probe result gives the retained peers; the seed host matches whatever its case.
  EXPECT_EQ(directory->peersByRetainingRecentResolvedPeers({}, seeds, t + 60s).size(), 2u);
  // A refresh that resolves a peer drops retained ones whose host is no seed any more, and returns only its own.
  auto pcOnly = directory->resolvePeers({candidateOf(fd::UUID::random(), "pc.example", "PC 2", {{Kind::tcp, 7}})});
  auto returned = directory->peersByRetainingRecentResolvedPeers(pcOnly, {{"pc.example", 1}}, t + 60s);
  ASSERT_EQ(returned.size(), 1u);
  EXPECT_EQ(returned[0].name(), "PC 2");
  EXPECT_EQ(directory->retainedPeerCount(), 2u);  // the two pc.example peers
  // Expiry: an age equal to the expiration stays, one second more goes.
  EXPECT_EQ(directory->retainedPeersAfterSeedRefreshFailure(t + 120s).size(), 2u);
  EXPECT_EQ(directory->retainedPeersAfterSeedRefreshFailure(t + 180s).size(), 1u);
  EXPECT_EQ(directory->retainedPeersAfterSeedRefreshFailure(t + 181s).size(), 0u);
}

// ---------------------------------------------------------------------------
// The directory

// A device hosting two apps is two peers: the device's identifier with each
// app's, named after the catalog entries, behind the device's one endpoint.
TEST(QuarnOverlayDirectoryResolution, ADeviceHostingTwoAppsIsTwoPeersWithOneEndpoint) {
  auto directory = Directory::make(configurationWith(nullptr), std::nullopt);
  const auto device = fd::UUID::random();
  const QuarnHostCatalog catalog({QuarnHostCatalogEntry::make("app.viewer", "Viewer", {}, {}),
                                  QuarnHostCatalogEntry::make("app.editor", "Editor", {}, {})});
  const QuarnPeerAdvertisement advertisement(3, device, std::string("key"), DeviceType::mac, std::nullopt, std::nullopt,
                                             std::nullopt, std::nullopt, {{Kind::tcp, 7, Path::wifi}},
                                             QuarnHostCatalogCodec::addingCatalog(catalog, {}));
  auto peers = directory->resolvePeers({{device, "100.64.0.5", "Studio", DeviceType::mac, advertisement}});
  ASSERT_EQ(peers.size(), 2u);
  const auto endpoint = QuarnNetworkEndpoint::makeHostPort(QuarnNetworkHost("100.64.0.5"), 7);
  EXPECT_EQ(peers[0].name(), "Editor");
  EXPECT_EQ(peers[0].id(), QuarnPeerID(device, "app.editor"));
  EXPECT_EQ(peers[1].name(), "Viewer");
  EXPECT_EQ(peers[1].id(), QuarnPeerID(device, "app.viewer"));
  for (const auto& peer : peers) {
    EXPECT_EQ(peer.endpoint(), endpoint) << peer.name();
    EXPECT_FALSE(QuarnHostCatalogCodec::catalog(peer.advertisement())) << peer.name();
  }
}

class OverlayDirectoryTest : public ::testing::Test {
 protected:
  void TearDown() override {
    seeds.state->released.store(1000);
    if (directory) runAwaitable(directory->stop());
  }
  void make(Configuration::Duration interval = 1h) {
    directory = Directory::make(configurationWith(seeds.provider(), interval), std::nullopt);
    auto count = publications;
    auto last = lastPublished;
    runAwaitable(directory->setOnPeersChanged([count, last](const std::vector<QuarnPeer>& peers) {
      count->fetch_add(1);
      last->store(static_cast<int>(peers.size()));
    }));
  }
  pc::Task<void> refreshInTask() {
    auto d = directory;
    return pc::Task<void>::spawn([d]() -> awaitable<void> { co_await d->refresh(); });
  }
  static bool ended(const pc::Task<void>& task) { return task.isFinished(); }

  ScriptedSeeds seeds;
  std::shared_ptr<Directory> directory;
  std::shared_ptr<std::atomic<int>> publications = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<int>> lastPublished = std::make_shared<std::atomic<int>>(-1);
};

TEST_F(OverlayDirectoryTest, PublishesRealProbeRepliesAndAnUnchangedRefreshNotifiesNobody) {
  auto studio = ProbeHost::device("Studio", fd::UUID::random());
  auto office = ProbeHost::device("Office", fd::UUID::random());
  seeds.set({{"127.0.0.1", studio.port}, {"127.0.0.1", office.port}});
  make(150ms);
  auto observed = std::make_shared<std::atomic<int>>(0);
  auto token = runAwaitable(directory->addPeersChangedObserver([observed](const auto&) { observed->fetch_add(1); }));
  runAwaitable(directory->start());
  ASSERT_TRUE(eventually([&] { return directory->discoveredPeers().size(); }, 2));
  EXPECT_EQ(directory->discoveredPeers()[0].name(), "Office");
  EXPECT_TRUE(directory->isSearching());
  // Further periodic refreshes find the same peers.
  ASSERT_TRUE(eventually([&] { return seeds.state->calls.load(); }, ::testing::Ge(4)));
  EXPECT_EQ(publications->load(), 1);
  EXPECT_EQ(observed->load(), 1);
  // A second start makes no second loop.
  runAwaitable(directory->start());
  const int calls = seeds.state->calls.load();
  std::this_thread::sleep_for(400ms);
  EXPECT_LE(seeds.state->calls.load() - calls, 3);

  runAwaitable(directory->removePeersChangedObserver(token));
  // Stop while a refresh is under way (held in its seed request, so that the stop cannot fall between
  // two refreshes instead): the empty list goes out and searching ends at once.
  seeds.state->holding.store(true);
  ASSERT_TRUE(eventually([&] { return seeds.state->held.load(); }, 1));
  const int heldCall = seeds.state->calls.load();
  runAwaitable(directory->stop());
  EXPECT_FALSE(directory->isSearching());
  EXPECT_TRUE(directory->discoveredPeers().empty());
  EXPECT_EQ(publications->load(), 2);
  EXPECT_EQ(lastPublished->load(), 0);
  EXPECT_EQ(observed->load(), 1);
  // The stop does not end that refresh: it completes and publishes what it found, searching stays off,
  // and no later refresh follows.
  seeds.state->released.store(heldCall);
  ASSERT_TRUE(eventually([&] { return publications->load(); }, 3));
  EXPECT_EQ(lastPublished->load(), 2);
  EXPECT_FALSE(directory->isSearching());
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(seeds.state->calls.load(), heldCall);
  runAwaitable(directory->stop());
  EXPECT_EQ(publications->load(), 4);
  runAwaitable(directory->stop());  // nothing more to publish
  EXPECT_EQ(publications->load(), 4);
}

// With no pause between refreshes the next starts as soon as the last has ended.
TEST_F(OverlayDirectoryTest, AZeroRefreshIntervalRefreshesBackToBack) {
  make(0s);
  runAwaitable(directory->start());
  // With the hour of the other tests there is one refresh; here they follow each other.
  ASSERT_TRUE(eventually([&] { return seeds.state->calls.load(); }, ::testing::Ge(20), 5000ms));
  runAwaitable(directory->stop());
  const int calls = seeds.state->calls.load();
  std::this_thread::sleep_for(100ms);
  EXPECT_LE(seeds.state->calls.load() - calls, 1);
}

TEST_F(OverlayDirectoryTest, RequestsDuringARefreshCollapseIntoOneMore) {
  make();
  seeds.state->holding.store(true);
  auto first = refreshInTask();
  ASSERT_TRUE(eventually([&] { return seeds.state->held.load(); }, 1));
  std::vector<pc::Task<void>> waiting = {refreshInTask(), refreshInTask(), refreshInTask()};
  std::this_thread::sleep_for(50ms);
  seeds.state->released.store(1);
  // Exactly one more refresh serves all three.
  ASSERT_TRUE(eventually([&] { return seeds.state->held.load(); }, 2));
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(ended(waiting[0]));
  seeds.state->released.store(2);
  for (auto& task : waiting) runAwaitable(task.value(), 5s);
  runAwaitable(first.value(), 5s);
  EXPECT_EQ(seeds.state->calls.load(), 2);
}

TEST_F(OverlayDirectoryTest, PauseCancelsTheRefreshAndReleasesWaiters) {
  auto studio = ProbeHost::device("Studio", fd::UUID::random());
  seeds.set({{"127.0.0.1", studio.port}});
  make();
  seeds.state->holding.store(true);
  seeds.state->ignoresCancellation.store(false);
  auto waiter = refreshInTask();
  ASSERT_TRUE(eventually([&] { return seeds.state->held.load(); }, 1));
  runAwaitable(directory->pauseRefreshes());
  const auto pausedAt = pc::ContinuousClock::now();
  runAwaitable(waiter.value(), 2s);
  EXPECT_LT(pc::ContinuousClock::now() - pausedAt, 500ms);
  EXPECT_TRUE(directory->isRefreshPaused());
  EXPECT_FALSE(directory->isSearching());
  seeds.state->released.store(1);
  std::this_thread::sleep_for(100ms);
  // The cancelled refresh published nothing; a refresh while paused returns at once without asking.
  EXPECT_EQ(publications->load(), 0);
  runAwaitable(directory->refresh(), 2s);
  EXPECT_EQ(seeds.state->calls.load(), 1);

  seeds.state->holding.store(false);
  runAwaitable(directory->resumeRefreshes(false));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(seeds.state->calls.load(), 1);
  runAwaitable(directory->resumeRefreshes(true));  // not paused: nothing
  runAwaitable(directory->pauseRefreshes());
  runAwaitable(directory->resumeRefreshes(true));
  ASSERT_TRUE(eventually([&] { return lastPublished->load(); }, 1));
  EXPECT_EQ(seeds.state->calls.load(), 2);
}

TEST_F(OverlayDirectoryTest, AProcessorEndingAfterAPauseLeavesTheNewOneInCharge) {
  make();
  seeds.state->holding.store(true);
  auto first = refreshInTask();
  ASSERT_TRUE(eventually([&] { return seeds.state->held.load(); }, 1));
  // The paused processor is still inside its seed request when a new one starts.
  runAwaitable(directory->pauseRefreshes());
  runAwaitable(directory->resumeRefreshes(true));
  ASSERT_TRUE(eventually([&] { return seeds.state->held.load(); }, 2));
  seeds.state->released.store(1);
  std::this_thread::sleep_for(100ms);
  // The new processor still runs: a refresh waits for it and starts no other.
  auto waiter = refreshInTask();
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(seeds.state->held.load(), 2);
  EXPECT_FALSE(ended(waiter));
  seeds.state->released.store(3);
  runAwaitable(waiter.value(), 5s);
  EXPECT_EQ(seeds.state->calls.load(), 3);
  runAwaitable(first.value(), 5s);
}

TEST_F(OverlayDirectoryTest, EmptyAndFailingSeedListsAndTheRetainedPeers) {
  auto lines = std::make_shared<OverlayLines>();
  auto token = QuarnDiagnostics::addSink(lines);
  auto studio = ProbeHost::device("Studio", fd::UUID::random());
  seeds.set({{"127.0.0.1", studio.port}});
  make();
  runAwaitable(directory->refresh());
  EXPECT_EQ(directory->discoveredPeers().size(), 1u);
  EXPECT_EQ(directory->retainedPeerCount(), 1u);
  // The seed provider fails: the retained peer stays published.
  seeds.set({}, true);
  runAwaitable(directory->refresh());
  EXPECT_EQ(directory->discoveredPeers().size(), 1u);
  EXPECT_EQ(publications->load(), 1);
  // No seeds at all: the table is emptied and the empty list published.
  seeds.set({});
  runAwaitable(directory->refresh());
  EXPECT_TRUE(directory->discoveredPeers().empty());
  EXPECT_EQ(directory->retainedPeerCount(), 0u);
  EXPECT_EQ(publications->load(), 2);
  ASSERT_TRUE(eventually([&] { return lines->containing("Overlay directory refresh ").size(); }, 5));
  EXPECT_EQ(lines->containing("Overlay directory refresh "),
            (std::vector<std::string>{
                "Overlay directory refresh 1 started: seeds=1 attempts=1",
                "Overlay directory refresh 1 completed: candidates=1 resolvedPeers=1 peers=1",
                "Overlay directory refresh 2 failed: timedOut detail=Operation timed out; retainedPeers=1",
                "Overlay directory refresh 3 started: seeds=0 attempts=1",
                "Overlay directory refresh 3 completed: seeds=0 peers=0"}));
  EXPECT_EQ(lines->containing("after seed refresh failure"),
            std::vector<std::string>{"Overlay directory retained 1 peer(s) after seed refresh failure"});
  QuarnDiagnostics::removeSink(token);
}

}  // namespace
}  // namespace quarn
