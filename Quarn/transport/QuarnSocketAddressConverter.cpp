#include "Quarn/transport/QuarnSocketAddressConverter.hpp"

#include <net/if.h>

#include <cstring>

namespace quarn::QuarnSocketAddressConverter {

std::optional<platform::network::EndpointHost> host(const sockaddr_in& address) {
  platform::network::IPv4Address v4;
  std::memcpy(v4.bytes.data(), &address.sin_addr, v4.bytes.size());
  return platform::network::EndpointHost::ipv4(v4);
}

std::optional<platform::network::EndpointHost> host(const sockaddr_in6& address) {
  auto v6 = ipv6Address(address);
  if (!v6) return std::nullopt;
  return platform::network::EndpointHost::ipv6(std::move(*v6));
}

std::optional<platform::network::IPv6Address> ipv6Address(const sockaddr_in6& address) {
  platform::network::IPv6Address plain;
  std::memcpy(plain.bytes.data(), &address.sin6_addr, plain.bytes.size());
  if (address.sin6_scope_id == 0) return plain;
  char name[IF_NAMESIZE] = {};
  if (if_indextoname(address.sin6_scope_id, name) != nullptr) {
    if (auto scoped = platform::network::IPv6Address::parse(plain.description() + "%" + name)) return scoped;
  }
  if (plain.isLinkLocal()) return std::nullopt;
  return plain;
}

}  // namespace quarn::QuarnSocketAddressConverter
