// The portable discovery over an injected DNS-SD backend whose browser the
// test drives.
#include "Quarn/node/QuarnPortableDiscovery.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "Quarn/node/tests/DiscoveryTestSupport.hpp"
#include "platform/concurrency/Actor.hpp"
#include "test-support/TestSupport.hpp"

namespace quarn {
namespace {

namespace fd = platform::foundation;
namespace pc = platform::concurrency;
using networking::QuarnDNSServiceBrowserEvent;
using networking::QuarnDNSServiceIdentity;
using networking::QuarnDNSServiceInstance;
using networking::QuarnNetworkHost;
using networking::QuarnTXTRecord;
using testsupport::eventually;

using Event = QuarnDNSServiceBrowserEvent;
using Continuation = pc::AsyncStream<Event>::Continuation;

/// A browser whose events the test sends; it counts starts and cancels.
class DrivenBrowser final : public networking::QuarnDNSServiceBrowser {
 public:
  boost::asio::awaitable<void> start() override {
    starts.fetch_add(1);
    if (failStart) throw networking::QuarnNetworkError(networking::QuarnNetworkErrorCode::unsupported, "no daemon");
    co_return;
  }
  boost::asio::awaitable<pc::AsyncStream<Event>> makeEventStream() override {
    auto [stream, continuation] = pc::AsyncStream<Event>::makeStream(pc::BufferingPolicy::unbounded());
    std::lock_guard guard(lock);
    continuations.push_back(continuation);
    co_return std::move(stream);
  }
  boost::asio::awaitable<void> cancel() override {
    cancels.fetch_add(1);
    std::lock_guard guard(lock);
    for (auto& c : continuations) c.finish();
    co_return;
  }
  void send(const Event& event) {
    std::lock_guard guard(lock);
    for (auto& c : continuations) c.yield(event);
  }
  bool hasStream() {
    std::lock_guard guard(lock);
    return !continuations.empty();
  }

  std::atomic<int> starts{0}, cancels{0};
  bool failStart = false;
  std::mutex lock;
  std::vector<Continuation> continuations;
};

class DrivenBackend final : public networking::QuarnDNSServiceBackend {
 public:
  std::shared_ptr<networking::QuarnDNSServiceBrowser> makeBrowser(
      const networking::QuarnDNSServiceConfiguration&) override {
    auto browser = std::make_shared<DrivenBrowser>();
    browser->failStart = failNextStart.exchange(false);
    std::lock_guard guard(lock);
    browsers.push_back(browser);
    return browser;
  }
  std::shared_ptr<networking::QuarnDNSServiceAdvertiser> makeAdvertiser(const QuarnDNSServiceIdentity&,
                                                                        const std::optional<std::string>&,
                                                                        std::uint16_t, const QuarnTXTRecord&) override {
    return nullptr;
  }
  std::shared_ptr<DrivenBrowser> browser(std::size_t index) {
    std::lock_guard guard(lock);
    return index < browsers.size() ? browsers[index] : nullptr;
  }
  std::size_t count() {
    std::lock_guard guard(lock);
    return browsers.size();
  }

  std::atomic<bool> failNextStart{false};
  std::mutex lock;
  std::vector<std::shared_ptr<DrivenBrowser>> browsers;
};

QuarnDNSServiceInstance instance(const std::string& name, const fd::UUID& deviceID,
                                 std::vector<QuarnDirectTransportAdvertisement> transports,
                                 std::vector<QuarnNetworkHost> addresses, std::optional<std::uint32_t> index) {
  QuarnPeerAdvertisement advertisement(3, deviceID, "key", DeviceType::mac, std::nullopt, std::nullopt, std::nullopt,
                                       std::nullopt, std::move(transports));
  return QuarnDNSServiceInstance(QuarnDNSServiceIdentity(name, "_quarn-default._tcp", "local", index), std::nullopt,
                                 std::move(addresses), 5000,
                                 QuarnTXTRecord::fromDictionary(advertisement.toTXTRecord()), 120);
}

class PortableDiscovery : public ::testing::Test {
 protected:
  void SetUp() override {
    discovery = std::make_shared<QuarnPortableDiscovery>("_quarn-default._tcp", true, false,
                                                         QuarnDirectConnectionPolicy::defaultPolicy(), ownID,
                                                         [backend = backend] { return backend; });
    discovery->setOnPeersChanged([this](const std::vector<QuarnPeer>& peers) { publications.push_back(peers); });
  }
  void TearDown() override {
    discoverytest::onMainExecutor([&] { discovery.reset(); });
  }
  std::shared_ptr<DrivenBrowser> startBrowse(std::size_t index = 0) {
    discoverytest::onMainExecutor([&] { discovery->startDiscovery(); });
    EXPECT_TRUE(eventually([&] { return backend->browser(index) && backend->browser(index)->hasStream(); }));
    return backend->browser(index);
  }
  std::vector<QuarnPeer> peers() {
    return discoverytest::onMainExecutor([&] { return discovery->discoveredPeers(); });
  }

  std::shared_ptr<DrivenBackend> backend = std::make_shared<DrivenBackend>();
  fd::UUID ownID = fd::UUID::random();
  fd::UUID peerID = fd::UUID::random();
  std::shared_ptr<QuarnPortableDiscovery> discovery;
  std::vector<std::vector<QuarnPeer>> publications;  // main executor
};

TEST_F(PortableDiscovery, RanksADevicesInstancesAndPublishesWhatChangedOnly) {
  auto browser = startBrowse();
  using T = QuarnDirectTransportAdvertisement;
  browser->send(Event::makeAdded(instance("Beta", peerID, {T(QuarnTransportKind::tcp, 7000, QuarnDirectPathKind::wifi)},
                                          {QuarnNetworkHost("10.0.1.2")}, 7)));
  browser->send(
      Event::makeAdded(instance("Beta", peerID, {T(QuarnTransportKind::udp, 7001, QuarnDirectPathKind::wired)},
                                {QuarnNetworkHost("10.0.0.2"), QuarnNetworkHost("10.0.1.2")}, 4)));
  browser->send(Event::makeAdded(instance("Self", ownID, {}, {QuarnNetworkHost("10.0.0.1")}, 4)));
  ASSERT_TRUE(eventually([&] {
    auto list = peers();
    return list.size() == 1 && list[0].discoveredInterfaces().size() == 2;
  }));
  auto peer = peers()[0];
  EXPECT_EQ(peer.deviceID(), peerID);
  ASSERT_TRUE(peer.backendEndpoint().hostPort().has_value());
  EXPECT_EQ(peer.backendEndpoint().hostPort()->host, QuarnNetworkHost("10.0.0.2"));
  EXPECT_EQ(peer.backendResolvedAddresses(),
            (std::vector<QuarnNetworkHost>{QuarnNetworkHost("10.0.0.2"), QuarnNetworkHost("10.0.1.2")}));
  EXPECT_EQ(peer.discoveredInterfaces()[0].name(), "if4");
  EXPECT_EQ(peer.discoveredInterfaces()[1].name(), "if7");

  // The same instance again publishes nothing; a new address of the same
  // peer (equal by identifier) is published.
  const auto before = discoverytest::onMainExecutor([&] { return publications.size(); });
  browser->send(
      Event::makeChanged(instance("Beta", peerID, {T(QuarnTransportKind::udp, 7001, QuarnDirectPathKind::wired)},
                                  {QuarnNetworkHost("10.0.0.2"), QuarnNetworkHost("10.0.1.2")}, 4)));
  browser->send(
      Event::makeChanged(instance("Beta", peerID, {T(QuarnTransportKind::udp, 7001, QuarnDirectPathKind::wired)},
                                  {QuarnNetworkHost("10.0.0.3")}, 4)));
  ASSERT_TRUE(eventually([&] { return peers().at(0).backendResolvedAddresses()[0] == QuarnNetworkHost("10.0.0.3"); }));
  EXPECT_EQ(discoverytest::onMainExecutor([&] { return publications.size(); }), before + 1);
}

TEST_F(PortableDiscovery, DropsEventsOfAStoppedBrowseAndCancelsIt) {
  auto browser = startBrowse();
  discoverytest::onMainExecutor([&] { discovery->stopDiscovery(); });
  browser->send(Event::makeAdded(instance("Beta", peerID, {}, {QuarnNetworkHost("10.0.0.2")}, 4)));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(peers().empty());
  EXPECT_TRUE(eventually([&] { return browser->cancels.load() == 1; }));
}

TEST_F(PortableDiscovery, AStartAfterAFailureCancelsTheFailedBrowse) {
  auto first = startBrowse();
  first->send(Event::makeFailed(networking::QuarnNetworkError(networking::QuarnNetworkErrorCode::other, "lost")));
  ASSERT_TRUE(eventually([&] { return !discoverytest::onMainExecutor([&] { return discovery->isSearching(); }); }));
  auto second = startBrowse(1);
  EXPECT_TRUE(eventually([&] { return first->cancels.load() == 1; }));
  // The failed browse's late events change nothing.
  first->send(Event::makeAdded(instance("Beta", peerID, {}, {QuarnNetworkHost("10.0.0.2")}, 4)));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(peers().empty());
  EXPECT_EQ(second->cancels.load(), 0);
}

TEST_F(PortableDiscovery, ReleasedWithoutAStopCancelsItsBrowse) {
  auto browser = startBrowse();
  discoverytest::onMainExecutor([&] { discovery.reset(); });
  EXPECT_TRUE(eventually([&] { return browser->cancels.load() == 1; }));
}

}  // namespace
}  // namespace quarn
