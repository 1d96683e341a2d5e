// The portable discovery over an injected DNS-SD backend whose browser the
// test drives.
#include "Quarn/node/QuarnPortableDiscovery.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <random>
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

using discoverytest::DrivenBackend;
using discoverytest::DrivenBrowser;

QuarnDNSServiceInstance instance(const std::string& name, const std::optional<fd::UUID>& deviceID,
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
    discoverytest::onMainExecutor([&] {
      discovery->setOnPeersChanged([this](const std::vector<QuarnPeer>& peers) { publications.push_back(peers); });
    });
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
  /// Returns once `of` has handled every event sent before: a failure and a
  /// ready event go through the stream after them.
  static void settle(QuarnPortableDiscovery& of, DrivenBrowser& browser) {
    auto searching = [&] { return discoverytest::onMainExecutor([&] { return of.isSearching(); }); };
    browser.send(Event::makeFailed(networking::QuarnNetworkError(networking::QuarnNetworkErrorCode::other, "pause")));
    ASSERT_TRUE(eventually([&] { return !searching(); }));
    browser.send(Event::makeReady());
    ASSERT_TRUE(eventually(searching));
  }

  std::shared_ptr<DrivenBackend> backend = std::make_shared<DrivenBackend>();
  fd::UUID ownID = fd::UUID::random();
  fd::UUID peerID = fd::UUID::random();
  std::shared_ptr<QuarnPortableDiscovery> discovery;
  std::vector<std::vector<QuarnPeer>> publications;  // main executor
};

TEST_F(PortableDiscovery, ItsSearchFlagsAndPeersNotifyTheirObserversAndEqualWritesOfThemAreSilent) {
  using Values = discoverytest::ObservedValues<bool>;
  Values searching(discovery, [](const QuarnPortableDiscovery& d) { return d.isSearching(); });
  Values ready(discovery, [](const QuarnPortableDiscovery& d) { return d.isBrowserReady(); });
  discoverytest::ObservedValues<std::size_t> listed(
      discovery, [](const QuarnPortableDiscovery& d) { return d.discoveredPeers().size(); });
  ASSERT_TRUE(eventually([&] { return std::pair(ready.values().size(), listed.values().size()); },
                         ::testing::Pair(::testing::Gt(0u), ::testing::Gt(0u))));
  auto browser = startBrowse();
  browser->send(Event::makeReady());
  browser->send(Event::makeAdded(instance("Beta", peerID, {}, {QuarnNetworkHost("10.0.1.2")}, 4)));
  ASSERT_TRUE(eventually([&] { return listed.changes(); }, std::vector<std::size_t>{0, 1}));
  discoverytest::onMainExecutor([&] { discovery->stopDiscovery(); });
  ASSERT_TRUE(eventually([&] { return listed.changes(); }, std::vector<std::size_t>{0, 1, 0}));
  EXPECT_TRUE(eventually([&] { return searching.values(); }, std::vector<bool>{false, true, false}));
  EXPECT_TRUE(eventually([&] { return ready.values(); }, std::vector<bool>{false, true, false}));

  // A tracked read hears of a write once; a stop that writes the flags it
  // finds is silent, while a new callback (no equality) always notifies.
  struct Row {
    const char* name;
    std::function<void()> write;
    int expectedCalls;
  };
  const Row rows[] = {
      {"stop while idle", [&] { discovery->stopDiscovery(); }, 0},
      {"same policy", [&] { discovery->setDirectConnectionPolicy(discovery->directConnectionPolicy()); }, 0},
      {"new callback", [&] { discovery->setOnPeersChanged([](const std::vector<QuarnPeer>&) {}); }, 1},
      {"start", [&] { discovery->startDiscovery(); }, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto calls = std::make_shared<std::atomic<int>>(0);
    discoverytest::onMainExecutor([&] {
      (void)pc::withObservationTracking(
          [&] {
            (void)discovery->onPeersChanged();
            (void)discovery->directConnectionPolicy();
            return discovery->isSearching() || discovery->isBrowserReady();
          },
          [calls] { calls->fetch_add(1); });
      row.write();
      row.write();
    });
    discoverytest::onMainExecutor([] {});
    EXPECT_EQ(calls->load(), row.expectedCalls);
  }
  EXPECT_FALSE(discoverytest::onMainExecutor([&] { return discovery->localNetworkAccessDenied(); }));
}

TEST_F(PortableDiscovery, RanksADevicesInstancesAndPublishesWhatChangedOnly) {
  auto browser = startBrowse();
  using T = QuarnDirectTransportAdvertisement;
  browser->send(Event::makeAdded(instance("Beta", peerID, {T(QuarnTransportKind::tcp, 7000, QuarnDirectPathKind::wifi)},
                                          {QuarnNetworkHost("10.0.1.2")}, 7)));
  browser->send(
      Event::makeAdded(instance("Beta", peerID, {T(QuarnTransportKind::udp, 7001, QuarnDirectPathKind::wired)},
                                {QuarnNetworkHost("10.0.0.2"), QuarnNetworkHost("10.0.1.2")}, 4)));
  browser->send(Event::makeAdded(instance("Self", ownID, {}, {QuarnNetworkHost("10.0.0.1")}, 4)));
  ASSERT_TRUE(eventually(
      [&] {
        auto list = peers();
        return std::pair(list.size(), list.empty() ? 0 : list[0].discoveredInterfaces().size());
      },
      std::pair<std::size_t, std::size_t>(1, 2)));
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
  ASSERT_TRUE(eventually([&] { return peers().at(0).backendResolvedAddresses()[0].description(); }, "10.0.0.3"));
  EXPECT_EQ(discoverytest::onMainExecutor([&] { return publications.size(); }), before + 1);
}

std::vector<PublishedPeerSnapshot> snapshotsOf(const std::vector<QuarnPeer>& peers) {
  std::vector<PublishedPeerSnapshot> out;
  for (const auto& peer : peers) out.push_back(PublishedPeerSnapshot::of(peer));
  return out;
}

TEST_F(PortableDiscovery, AListRebuiltDeviceByDeviceIsTheListOfEveryDeviceRebuilt) {
  // Instances come, change (also from one device to another, or to none)
  // and go at random. At checkpoints a policy that ranks alike (it adds a
  // kind that nothing advertises) makes the next event rebuild every device
  // from the same table: the list must stay as it was.
  auto browser = startBrowse();
  std::mt19937 random(20261217);
  std::vector<std::optional<fd::UUID>> devices{ownID, std::nullopt};
  for (int i = 0; i < 10; ++i) devices.push_back(fd::UUID::random());
  using T = QuarnDirectTransportAdvertisement;
  const std::vector<std::vector<T>> transports{
      {},
      {T(QuarnTransportKind::udp, 7001, QuarnDirectPathKind::wired)},
      {T(QuarnTransportKind::tcp, 7000, QuarnDirectPathKind::wifi)},
      {T(QuarnTransportKind::tcp, 7002, QuarnDirectPathKind::wired), T(QuarnTransportKind::udp, 7003)}};
  const std::vector<QuarnNetworkHost> hosts{QuarnNetworkHost("10.0.0.2"), QuarnNetworkHost("10.0.0.3"),
                                            QuarnNetworkHost("fe80::1%eth0")};
  auto pick = [&](std::size_t size) { return std::uniform_int_distribution<std::size_t>(0, size - 1)(random); };
  std::map<std::string, QuarnDNSServiceInstance> table;
  const auto nowhere = QuarnDNSServiceIdentity("Nowhere", "_quarn-default._tcp", "local", std::nullopt);
  auto checkpoint = [&](int step) {
    SCOPED_TRACE("after step " + std::to_string(step));
    settle(*discovery, *browser);
    const auto rebuilt = discoverytest::onMainExecutor([&] { return snapshotsOf(discovery->discoveredPeers()); });
    discoverytest::onMainExecutor([&] {
      auto policy = discovery->directConnectionPolicy();
      auto& order = policy.preferredTransportOrder;
      if (order.back() == QuarnTransportKind::quic)
        order.pop_back();
      else
        order.push_back(QuarnTransportKind::quic);
      discovery->setDirectConnectionPolicy(policy);
    });
    browser->send(Event::makeRemoved(nowhere));
    settle(*discovery, *browser);
    const auto everyDevice = discoverytest::onMainExecutor([&] { return snapshotsOf(discovery->discoveredPeers()); });
    EXPECT_EQ(rebuilt.size(), everyDevice.size());
    EXPECT_TRUE(rebuilt == everyDevice);
  };
  for (int step = 1; step <= 600; ++step) {
    const auto index = pick(60);
    const auto name = "Peer " + std::to_string(index);
    auto stored = table.find(name);
    if (stored != table.end() && pick(3) == 0) {
      browser->send(Event::makeRemoved(stored->second.identity));
      table.erase(stored);
    } else {
      std::vector<QuarnNetworkHost> addresses;
      for (const auto& host : hosts)
        if (pick(2) == 0) addresses.push_back(host);
      auto next = instance(name, devices[pick(devices.size())], transports[pick(transports.size())], addresses,
                           index % 4 == 0 ? std::nullopt : std::optional<std::uint32_t>(index % 4));
      browser->send(stored == table.end() ? Event::makeAdded(next) : Event::makeChanged(next));
      table.insert_or_assign(name, next);
    }
    if (step % 150 == 0) checkpoint(step);
  }
}

TEST_F(PortableDiscovery, ANewOwnDeviceOrPolicyReachesEveryDeviceAtTheNextEvent) {
  auto browser = startBrowse();
  using T = QuarnDirectTransportAdvertisement;
  const auto otherID = fd::UUID::random();
  browser->send(
      Event::makeAdded(instance("Beta", peerID, {T(QuarnTransportKind::udp, 7001, QuarnDirectPathKind::wired)},
                                {QuarnNetworkHost("10.0.0.2")}, 4)));
  browser->send(Event::makeAdded(instance("Beta", peerID, {T(QuarnTransportKind::tcp, 7000, QuarnDirectPathKind::wifi)},
                                          {QuarnNetworkHost("10.0.1.2")}, 7)));
  auto gamma = [&](const char* address) { return instance("Gamma", otherID, {}, {QuarnNetworkHost(address)}, 4); };
  browser->send(Event::makeAdded(gamma("10.0.2.2")));
  auto endpointOf = [&](const fd::UUID& deviceID) -> std::optional<std::string> {
    for (const auto& peer : peers())
      if (peer.deviceID() == deviceID && peer.backendEndpoint().hostPort())
        return peer.backendEndpoint().hostPort()->host.description();
    return std::nullopt;
  };
  ASSERT_TRUE(eventually([&] { return std::pair(endpointOf(peerID), endpointOf(otherID)); },
                         ::testing::Pair(std::optional<std::string>("10.0.0.2"), ::testing::Ne(std::nullopt))));

  // Wi-Fi first: Beta's Wi-Fi instance becomes its best once Gamma changes.
  discoverytest::onMainExecutor([&] {
    auto policy = discovery->directConnectionPolicy();
    policy.preferredLocalPathOrder = {QuarnDirectPathKind::wifi, QuarnDirectPathKind::wired};
    discovery->setDirectConnectionPolicy(policy);
  });
  browser->send(Event::makeChanged(gamma("10.0.2.3")));
  ASSERT_TRUE(eventually([&] { return endpointOf(otherID); }, std::optional<std::string>("10.0.2.3")));
  EXPECT_EQ(endpointOf(peerID), "10.0.1.2");

  // Beta as the own device leaves the list at Gamma's next change.
  discoverytest::onMainExecutor([&] { discovery->setLocalDeviceID(peerID); });
  browser->send(Event::makeChanged(gamma("10.0.2.4")));
  ASSERT_TRUE(eventually([&] { return endpointOf(otherID); }, std::optional<std::string>("10.0.2.4")));
  EXPECT_EQ(endpointOf(peerID), std::nullopt);
}

TEST_F(PortableDiscovery, DropsEventsOfAStoppedBrowseAndCancelsIt) {
  auto browser = startBrowse();
  discoverytest::onMainExecutor([&] { discovery->stopDiscovery(); });
  browser->send(Event::makeAdded(instance("Beta", peerID, {}, {QuarnNetworkHost("10.0.0.2")}, 4)));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(peers().empty());
  EXPECT_TRUE(eventually([&] { return browser->cancels.load(); }, 1));
}

TEST_F(PortableDiscovery, AStartAfterAFailureCancelsTheFailedBrowse) {
  auto first = startBrowse();
  first->send(Event::makeFailed(networking::QuarnNetworkError(networking::QuarnNetworkErrorCode::other, "lost")));
  ASSERT_TRUE(eventually([&] { return !discoverytest::onMainExecutor([&] { return discovery->isSearching(); }); }));
  auto second = startBrowse(1);
  EXPECT_TRUE(eventually([&] { return first->cancels.load(); }, 1));
  // The failed browse's late events change nothing.
  first->send(Event::makeAdded(instance("Beta", peerID, {}, {QuarnNetworkHost("10.0.0.2")}, 4)));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(peers().empty());
  EXPECT_EQ(second->cancels.load(), 0);
}

TEST_F(PortableDiscovery, ReleasedWithoutAStopCancelsItsBrowse) {
  auto browser = startBrowse();
  discoverytest::onMainExecutor([&] { discovery.reset(); });
  EXPECT_TRUE(eventually([&] { return browser->cancels.load(); }, 1));
}

}  // namespace
}  // namespace quarn
