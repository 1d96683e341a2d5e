// Conversions between the portable networking values and the platform
// layer's (platform/network): endpoints, service classes and interface
// kinds. Pure functions; a value without a platform form gives none.
//
//   auto serviceClass = nativeServiceClass(QuarnNetworkServiceClass::responsiveData);  // ServiceClass::responsiveData
//   auto endpoint = quarnEndpoint(address, 5000);                                       // hostPort "127.0.0.1", 5000
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/ip/address.hpp>

#include "platform/network/NetworkInterfaces.hpp"
#include "platform/network/ServiceClass.hpp"
#include "quarn-networking/QuarnNetworkEndpoint.hpp"
#include "quarn-networking/QuarnNetworkInterface.hpp"
#include "quarn-networking/QuarnNetworkServiceClass.hpp"

namespace quarn {

/// A platform host and port: the host as text (a name or an address literal).
struct QuarnNativeHostPort {
  std::string host;
  std::uint16_t port = 0;
  friend bool operator==(const QuarnNativeHostPort&, const QuarnNativeHostPort&) = default;
};

/// The endpoint of a socket address; an IPv4-mapped IPv6 address is written as IPv4.
[[nodiscard]] networking::QuarnNetworkEndpoint quarnEndpoint(const boost::asio::ip::address& address,
                                                             std::uint16_t port);
/// The platform form of an endpoint: host and port only (a service or opaque endpoint has none).
[[nodiscard]] std::optional<QuarnNativeHostPort> nativeEndpoint(const networking::QuarnNetworkEndpoint& endpoint);

/// The six named classes by exact raw value; any other text gives none.
[[nodiscard]] std::optional<platform::network::ServiceClass> nativeServiceClass(
    const networking::QuarnNetworkServiceClass& serviceClass);
[[nodiscard]] networking::QuarnNetworkServiceClass quarnServiceClass(platform::network::ServiceClass serviceClass);

/// wired -> wired-ethernet, wireless -> wifi, loopback -> loopback, a bridge or anything else -> other.
[[nodiscard]] networking::QuarnNetworkInterfaceType quarnInterfaceType(platform::network::NetworkInterfaceKind kind);
/// wifi, wired-ethernet, loopback, other by exact raw value; "cellular" (no such links here) and any other text: none.
[[nodiscard]] std::optional<platform::network::NetworkInterfaceKind> nativeInterfaceKind(
    const networking::QuarnNetworkInterfaceType& type);

}  // namespace quarn
