#include "Quarn/peers/QuarnNetworkConfiguration.hpp"

#include <algorithm>

namespace quarn {

namespace {
using Duration = QuarnNetworkConfiguration::Duration;
constexpr Duration kMinimumTimeout = std::chrono::milliseconds(1);
constexpr Duration kDefaultHandshakeTimeout = std::chrono::seconds(10);
constexpr Duration kDefaultTrustTimeout = std::chrono::seconds(120);

Duration atLeastOneMillisecond(Duration d) { return d < kMinimumTimeout ? kMinimumTimeout : d; }
std::int64_t atLeastOne(std::int64_t n) { return std::max<std::int64_t>(1, n); }
}  // namespace

QuarnNetworkConfiguration::QuarnNetworkConfiguration(
    std::string serviceType, std::uint16_t controlPort, std::uint16_t dataPort, std::uint16_t udpPort,
    std::optional<std::uint16_t> overlayProbePort, std::int64_t maxPacketSize, bool enableBonjour,
    bool enablePeerToPeer, bool requireEncryptedMediaOnLocalNetwork,
    std::set<QuarnTransportKind> enabledDirectTransports, QuarnDirectConnectionPolicy directConnectionPolicy,
    networking::QuarnNetworkServiceClass backendDirectDatagramServiceClass,
    Duration authenticatedSessionHandshakeTimeout, Duration authenticatedSessionTrustTimeout,
    std::int64_t maxPendingAuthenticatedSessions, std::int64_t maximumConcurrentStreamsPerSession,
    std::int64_t maximumBufferedIncomingBytesPerStream, std::int64_t maximumBufferedIncomingPayloadsPerStream,
    std::int64_t maximumBufferedIncomingBytesPerSession, std::int64_t maximumBufferedIncomingPayloadsPerSession,
    std::int64_t maximumActiveAuthenticatedSessions, std::int64_t maximumBufferedIncomingBytesPerNode,
    std::int64_t maximumBufferedIncomingPayloadsPerNode)
    : serviceType(std::move(serviceType)),
      controlPort(controlPort),
      dataPort(dataPort),
      udpPort(udpPort),
      overlayProbePort(overlayProbePort),
      maxPacketSize(maxPacketSize),
      enableBonjour(enableBonjour),
      enablePeerToPeer(enablePeerToPeer),
      requireEncryptedMediaOnLocalNetwork(requireEncryptedMediaOnLocalNetwork),
      enabledDirectTransports(std::move(enabledDirectTransports)),
      directConnectionPolicy(std::move(directConnectionPolicy)),
      backendDirectDatagramServiceClass(std::move(backendDirectDatagramServiceClass)),
      authenticatedSessionHandshakeTimeout(atLeastOneMillisecond(authenticatedSessionHandshakeTimeout)),
      authenticatedSessionTrustTimeout(atLeastOneMillisecond(authenticatedSessionTrustTimeout)),
      maxPendingAuthenticatedSessions(atLeastOne(maxPendingAuthenticatedSessions)),
      maximumConcurrentStreamsPerSession(atLeastOne(maximumConcurrentStreamsPerSession)),
      maximumBufferedIncomingBytesPerStream(atLeastOne(maximumBufferedIncomingBytesPerStream)),
      maximumBufferedIncomingPayloadsPerStream(atLeastOne(maximumBufferedIncomingPayloadsPerStream)),
      maximumBufferedIncomingBytesPerSession(atLeastOne(maximumBufferedIncomingBytesPerSession)),
      maximumBufferedIncomingPayloadsPerSession(atLeastOne(maximumBufferedIncomingPayloadsPerSession)),
      maximumActiveAuthenticatedSessions(atLeastOne(maximumActiveAuthenticatedSessions)),
      maximumBufferedIncomingBytesPerNode(atLeastOne(maximumBufferedIncomingBytesPerNode)),
      maximumBufferedIncomingPayloadsPerNode(atLeastOne(maximumBufferedIncomingPayloadsPerNode)) {}

QuarnNetworkConfiguration::QuarnNetworkConfiguration(std::string serviceType, std::uint16_t controlPort,
                                                     std::uint16_t dataPort, std::uint16_t udpPort,
                                                     std::optional<std::uint16_t> overlayProbePort,
                                                     std::int64_t maxPacketSize, bool enableBonjour,
                                                     bool enablePeerToPeer, bool requireEncryptedMediaOnLocalNetwork,
                                                     std::set<QuarnTransportKind> enabledDirectTransports,
                                                     networking::QuarnNetworkServiceClass serviceClass)
    : QuarnNetworkConfiguration(std::move(serviceType), controlPort, dataPort, udpPort, overlayProbePort,
                                maxPacketSize, enableBonjour, enablePeerToPeer, requireEncryptedMediaOnLocalNetwork,
                                std::move(enabledDirectTransports), QuarnDirectConnectionPolicy::defaultPolicy(),
                                std::move(serviceClass), kDefaultHandshakeTimeout, kDefaultTrustTimeout, 32, 256,
                                67'108'864, 256, 268'435'456, 4'096, 32, 536'870'912, 8'192) {}

QuarnNetworkConfiguration QuarnNetworkConfiguration::defaultConfiguration() {
  static const QuarnNetworkConfiguration value(
      "_quarn-default._tcp", 0, 0, 0, std::nullopt, 1200, true, true, false,
      {QuarnTransportKind::tcp, QuarnTransportKind::quic, QuarnTransportKind::udp},
      networking::QuarnNetworkServiceClass::interactiveVideo);
  return value;
}

}  // namespace quarn
