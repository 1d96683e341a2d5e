#include "Quarn/peers/QuarnPeer.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

namespace {

using platform::foundation::UUID;
using quarn::DeviceType;
using quarn::QuarnDiscoveredInterface;
using quarn::QuarnPeer;
using quarn::QuarnPeerAdvertisement;
using quarn::QuarnPeerID;
using quarn::QuarnResolvedServiceAddress;
using Kind = quarn::QuarnDiscoveredInterfaceKind;
using quarn::networking::QuarnNetworkEndpoint;
using quarn::networking::QuarnNetworkHost;
using quarn::networking::QuarnNetworkInterfaceType;

const UUID kPeerDevice = *UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
const auto kEndpoint = QuarnNetworkEndpoint::makeService("Studio", "_quarn._tcp", "local");

TEST(QuarnPeerTest, IdentityAloneDecidesEquality) {
  QuarnPeer a(QuarnPeerID(kPeerDevice), "A", DeviceType::mac, kEndpoint, QuarnPeerAdvertisement(1));
  QuarnPeer b(QuarnPeerID(kPeerDevice), "B", DeviceType::iPad, QuarnNetworkEndpoint::makeOpaque("x"),
              QuarnPeerAdvertisement(2), {QuarnNetworkHost{"10.0.0.1"}});
  QuarnPeer app(kPeerDevice, "a", "A", DeviceType::mac, kEndpoint, QuarnPeerAdvertisement(1));
  QuarnPeer blankApp(kPeerDevice, "   ", "A", DeviceType::mac, kEndpoint, QuarnPeerAdvertisement(1));
  EXPECT_EQ(a, b);
  EXPECT_NE(a, app);
  EXPECT_EQ(blankApp.appID(), std::nullopt);
  EXPECT_EQ(blankApp, a);
  std::unordered_set<QuarnPeer> set{a, b, app};
  EXPECT_EQ(set.size(), 2u);
  EXPECT_EQ(app.deviceID(), kPeerDevice);
}

TEST(QuarnPeerTest, ServiceAddressesDerivedOnlyWhenNoneGiven) {
  QuarnPeer derived(QuarnPeerID(kPeerDevice), "A", DeviceType::mac, kEndpoint, QuarnPeerAdvertisement(),
                    {QuarnNetworkHost{"10.0.0.1"}, QuarnNetworkHost{"fe80::1%en0"}});
  ASSERT_EQ(derived.resolvedServiceAddresses().size(), 2u);
  EXPECT_EQ(derived.resolvedServiceAddresses()[1], QuarnResolvedServiceAddress(QuarnNetworkHost{"fe80::1%en0"}));
  EXPECT_FALSE(derived.resolvedServiceAddresses()[0].hasInterfaceScope());

  QuarnResolvedServiceAddress scoped(QuarnNetworkHost{"10.9.9.9"}, "en0", Kind::wifi);
  QuarnPeer given(QuarnPeerID(kPeerDevice), "A", DeviceType::mac, kEndpoint, QuarnPeerAdvertisement(),
                  {QuarnNetworkHost{"10.0.0.1"}}, {scoped});
  EXPECT_EQ(given.resolvedServiceAddresses(), std::vector<QuarnResolvedServiceAddress>{scoped});
  EXPECT_TRUE(QuarnResolvedServiceAddress(QuarnNetworkHost{"h"}, "").hasInterfaceScope());
}

TEST(QuarnPeerTest, EndpointIsTheHostPortOrTheServiceWithoutInterface) {
  auto peerAt = [](QuarnNetworkEndpoint endpoint) {
    return QuarnPeer(UUID::random(), std::nullopt, "Studio", DeviceType::mac, std::move(endpoint),
                     QuarnPeerAdvertisement());
  };
  auto hostPort = QuarnNetworkEndpoint::makeHostPort(QuarnNetworkHost("fe80::1%eth0"), 9);
  EXPECT_EQ(peerAt(hostPort).endpoint(), hostPort);
  EXPECT_EQ(peerAt(QuarnNetworkEndpoint::makeService("Studio", "_quarn._tcp", "local", "eth0")).endpoint(),
            QuarnNetworkEndpoint::makeService("Studio", "_quarn._tcp", "local"));
  EXPECT_EQ(peerAt(QuarnNetworkEndpoint::makeOpaque("unix:/tmp/s")).endpoint(), std::nullopt);
}

TEST(QuarnDiscoveredInterfaceTest, ClassifiesByNameThenType) {
  struct Row {
    const char* name;
    QuarnNetworkInterfaceType type;
    Kind kind;
    std::optional<int> priority;
  };
  const Row rows[] = {
      {"anpi0", QuarnNetworkInterfaceType::other, Kind::applePrivateNCM, 0},
      {"AWDL0", QuarnNetworkInterfaceType::wifi, Kind::awdl, 1},
      {"llw0", QuarnNetworkInterfaceType::wifi, Kind::lowLatencyWireless, 2},
      {"en7", QuarnNetworkInterfaceType::wiredEthernet, Kind::wiredEthernet, 3},
      {" bridge100 ", QuarnNetworkInterfaceType::other, Kind::bridge, 4},
      {"utun3", QuarnNetworkInterfaceType::other, Kind::overlay, std::nullopt},
      {"pdp_ip0", QuarnNetworkInterfaceType::wifi, Kind::cellular, std::nullopt},
      {"lo0", QuarnNetworkInterfaceType::other, Kind::loopback, std::nullopt},
      {"loft", QuarnNetworkInterfaceType::wifi, Kind::loopback, std::nullopt},
      {"en0", QuarnNetworkInterfaceType::wifi, Kind::wifi, std::nullopt},
      {"en0", QuarnNetworkInterfaceType::other, Kind::other, std::nullopt},
      {"rmnet0", QuarnNetworkInterfaceType::cellular, Kind::cellular, std::nullopt},
      {"x", QuarnNetworkInterfaceType("thunderbolt"), Kind::other, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    QuarnDiscoveredInterface interface(row.name, row.type, 4);
    EXPECT_EQ(interface.kind(), row.kind);
    EXPECT_EQ(interface.proximityPriority(), row.priority);
    EXPECT_EQ(interface.isProximityPreferred(), row.priority.has_value());
    EXPECT_EQ(interface.isPeerToPeer(), row.kind == Kind::awdl);
  }
  QuarnDiscoveredInterface en0("en0", QuarnNetworkInterfaceType::wifi, 4);
  EXPECT_EQ(en0.backendInterface().index, 4);
  EXPECT_NE(en0, QuarnDiscoveredInterface("en0", QuarnNetworkInterfaceType::wifi, 5));
  EXPECT_EQ(quarn::discoveredInterfaceKindFromRawValue("lowLatencyWireless"), Kind::lowLatencyWireless);
  EXPECT_EQ(quarn::discoveredInterfaceKindFromRawValue("AWDL"), std::nullopt);
}

}  // namespace
