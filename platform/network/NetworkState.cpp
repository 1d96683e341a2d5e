#include "platform/network/NetworkState.hpp"

#include <net/if.h>

#include <linux/rtnetlink.h>

#include <algorithm>
#include <array>

namespace platform::network {

std::string_view addressFamilyName(AddressFamily family) {
  switch (family) {
    case AddressFamily::ipv4: return "ipv4";
    case AddressFamily::ipv6: return "ipv6";
  }
  return "ipv4";
}

bool NetworkLink::isUp() const noexcept { return (flags & IFF_UP) != 0; }
bool NetworkLink::isRunning() const noexcept { return (flags & IFF_RUNNING) != 0; }
bool NetworkLink::isLoopback() const noexcept { return (flags & IFF_LOOPBACK) != 0; }
bool NetworkLink::isPointToPoint() const noexcept { return (flags & IFF_POINTOPOINT) != 0; }

boost::asio::ip::address NetworkAddress::netmask() const {
  if (family == AddressFamily::ipv4) {
    const unsigned bits = std::min(prefixLength, 32u);
    const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
    return boost::asio::ip::address_v4(mask);
  }
  boost::asio::ip::address_v6::bytes_type bytes{};
  unsigned bits = std::min(prefixLength, 128u);
  for (auto& byte : bytes) {
    const unsigned take = std::min(bits, 8u);
    byte = static_cast<unsigned char>(take == 0 ? 0 : 0xFF << (8 - take));
    bits -= take;
  }
  return boost::asio::ip::address_v6(bytes);
}

const NetworkLink* NetworkState::link(unsigned index) const {
  auto it = std::find_if(links.begin(), links.end(), [&](const NetworkLink& l) { return l.index == index; });
  return it == links.end() ? nullptr : &*it;
}

const NetworkLink* NetworkState::link(std::string_view name) const {
  auto it = std::find_if(links.begin(), links.end(), [&](const NetworkLink& l) { return l.name == name; });
  return it == links.end() ? nullptr : &*it;
}

std::vector<NetworkAddress> NetworkState::addressesOf(unsigned interfaceIndex) const {
  std::vector<NetworkAddress> result;
  for (const auto& address : addresses) {
    if (address.interfaceIndex == interfaceIndex) result.push_back(address);
  }
  return result;
}

std::optional<NetworkRoute> NetworkState::defaultRoute(AddressFamily family) const {
  std::optional<NetworkRoute> best;
  for (const auto& route : routes) {
    if (route.family != family || !route.isDefault() || route.type != RTN_UNICAST || route.table != RT_TABLE_MAIN)
      continue;
    const auto* out = link(route.outputInterfaceIndex);
    if (!out || !out->isUp()) continue;
    if (!best || route.priority < best->priority) best = route;
  }
  return best;
}

std::vector<std::string> NetworkState::interfaceNames() const {
  std::vector<std::string> names;
  names.reserve(links.size());
  for (const auto& l : links) names.push_back(l.name);
  return names;
}

}  // namespace platform::network
