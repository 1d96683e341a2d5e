// Which interface a connection's path goes through, and whether it carries
// traffic, from a hand-made network state.
#include <gtest/gtest.h>

#include <net/if.h>

#include "platform/network/NetworkPath.hpp"

namespace {

using namespace platform::network;
using boost::asio::ip::make_address;

NetworkState sampleState(unsigned ethernetFlags) {
  NetworkState state;
  NetworkLink lo;
  lo.index = 1;
  lo.name = "lo";
  lo.flags = IFF_UP | IFF_LOOPBACK | IFF_RUNNING;
  lo.kind = NetworkInterfaceKind::loopback;
  NetworkLink eth;
  eth.index = 2;
  eth.name = "eth0";
  eth.flags = ethernetFlags;
  eth.kind = NetworkInterfaceKind::wired;
  state.links = {lo, eth};
  NetworkAddress loopbackAddress;
  loopbackAddress.interfaceIndex = 1;
  loopbackAddress.address = make_address("127.0.0.1");
  loopbackAddress.prefixLength = 8;
  NetworkAddress ethernetAddress;
  ethernetAddress.interfaceIndex = 2;
  ethernetAddress.address = make_address("192.0.2.10");
  ethernetAddress.prefixLength = 24;
  state.addresses = {loopbackAddress, ethernetAddress};
  NetworkRoute defaultRoute;
  defaultRoute.outputInterfaceIndex = 2;
  defaultRoute.gateway = make_address("192.0.2.1");
  defaultRoute.table = 254;
  defaultRoute.type = 1;
  state.routes = {defaultRoute};
  return state;
}

TEST(NetworkPath, TakesTheInterfaceOfTheLocalAddressElseTheRouteToThePeer) {
  struct Row {
    const char* name;
    unsigned ethernetFlags;
    std::optional<NetworkPathEndpoint> local;
    std::optional<NetworkPathEndpoint> remote;
    std::optional<std::string> interface;
    NetworkPath::Status status;
  };
  const unsigned upRunning = IFF_UP | IFF_RUNNING;
  const Row rows[] = {
      {"loopback", upRunning, NetworkPathEndpoint{make_address("127.0.0.1"), 5000},
       NetworkPathEndpoint{make_address("127.0.0.1"), 6000}, "lo", NetworkPath::Status::satisfied},
      {"local address", upRunning, NetworkPathEndpoint{make_address("192.0.2.10"), 5000},
       NetworkPathEndpoint{make_address("198.51.100.7"), 9}, "eth0", NetworkPath::Status::satisfied},
      {"IPv4-mapped local address", upRunning, NetworkPathEndpoint{make_address("::ffff:192.0.2.10"), 5000},
       std::nullopt, "eth0", NetworkPath::Status::satisfied},
      {"unbound socket: the default route", upRunning, NetworkPathEndpoint{make_address("0.0.0.0"), 5000},
       NetworkPathEndpoint{make_address("198.51.100.7"), 9}, "eth0", NetworkPath::Status::satisfied},
      {"link up but not running", IFF_UP, NetworkPathEndpoint{make_address("192.0.2.10"), 5000}, std::nullopt, "eth0",
       NetworkPath::Status::unsatisfied},
      {"no route for IPv6", upRunning, std::nullopt, NetworkPathEndpoint{make_address("2001:db8::1"), 9},
       std::nullopt, NetworkPath::Status::unsatisfied},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto path = pathFor(sampleState(row.ethernetFlags), row.local, row.remote);
    EXPECT_EQ(path.status, row.status);
    if (row.interface) {
      ASSERT_EQ(path.interfaces.size(), 1u);
      EXPECT_EQ(path.interfaces[0].name, *row.interface);
      EXPECT_TRUE(path.supportsIPv4);
      EXPECT_FALSE(path.supportsIPv6);
    } else {
      EXPECT_TRUE(path.interfaces.empty());
    }
    if (row.local) {
      ASSERT_TRUE(path.localEndpoint);
      EXPECT_TRUE(path.localEndpoint->address.is_v4()) << "a mapped address was not written as IPv4";
    }
  }
}

}  // namespace
