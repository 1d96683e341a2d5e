// Turns BSD socket addresses into connection-layer hosts. A scoped IPv6
// address keeps its interface by name; a link-local address whose scope names
// no interface is refused, since it cannot be reached without one.
//
//   auto host = QuarnSocketAddressConverter::host(sin6);   // "fe80::1%eth0"
#pragma once

#include <netinet/in.h>

#include <optional>

#include "platform/network/EndpointHost.hpp"

namespace quarn::QuarnSocketAddressConverter {

[[nodiscard]] std::optional<platform::network::EndpointHost> host(const sockaddr_in& address);
[[nodiscard]] std::optional<platform::network::EndpointHost> host(const sockaddr_in6& address);
/// The address of sin6_addr; with a non-zero scope, scoped to the interface
/// it names. No value for a link-local address whose scope names no interface.
[[nodiscard]] std::optional<platform::network::IPv6Address> ipv6Address(const sockaddr_in6& address);

}  // namespace quarn::QuarnSocketAddressConverter
