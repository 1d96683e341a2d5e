// Where others can reach this device directly, in the form the signalling
// service carries: the public UDP address a STUN probe reveals for the UDP
// listening port, and a public TCP host the caller knows. At most two
// candidates, UDP first; nothing is cached, every call probes afresh.
//
//   auto candidates = co_await QuarnDirectCandidateCollector::collect(node->configuration(),
//                                                                     co_await node->directListenerPorts(),
//                                                                     std::string("host.example.net"));
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "Quarn/connectivity/QuarnRemoteCandidate.hpp"
#include "Quarn/connectivity/QuarnSTUNProbe.hpp"
#include "Quarn/foundation/QuarnTransportKind.hpp"
#include "Quarn/peers/QuarnNetworkConfiguration.hpp"

namespace quarn::QuarnDirectCandidateCollector {

/// The time the STUN probe of the UDP candidate may take.
inline constexpr std::chrono::seconds stunProbeTimeout{2};

/// The UDP port is `listeningPorts[udp]`, else the configuration's udpPort;
/// the TCP port is `listeningPorts[tcp]`, else its controlPort; a port of 0
/// counts as none. With udp enabled, one STUN probe to the primary STUN
/// host from the UDP port gives the udp candidate; with tcp enabled and a
/// public host, that host (unchecked) gives the tcp one. Never throws.
[[nodiscard]] boost::asio::awaitable<std::vector<QuarnRemoteCandidate>> collect(
    QuarnNetworkConfiguration configuration, std::map<QuarnTransportKind, std::uint16_t> listeningPorts,
    std::optional<std::string> publicHostForTCP);
/// The same with the given STUN settings instead of the process's.
[[nodiscard]] boost::asio::awaitable<std::vector<QuarnRemoteCandidate>> collect(
    QuarnNetworkConfiguration configuration, std::map<QuarnTransportKind, std::uint16_t> listeningPorts,
    std::optional<std::string> publicHostForTCP, QuarnSTUNSettings settings);

}  // namespace quarn::QuarnDirectCandidateCollector
