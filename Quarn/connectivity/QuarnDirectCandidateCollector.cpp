#include "Quarn/connectivity/QuarnDirectCandidateCollector.hpp"

#include <utility>

namespace quarn::QuarnDirectCandidateCollector {

using boost::asio::awaitable;

awaitable<std::vector<QuarnRemoteCandidate>> collect(QuarnNetworkConfiguration configuration,
                                                     std::map<QuarnTransportKind, std::uint16_t> listeningPorts,
                                                     std::optional<std::string> publicHostForTCP) {
  // g++ 12: a coroutine passes named values only.
  auto settings = QuarnSTUNSettings::current();
  co_return co_await collect(std::move(configuration), std::move(listeningPorts), std::move(publicHostForTCP),
                             std::move(settings));
}

awaitable<std::vector<QuarnRemoteCandidate>> collect(QuarnNetworkConfiguration configuration,
                                                     std::map<QuarnTransportKind, std::uint16_t> listeningPorts,
                                                     std::optional<std::string> publicHostForTCP,
                                                     QuarnSTUNSettings settings) {
  auto portOf = [&listeningPorts](QuarnTransportKind kind, std::uint16_t fallback) {
    auto found = listeningPorts.find(kind);
    return found == listeningPorts.end() ? fallback : found->second;
  };
  const auto udpPort = portOf(QuarnTransportKind::udp, configuration.udpPort);
  const auto tcpPort = portOf(QuarnTransportKind::tcp, configuration.controlPort);
  const auto& enabled = configuration.enabledDirectTransports;
  std::vector<QuarnRemoteCandidate> candidates;
  if (enabled.contains(QuarnTransportKind::udp) && udpPort != 0) {
    const auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(stunProbeTimeout);
    auto result =
        co_await QuarnSTUNProbe::run(settings.primarySTUNHost, QuarnSTUNSettings::primarySTUNPort, udpPort, timeout);
    if (result.reachable && result.mappedAddress && result.mappedPort) {
      candidates.push_back({QuarnTransportKind::udp, *result.mappedAddress, *result.mappedPort});
    }
  }
  if (enabled.contains(QuarnTransportKind::tcp) && tcpPort != 0 && publicHostForTCP) {
    candidates.push_back({QuarnTransportKind::tcp, *publicHostForTCP, tcpPort});
  }
  co_return candidates;
}

}  // namespace quarn::QuarnDirectCandidateCollector
