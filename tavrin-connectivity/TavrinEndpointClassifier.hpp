// Sorts the host of an endpoint into the overlay network, the private LAN,
// Bonjour names, public IPv6 or none of these, from the host alone.
//
//   TavrinEndpointClassifier::classifyHostname("192.168.1.4");   // privateLAN
//   TavrinEndpointClassifier::classify(host);                     // an EndpointHost
#pragma once

#include <span>
#include <string_view>

#include "platform/network/EndpointHost.hpp"
#include "tavrin-core/TavrinJsonCoding.hpp"

namespace tavrin::connectivity {

enum class TavrinEndpointClass { tailscaleIPv4, tailscaleIPv6, tailscaleMagicDNS, privateLAN, bonjour, publicIPv6, unknown };

PLATFORM_RAW_VALUES(TavrinEndpointClass, {TavrinEndpointClass::tailscaleIPv4, "tailscaleIPv4"},
                    {TavrinEndpointClass::tailscaleIPv6, "tailscaleIPv6"},
                    {TavrinEndpointClass::tailscaleMagicDNS, "tailscaleMagicDNS"},
                    {TavrinEndpointClass::privateLAN, "privateLAN"}, {TavrinEndpointClass::bonjour, "bonjour"},
                    {TavrinEndpointClass::publicIPv6, "publicIPv6"}, {TavrinEndpointClass::unknown, "unknown"})

namespace TavrinEndpointClassifier {

/// The overlay network's DNS suffix for device names: a dot and two labels.
inline constexpr std::string_view overlayDNSNameSuffix = ".tavrin-overlay.net";

[[nodiscard]] TavrinEndpointClass classify(const platform::network::EndpointHost& host);
/// A host name or a literal address (an IPv6 literal may be bracketed).
[[nodiscard]] TavrinEndpointClass classifyHostname(std::string_view text);
[[nodiscard]] TavrinEndpointClass classifyIPv4(const platform::network::IPv4Address& address);
[[nodiscard]] TavrinEndpointClass classifyIPv6(const platform::network::IPv6Address& address);

}  // namespace TavrinEndpointClassifier

}  // namespace tavrin::connectivity
