#include "TavrinKit/media/TavrinLocalNetworkMonitor.hpp"

#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include <gtest/gtest.h>

#include "test-support/NetworkNamespace.hpp"
#include "test-support/TestSupport.hpp"

namespace tavrin::kit {
namespace {

namespace pn = platform::network;
using Monitor = TavrinLocalNetworkMonitor;
using Role = Monitor::LocalEndpointInterfaceRole;
using Entry = Monitor::InterfaceAddressEntry;
using Type = TavrinInterfaceType;

// Signatures worked out by Python's hashlib from the network bytes and prefix length.
constexpr const char* signature192_168_1_0_24 = "24:41f8c4097645";
constexpr const char* signature192_168_77_0_24 = "24:9e76bedd1962";
constexpr const char* signature10_55_0_0_16 = "16:59021fadba0d";

pn::IPv4Address v4(const char* text) { return *pn::IPv4Address::parse(text); }

Entry ipv4Entry(std::string name, unsigned flags, const char* address, const char* netmask) {
  return Entry{std::move(name), flags, AF_INET, v4(address), v4(netmask)};
}

std::vector<std::string> texts(const std::vector<pn::EndpointHost>& hosts) {
  std::vector<std::string> result;
  for (const auto& host : hosts) result.push_back(host.description());
  return result;
}

constexpr unsigned upRunning = IFF_UP | IFF_RUNNING | IFF_BROADCAST;

TEST(TavrinLocalNetworkMonitor, StartsEmptyAndReplacesBothValuesTogether) {
  Monitor monitor("tests", false);
  EXPECT_EQ(monitor.snapshot(), TavrinLocalNetworkSnapshot{});
  EXPECT_EQ(monitor.snapshot().currentPathKind, TavrinNetworkPathKind::unknown);
  EXPECT_TRUE(monitor.localEndpointHosts().empty());
  EXPECT_EQ(monitor.pathQueueLabel(), "com.tavrin.kit.network-monitor.path.tests");
  EXPECT_EQ(monitor.stateQueueLabel(), "com.tavrin.kit.network-monitor.state.tests");
  TavrinLocalNetworkSnapshot snapshot{TavrinNetworkPathKind::wifi, {"24:aaaaaaaaaaaa"}, {}};
  monitor.replaceCachedNetworkObservationForTesting(snapshot, {pn::EndpointHost::ipv4(v4("192.168.1.2"))});
  EXPECT_EQ(monitor.snapshot(), snapshot);
  EXPECT_EQ(texts(monitor.localEndpointHosts()), std::vector<std::string>{"192.168.1.2"});
}

TEST(TavrinLocalNetworkMonitor, InterfaceRoles) {
  struct Case {
    const char* name;
    std::optional<Type> type;
    std::optional<Role> expected;
  };
  const Case cases[] = {
      {"en0", Type::wifi, Role::wifi},          {"eth0", Type::wiredEthernet, Role::wiredLike},
      {" Bridge100\n", std::nullopt, Role::wiredLike}, {"anpi1", std::nullopt, Role::wiredLike},
      {"awdl0", std::nullopt, std::nullopt},    {"llw0", Type::other, std::nullopt},
      {"lo", Type::loopback, std::nullopt},     {"wwan0", Type::cellular, std::nullopt},
      {"utun3", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Monitor::localEndpointInterfaceRole(c.name, c.type), c.expected);
  }
}

TEST(TavrinLocalNetworkMonitor, SignaturesAndHostsOfAnInterfaceList) {
  const Monitor::InterfaceTypesByName types{{"wlan0", Type::wifi}, {"wlan1", Type::wifi}, {"eth0", Type::wiredEthernet},
                                            {"eth1", Type::wiredEthernet}, {"lo", Type::loopback}};
  const std::vector<Entry> entries = {
      ipv4Entry("wlan0", upRunning, "192.168.1.9", "255.255.255.0"),
      ipv4Entry("WLAN1", upRunning, "192.168.1.10", "255.255.255.0"),  // same /24: one signature
      ipv4Entry("eth0", upRunning, "10.55.3.4", "255.255.0.0"),
      ipv4Entry("bridge100", upRunning, "192.168.77.1", "255.255.255.0"),  // no type, wired by name
      ipv4Entry("eth0", upRunning, "169.254.10.1", "255.255.0.0"),        // link-local
      ipv4Entry("eth0", upRunning, "127.0.0.2", "255.0.0.0"),
      ipv4Entry("eth0", upRunning, "0.1.2.3", "255.255.255.0"),
      ipv4Entry("eth1", IFF_BROADCAST, "192.168.50.1", "255.255.255.0"),              // down
      ipv4Entry("eth1", upRunning | IFF_POINTOPOINT, "192.168.51.1", "255.255.255.0"),  // point-to-point
      ipv4Entry("eth1", upRunning | IFF_LOOPBACK, "192.168.52.1", "255.255.255.0"),
      ipv4Entry("lo", upRunning | IFF_LOOPBACK, "127.0.0.1", "255.0.0.0"),
      ipv4Entry("awdl0", upRunning, "192.168.53.1", "255.255.255.0"),  // no role
      ipv4Entry("eth0", upRunning, "8.8.4.4", "255.255.255.0"),        // a signature, but no private host
      Entry{"eth0", upRunning, AF_INET6, std::nullopt, std::nullopt},
      Entry{"eth0", upRunning, AF_INET, v4("192.168.60.1"), std::nullopt},  // no netmask: a host, no signature
  };
  const Monitor::InterfaceAddressList list = entries;
  EXPECT_EQ(Monitor::subnetSignatures(Role::wifi, types, list), std::vector<std::string>{signature192_168_1_0_24});
  const auto wired = Monitor::subnetSignatures(Role::wiredLike, types, list);
  EXPECT_EQ(wired.size(), 3u);
  EXPECT_TRUE(std::is_sorted(wired.begin(), wired.end()));
  EXPECT_NE(std::find(wired.begin(), wired.end(), signature10_55_0_0_16), wired.end());
  EXPECT_NE(std::find(wired.begin(), wired.end(), signature192_168_77_0_24), wired.end());
  EXPECT_EQ(texts(Monitor::localEndpointHosts(types, list)),
            (std::vector<std::string>{"10.55.3.4", "192.168.1.10", "192.168.1.9", "192.168.60.1", "192.168.77.1"}));
  EXPECT_TRUE(Monitor::subnetSignatures(Role::wifi, types, std::nullopt).empty());
  EXPECT_TRUE(Monitor::localEndpointHosts(types, std::vector<Entry>{}).empty());
  EXPECT_EQ(Monitor::subnetSignature(v4("192.168.1.77"), v4("0.0.0.0")), std::nullopt);
  EXPECT_EQ(Monitor::subnetSignature(v4("192.168.1.77"), v4("255.255.255.0")), signature192_168_1_0_24);
}

TEST(TavrinLocalNetworkMonitor, ProximityInterfaceDiagnostics) {
  EXPECT_EQ(Monitor::proximityInterfaceDiagnostics(std::nullopt), "unavailable");
  EXPECT_EQ(Monitor::proximityInterfaceDiagnostics(std::vector<Entry>{}), "unavailable");
  EXPECT_EQ(Monitor::proximityInterfaceDiagnostics(std::vector<Entry>{
                ipv4Entry("eth0", upRunning, "10.0.0.1", "255.0.0.0")}),
            "none");
  const std::vector<Entry> entries = {
      Entry{"awdl0", 0x8863, AF_INET6, std::nullopt, std::nullopt},
      Entry{"awdl0", 0x8863, AF_PACKET, std::nullopt, std::nullopt},
      Entry{"llw0", 0x8802, std::nullopt, std::nullopt, std::nullopt},
      Entry{"Bridge0", IFF_UP, 99, std::nullopt, std::nullopt},
      Entry{"eth0", upRunning, AF_INET6, std::nullopt, std::nullopt},
  };
  EXPECT_EQ(Monitor::proximityInterfaceDiagnostics(entries),
            "awdl0(up=true,running=true,families=ipv6,link,flags=0x8863),"
            "bridge0(up=true,running=false,families=af99,flags=0x1),"
            "llw0(up=false,running=false,families=none,flags=0x8802)");
  EXPECT_EQ(Monitor::addressFamilyName(AF_INET), "ipv4");
  // The machine's own list gives one of the three kinds of answer, never an empty text.
  EXPECT_FALSE(Monitor::proximityInterfaceDiagnostics().empty());
}

class TestNamespace : public testsupport::NetworkNamespace {
 public:
  TestNamespace() : NetworkNamespace("tvlm") {}
};

TEST(TavrinLocalNetworkMonitor, FollowsTheNetworkOfANamespace) {
  TestNamespace ns;
  if (!ns.created()) GTEST_SKIP() << "network namespaces cannot be created here; the live monitor is not tested";
  // tvw0 passes for a Wi-Fi interface through a sysfs tree of the test's own.
  testsupport::TemporaryDirectory sysfs;
  std::filesystem::create_directories(sysfs.path() / "tvw0" / "wireless");
  ASSERT_EQ(ns.ip("link add tvw0 type veth peer name tve0"), 0);
  ASSERT_EQ(ns.ip("addr add 192.168.77.10/24 dev tvw0"), 0);
  ASSERT_EQ(ns.ip("addr add 10.55.0.9/16 dev tve0"), 0);
  ASSERT_EQ(ns.ip("addr add 169.254.1.1/16 dev tve0"), 0);
  ASSERT_EQ(ns.ip("link set tvw0 up"), 0);
  ASSERT_EQ(ns.ip("link set tve0 up"), 0);
  ASSERT_EQ(ns.ip("route add default via 192.168.77.1 dev tvw0"), 0);

  Monitor monitor("namespace", true, {.networkNamespace = ns.path(), .sysClassNet = sysfs.path()});
  const TavrinLocalNetworkSnapshot expected{
      TavrinNetworkPathKind::wifi, {signature192_168_77_0_24}, {signature10_55_0_0_16}};
  EXPECT_TRUE(testsupport::eventually([&] { return monitor.snapshot(); }, expected));
  EXPECT_EQ(texts(monitor.localEndpointHosts()), (std::vector<std::string>{"10.55.0.9", "192.168.77.10"}));

  // The Wi-Fi address goes away: its signature and its host with it.
  ASSERT_EQ(ns.ip("addr del 192.168.77.10/24 dev tvw0"), 0);
  EXPECT_TRUE(testsupport::eventually([&] {
    return monitor.snapshot().wifiSubnetSignatures.empty() &&
           texts(monitor.localEndpointHosts()) == std::vector<std::string>{"10.55.0.9"};
  }));
  EXPECT_EQ(monitor.snapshot().wiredSubnetSignatures, std::vector<std::string>{signature10_55_0_0_16});

  // A wired default route makes the path wired (the Wi-Fi one left with the
  // interface's last address); a link taken down drops its subnet.
  EXPECT_NE(monitor.snapshot().currentPathKind, TavrinNetworkPathKind::wifi);
  ASSERT_EQ(ns.ip("route add default via 10.55.0.1 dev tve0"), 0);
  EXPECT_TRUE(testsupport::eventually(
      [&] { return monitor.snapshot().currentPathKind == TavrinNetworkPathKind::wired; }));
  ASSERT_EQ(ns.ip("link set tve0 down"), 0);
  EXPECT_TRUE(testsupport::eventually([&] {
    return monitor.snapshot().wiredSubnetSignatures.empty() && monitor.localEndpointHosts().empty();
  }));
}

}  // namespace
}  // namespace tavrin::kit
