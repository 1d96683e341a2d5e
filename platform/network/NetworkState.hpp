// What the kernel's routing layer knows of the network at one moment: the
// links, their addresses and the routes, as NetworkStateMonitor keeps them.
//
//   if (auto route = state.defaultRoute(AddressFamily::ipv4)) {
//     const auto* link = state.link(route->outputInterfaceIndex);
//     ...
//   }
#pragma once

#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/network/NetworkInterfaces.hpp"

namespace platform::network {

enum class AddressFamily { ipv4, ipv6 };

/// "ipv4", "ipv6".
[[nodiscard]] std::string_view addressFamilyName(AddressFamily family);

struct NetworkLink {
  unsigned index = 0;
  std::string name;
  /// IFF_* flags as the kernel reports them (IFF_UP, IFF_RUNNING, IFF_LOOPBACK, IFF_POINTOPOINT, ...).
  unsigned flags = 0;
  NetworkInterfaceKind kind = NetworkInterfaceKind::other;
  /// The driver's link kind ("veth", "bridge", "wireguard", ...); empty for plain devices.
  std::string linkKind;
  /// ARPHRD_* hardware type.
  unsigned short hardwareType = 0;
  unsigned mtu = 0;
  /// The index of the bridge or bond the link is a port of; 0 when none.
  unsigned masterIndex = 0;
  /// "unknown", "notpresent", "down", "lowerlayerdown", "testing", "dormant" or "up".
  std::string operationalState;
  /// Lower-case hex pairs joined by ":"; empty when the link has no hardware address.
  std::string hardwareAddress;

  [[nodiscard]] bool isUp() const noexcept;
  [[nodiscard]] bool isRunning() const noexcept;
  [[nodiscard]] bool isLoopback() const noexcept;
  [[nodiscard]] bool isPointToPoint() const noexcept;
  friend bool operator==(const NetworkLink&, const NetworkLink&) = default;
};

struct NetworkAddress {
  unsigned interfaceIndex = 0;
  AddressFamily family = AddressFamily::ipv4;
  /// The interface's own address (for a point-to-point link, its local end).
  boost::asio::ip::address address;
  unsigned prefixLength = 0;
  /// The far end of a point-to-point link, when it differs from `address`.
  std::optional<boost::asio::ip::address> peer;
  std::optional<boost::asio::ip::address> broadcast;
  /// IFA_F_* flags (IFA_F_TEMPORARY, IFA_F_TENTATIVE, IFA_F_DEPRECATED, ...).
  std::uint32_t flags = 0;
  /// RT_SCOPE_* of the address (universe 0, link 253, host 254).
  unsigned char scope = 0;

  /// The netmask of the prefix length, in the address's family.
  [[nodiscard]] boost::asio::ip::address netmask() const;
  friend bool operator==(const NetworkAddress&, const NetworkAddress&) = default;
};

struct NetworkNextHop {
  std::optional<boost::asio::ip::address> gateway;
  unsigned interfaceIndex = 0;
  friend bool operator==(const NetworkNextHop&, const NetworkNextHop&) = default;
};

struct NetworkRoute {
  AddressFamily family = AddressFamily::ipv4;
  /// Absent for a default route.
  std::optional<boost::asio::ip::address> destination;
  unsigned prefixLength = 0;
  std::optional<boost::asio::ip::address> gateway;
  /// The first next hop's interface; 0 when the route names none.
  unsigned outputInterfaceIndex = 0;
  /// Further next hops of a multipath route, the first one included.
  std::vector<NetworkNextHop> nextHops;
  std::optional<boost::asio::ip::address> preferredSource;
  /// The routing table (RT_TABLE_MAIN is 254); the local table (255) is not kept.
  std::uint32_t table = 0;
  std::uint32_t priority = 0;
  /// RTN_* type (unicast 1, blackhole 6, unreachable 7, prohibit 8, ...).
  unsigned char type = 0;
  unsigned char protocol = 0;
  unsigned char scope = 0;
  unsigned char tos = 0;

  [[nodiscard]] bool isDefault() const noexcept { return prefixLength == 0; }
  friend bool operator==(const NetworkRoute&, const NetworkRoute&) = default;
};

struct NetworkState {
  /// Sorted by index.
  std::vector<NetworkLink> links;
  /// Sorted by interface, family and address.
  std::vector<NetworkAddress> addresses;
  /// In a fixed order: family, table, destination, prefix length, priority.
  std::vector<NetworkRoute> routes;

  [[nodiscard]] const NetworkLink* link(unsigned index) const;
  [[nodiscard]] const NetworkLink* link(std::string_view name) const;
  [[nodiscard]] std::vector<NetworkAddress> addressesOf(unsigned interfaceIndex) const;
  /// The unicast default route of the family in the main table with the lowest
  /// priority whose interface is up; absent when there is none.
  [[nodiscard]] std::optional<NetworkRoute> defaultRoute(AddressFamily family) const;
  /// The interface names in index order.
  [[nodiscard]] std::vector<std::string> interfaceNames() const;

  friend bool operator==(const NetworkState&, const NetworkState&) = default;
};

}  // namespace platform::network
