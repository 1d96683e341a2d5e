// The discovery over the scripted DNS-SD shim: its results layer and its TXT
// monitor see the same reports, as they would from avahi.
#include "Quarn/node/QuarnDiscovery.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "Quarn/node/tests/DiscoveryTestSupport.hpp"
#include "platform/concurrency/Actor.hpp"
#include "platform/concurrency/Sleep.hpp"
#include "platform/dnssd/ScriptedShim.hpp"
#include "test-support/TestSupport.hpp"

namespace quarn {
namespace {

namespace fd = platform::foundation;
namespace pc = platform::concurrency;
using networking::QuarnNetworkEndpoint;
using networking::QuarnNetworkHost;
using platform::dnssd::ScriptedShim;
using testsupport::eventually;

ScriptedShim::Record serviceRecord(const std::string& name, const QuarnTXTMap& txt, std::string ipv4 = "10.77.0.2",
                                   std::uint32_t interfaceIndex = 1) {
  ScriptedShim::Record record;
  record.instanceName = name + "._quarn-default._tcp.local";
  record.hostName = "beta.local";
  record.port = 5000;
  record.interfaceIndex = interfaceIndex;
  record.ttl = 120;
  record.ipv4 = std::move(ipv4);
  for (const auto& [key, value] : txt) record.txt.emplace_back(key, value);
  return record;
}

QuarnTXTMap advertisementTXT(const fd::UUID& deviceID, std::uint16_t tcpPort, QuarnMetadata metadata = {}) {
  return QuarnPeerAdvertisement(3, deviceID, "key", DeviceType::mac, std::nullopt, std::nullopt, std::nullopt,
                                std::nullopt, {QuarnDirectTransportAdvertisement(QuarnTransportKind::tcp, tcpPort)},
                                std::move(metadata))
      .toTXTRecord();
}

class ScriptedDiscovery : public ::testing::Test {
 protected:
  void SetUp() override {
    shim.reset();
    shim.reportReadyDuringBrowseStart(false);
    discovery =
        QuarnDiscovery::make("_quarn-default._tcp", true, false, QuarnDirectConnectionPolicy::defaultPolicy(), ownID);
    std::weak_ptr<std::vector<std::vector<QuarnPeer>>> weak = publications;
    discoverytest::onMainExecutor([&] {
      discovery->setOnPeersChanged([weak](const std::vector<QuarnPeer>& peers) {
        if (auto list = weak.lock()) list->push_back(peers);
      });
    });
  }
  void TearDown() override {
    discoverytest::onMainExecutor([&] { discovery.reset(); });
    // The monitor's thread releases its browse once it has ended.
    EXPECT_TRUE(eventually(
        [&] { return std::pair<std::size_t, std::size_t>(shim.browseReleases(), shim.browseStarts().size()); },
        ::testing::Truly([](const auto& counts) { return counts.first == counts.second; })));
  }

  /// Starts a search and waits until its browse and its monitor's browse run.
  void start(std::size_t expectedStarts = 2) {
    discoverytest::onMainExecutor([&] { discovery->startDiscovery(); });
    ASSERT_TRUE(eventually([&] { return shim.browseStarts().size(); }, expectedStarts));
  }
  std::vector<QuarnPeer> peers() {
    return discoverytest::onMainExecutor([&] { return discovery->discoveredPeers(); });
  }
  std::size_t publicationCount() {
    return discoverytest::onMainExecutor([&] { return publications->size(); });
  }

  ScriptedShim& shim = ScriptedShim::shared();
  platform::dnssd::ScopedShim installed{ScriptedShim::shared().table()};
  fd::UUID ownID = fd::UUID::random();
  fd::UUID peerID = fd::UUID::random();
  std::shared_ptr<QuarnDiscovery> discovery;
  // Touched on the main executor only.
  std::shared_ptr<std::vector<std::vector<QuarnPeer>>> publications =
      std::make_shared<std::vector<std::vector<QuarnPeer>>>();
};

TEST_F(ScriptedDiscovery, FollowsATXTChangeInPlaceAndPublishesChangedContentOfTheSamePeer) {
  start();
  shim.emitBrowseToEach(2, 0, serviceRecord("Beta", advertisementTXT(peerID, 5000)));
  ASSERT_TRUE(eventually(
      [&] {
        auto list = peers();
        return std::pair(list.size(), list.empty() ? 0 : list[0].backendResolvedAddresses().size());
      },
      ::testing::Pair(1u, ::testing::Gt(0u))));
  auto first = peers()[0];
  EXPECT_EQ(first.deviceID(), peerID);
  EXPECT_EQ(first.name(), "Beta");
  EXPECT_EQ(first.backendResolvedAddresses()[0], QuarnNetworkHost("10.77.0.2"));
  ASSERT_TRUE(first.backendEndpoint().service().has_value());
  EXPECT_EQ(first.backendEndpoint().service()->name, "Beta");

  // A new TXT record (same device, so the same peer identifier) and then a
  // new address: each is published although the peer "equals" its old value,
  // and the peer never leaves the list on the way.
  shim.emitBrowseToEach(3, 0, serviceRecord("Beta", advertisementTXT(peerID, 5000, {{"note", "two"}})));
  ASSERT_TRUE(eventually(
      [&] {
        auto list = peers();
        return std::pair(list.size(), list.empty() ? QuarnTXTMap{} : list[0].advertisement().metadata());
      },
      ::testing::Pair(1u, ::testing::Contains(::testing::Key("note")))));
  shim.emitBrowseToEach(3, 0, serviceRecord("Beta", advertisementTXT(peerID, 5000, {{"note", "two"}}), "10.77.0.9"));
  ASSERT_TRUE(eventually(
      [&] {
        auto list = peers();
        return std::pair(list.size(), list.empty() || list[0].backendResolvedAddresses().empty()
                                          ? std::string()
                                          : list[0].backendResolvedAddresses()[0].description());
      },
      ::testing::Pair(1u, "10.77.0.9")));
  discoverytest::onMainExecutor([&] {
    for (const auto& published : *publications) EXPECT_EQ(published.size(), 1u) << "the peer flapped";
  });

  // The same report again publishes nothing.
  const auto count = publicationCount();
  shim.emitBrowseToEach(3, 0, serviceRecord("Beta", advertisementTXT(peerID, 5000, {{"note", "two"}}), "10.77.0.9"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(publicationCount(), count);

  // Removal from the results layer and the monitor.
  shim.emitBrowseToEach(4, 0, serviceRecord("Beta", {}));
  ASSERT_TRUE(eventually([&] { return peers().size(); }, 0u));
}

TEST_F(ScriptedDiscovery, LeavesOutItsOwnDeviceAndRecordsWithoutADeviceID) {
  start();
  shim.emitBrowseToEach(2, 0, serviceRecord("Self", advertisementTXT(ownID, 5000)));
  shim.emitBrowseToEach(2, 0, serviceRecord("Anonymous", {{"proto", "3"}}));
  shim.emitBrowseToEach(2, 0, serviceRecord("Beta", advertisementTXT(peerID, 5000)));
  ASSERT_TRUE(eventually([&] { return peers().size(); }, 1u));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_EQ(peers().size(), 1u);
  EXPECT_EQ(peers()[0].deviceID(), peerID);
}

TEST_F(ScriptedDiscovery, DropsReportsOfASearchThatWasStopped) {
  start();
  // The reports are queued for the main executor while it is busy here, and
  // the search stops before they run: they belong to a search that is over.
  discoverytest::onMainExecutor([&] {
    shim.emitBrowseToEach(1, 0, std::nullopt);
    shim.emitBrowseToEach(2, 0, serviceRecord("Beta", advertisementTXT(peerID, 5000)));
    discovery->stopDiscovery();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(peers().empty());
  EXPECT_EQ(publicationCount(), 0u);
  EXPECT_FALSE(discoverytest::onMainExecutor([&] { return discovery->isBrowserReady() || discovery->isSearching(); }));
}

TEST_F(ScriptedDiscovery, ReleasedWithoutAStopEndsItsBrowseAndItsMonitorWithoutWaiting) {
  start();
  const auto began = std::chrono::steady_clock::now();
  discoverytest::onMainExecutor([&] { discovery.reset(); });
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(200));
  EXPECT_TRUE(eventually([&] { return std::pair(shim.browseReleases(), shim.browseCancels()); },
                         ::testing::Pair(2, ::testing::Ge(2)), std::chrono::milliseconds(3000)));
}

TEST_F(ScriptedDiscovery, AStartAfterAFailureStopsTheFailedBrowserAndMonitor) {
  start();
  shim.emitBrowseToEach(5, 31, std::nullopt);  // the monitor ignores a failure; the browser fails
  ASSERT_TRUE(eventually([&] { return !discoverytest::onMainExecutor([&] { return discovery->isSearching(); }); }));
  EXPECT_EQ(shim.browseReleases(), 0);
  start(4);
  EXPECT_TRUE(eventually([&] { return shim.browseReleases(); }, 2, std::chrono::milliseconds(3000)));
  EXPECT_TRUE(discoverytest::onMainExecutor([&] { return discovery->isSearching(); }));
}

TEST_F(ScriptedDiscovery, ItsSearchFlagsAndPeersNotifyTheirObserversAcrossAStartAFailureAndAStop) {
  using Values = discoverytest::ObservedValues<bool>;
  Values searching(discovery, [](const QuarnDiscovery& d) { return d.isSearching(); });
  Values ready(discovery, [](const QuarnDiscovery& d) { return d.isBrowserReady(); });
  discoverytest::ObservedValues<std::size_t> listed(discovery,
                                                    [](const QuarnDiscovery& d) { return d.discoveredPeers().size(); });
  ASSERT_TRUE(eventually([&] { return std::pair(searching.values().size(), listed.values().size()); },
                         ::testing::Pair(::testing::Gt(0u), ::testing::Gt(0u))));
  start();
  shim.emitBrowseToEach(1, 0, std::nullopt);  // ready
  ASSERT_TRUE(eventually([&] { return ready.values(); }, std::vector<bool>{false, true}));
  shim.emitBrowseToEach(2, 0, serviceRecord("Beta", advertisementTXT(peerID, 5000)));
  ASSERT_TRUE(eventually([&] { return listed.changes(); }, std::vector<std::size_t>{0, 1}));
  shim.emitBrowseToEach(5, 31, std::nullopt);  // the browser fails; its peers stay
  ASSERT_TRUE(eventually([&] { return searching.values(); }, std::vector<bool>{false, true, false}));
  start(4);
  discoverytest::onMainExecutor([&] { discovery->stopDiscovery(); });
  ASSERT_TRUE(eventually([&] { return listed.changes(); }, std::vector<std::size_t>{0, 1, 0}));
  // Each stream's consumer runs on a loop of its own: wait for it to catch up.
  EXPECT_TRUE(eventually([&] { return searching.values(); }, std::vector<bool>{false, true, false, true, false}));
  EXPECT_TRUE(eventually([&] { return ready.values(); }, std::vector<bool>{false, true, false}));
  // A setting's equal write is silent, a new one notifies; the stream ends with the discovery.
  Values peerToPeer(discovery, [](const QuarnDiscovery& d) { return d.enablePeerToPeer(); });
  ASSERT_TRUE(eventually([&] { return peerToPeer.values().size(); }, 1u));
  discoverytest::onMainExecutor([&] { discovery->setEnablePeerToPeer(false); });
  discoverytest::onMainExecutor([&] { discovery->setEnablePeerToPeer(true); });
  ASSERT_TRUE(eventually([&] { return peerToPeer.values(); }, std::vector<bool>{false, true}));
  discoverytest::onMainExecutor([&] { discovery.reset(); });
  EXPECT_TRUE(eventually([&] { return searching.ended() && ready.ended() && listed.ended() && peerToPeer.ended(); }));
}

TEST_F(ScriptedDiscovery, MergesTransportsKeepsOneDevicePerEndpointAndPrefersTheBetterCandidate) {
  const auto wired = QuarnNetworkEndpoint::makeService("Beta", "_quarn-default._tcp", "local", "eth0");
  const auto wifi = QuarnNetworkEndpoint::makeService("Beta", "_quarn-default._tcp", "local", "wlan0");
  auto txt = [&](std::vector<QuarnDirectTransportAdvertisement> transports, fd::UUID id) {
    return QuarnPeerAdvertisement(3, id, "key", DeviceType::mac, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                  std::move(transports))
        .toTXTRecord();
  };
  using T = QuarnDirectTransportAdvertisement;
  discoverytest::onMainExecutor([&] {
    // tcp and udp, then only udp with a new port: tcp stays, ordered tcp, udp.
    discovery->upsertBonjourPeerForTesting(
        "Beta", wired,
        txt({T(QuarnTransportKind::udp, 7000, QuarnDirectPathKind::wired), T(QuarnTransportKind::tcp, 7001)}, peerID),
        {QuarnNetworkHost("10.0.0.2")});
    discovery->upsertBonjourPeerForTesting("Beta", wired,
                                           txt({T(QuarnTransportKind::udp, 7100, QuarnDirectPathKind::wired)}, peerID),
                                           {QuarnNetworkHost("10.0.0.2")});
    auto merged = discovery->discoveredPeers().at(0).advertisement().directTransports();
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_EQ(merged[0], T(QuarnTransportKind::tcp, 7001));
    EXPECT_EQ(merged[1], T(QuarnTransportKind::udp, 7100, QuarnDirectPathKind::wired));

    // A second service of the device with only a Wi-Fi tcp transport: the
    // wired udp one stays the best candidate, its address first.
    discovery->upsertBonjourPeerForTesting("Beta", wifi,
                                           txt({T(QuarnTransportKind::tcp, 7200, QuarnDirectPathKind::wifi)}, peerID),
                                           {QuarnNetworkHost("10.0.1.2"), QuarnNetworkHost("10.0.0.2")});
    const auto& peer = discovery->discoveredPeers().at(0);
    EXPECT_EQ(peer.backendEndpoint(), wired);
    ASSERT_EQ(peer.backendResolvedAddresses().size(), 2u);
    EXPECT_EQ(peer.backendResolvedAddresses()[0], QuarnNetworkHost("10.0.0.2"));

    // The wired endpoint moves to another device: the first keeps its Wi-Fi service.
    const auto other = fd::UUID::random();
    discovery->upsertBonjourPeerForTesting("Beta", wired, txt({T(QuarnTransportKind::udp, 7100)}, other));
    ASSERT_EQ(discovery->discoveredPeers().size(), 2u);
    for (const auto& p : discovery->discoveredPeers())
      EXPECT_EQ(p.backendEndpoint(), p.deviceID() == other ? wired : wifi);

    discovery->removePeerForTesting(wired);
    discovery->removePeerForTesting(wifi);
    EXPECT_TRUE(discovery->discoveredPeers().empty());
  });
}

TEST_F(ScriptedDiscovery, HoldsARecordsDeviceTypeAsTheAdvertisementsConstructorWritesIt) {
  const auto endpoint = QuarnNetworkEndpoint::makeService("Beta", "_quarn-default._tcp", "local", "eth0");
  using T = QuarnDirectTransportAdvertisement;
  auto txt = [&](std::vector<T> transports, const std::string& deviceType) {
    auto record = QuarnPeerAdvertisement(3, peerID, "key", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                         std::nullopt, std::move(transports))
                      .toTXTRecord();
    record["dt"] = deviceType;
    return record;
  };
  struct Row {
    std::string name, wireText;
    bool afterAnEarlierRecord;  // the transports are merged with the earlier record's
    DeviceType deviceType;
    std::string heldText;
  };
  const std::vector<Row> rows{{"a known type", "mac", false, DeviceType::mac, "mac"},
                              {"a type this build does not know", "toaster", false, DeviceType::unknown, "unknown"},
                              {"the same, merged", "toaster", true, DeviceType::unknown, "unknown"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    discoverytest::onMainExecutor([&] {
      if (row.afterAnEarlierRecord)
        discovery->upsertBonjourPeerForTesting("Beta", endpoint, txt({T(QuarnTransportKind::tcp, 7001)}, "mac"));
      discovery->upsertBonjourPeerForTesting("Beta", endpoint, txt({T(QuarnTransportKind::udp, 7000)}, row.wireText));
      const auto& peer = discovery->discoveredPeers().at(0);
      EXPECT_EQ(peer.advertisement().directTransports().size(), row.afterAnEarlierRecord ? 2u : 1u);
      EXPECT_EQ(peer.deviceType(), row.deviceType);
      ASSERT_TRUE(peer.advertisement().deviceTypeWireValue());
      EXPECT_EQ(peer.advertisement().deviceTypeWireValue()->rawValue, row.heldText);
      discovery->removePeerForTesting(endpoint);
    });
  }
}

TEST(DiscoveredInterfaces, SortByProximityThenIndexThenNameAndScopeAddresses) {
  using Type = networking::QuarnNetworkInterfaceType;
  std::vector<QuarnDiscoveredInterface> interfaces{{"utun3", Type::other, 15},   {"en0", Type::wifi, 4},
                                                   {"bridge0", Type::other, 12}, {"en1", Type::wiredEthernet, 6},
                                                   {"llw0", Type::other, 10},    {"awdl0", Type::other, 9},
                                                   {"anpi0", Type::other, 20}};
  std::stable_sort(interfaces.begin(), interfaces.end(), discovery_interfaces::sortsBefore);
  std::vector<std::string> names;
  for (const auto& i : interfaces) names.push_back(i.name());
  EXPECT_EQ(names, (std::vector<std::string>{"anpi0", "awdl0", "llw0", "en1", "bridge0", "en0", "utun3"}));

  struct Case {
    std::string host;
    std::optional<std::string> name;
    std::optional<QuarnDiscoveredInterfaceKind> kind;
  };
  const std::vector<Case> cases{{"fe80::1%en0", "en0", QuarnDiscoveredInterfaceKind::wifi},
                                {"fe80::1%EN0 ", "en0", QuarnDiscoveredInterfaceKind::wifi},
                                {"fe80::2%utun4", "utun4", QuarnDiscoveredInterfaceKind::overlay},
                                {"fe80::3%en7", "en7", QuarnDiscoveredInterfaceKind::other},
                                {"10.0.0.2", std::nullopt, std::nullopt},
                                {"fe80::4", std::nullopt, std::nullopt}};
  for (const auto& c : cases) {
    auto records = discovery_interfaces::resolvedServiceAddresses({QuarnNetworkHost(c.host)}, {{"en0", Type::wifi, 4}});
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].interfaceName(), c.name) << c.host;
    EXPECT_EQ(records[0].interfaceKind(), c.kind) << c.host;
  }
}

}  // namespace
}  // namespace quarn
