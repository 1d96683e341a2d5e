// The node's network settings: how to advertise, on which ports to listen,
// which direct transports to offer, and the bounds of authenticated sessions.
//
//   auto config = QuarnNetworkConfiguration::defaultConfiguration();
//   config.controlPort = 38447;   // fields set later are stored unchanged
//
// The full initialiser clamps the two timeouts to at least 1 ms and the nine
// session counts (maxPendingAuthenticatedSessions ... the per-node payload
// count) to at least 1; nothing else is checked.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "Quarn/foundation/QuarnTransportKind.hpp"
#include "Quarn/peers/QuarnDirectConnectionPolicy.hpp"
#include "quarn-networking/QuarnNetworkServiceClass.hpp"

namespace quarn {

struct QuarnNetworkConfiguration {
  using Duration = std::chrono::nanoseconds;

  std::string serviceType;
  std::uint16_t controlPort;
  std::uint16_t dataPort;
  std::uint16_t udpPort;
  std::optional<std::uint16_t> overlayProbePort;
  std::int64_t maxPacketSize;
  bool enableBonjour;
  bool enablePeerToPeer;
  bool requireEncryptedMediaOnLocalNetwork;
  std::set<QuarnTransportKind> enabledDirectTransports;
  QuarnDirectConnectionPolicy directConnectionPolicy;
  networking::QuarnNetworkServiceClass backendDirectDatagramServiceClass;
  Duration authenticatedSessionHandshakeTimeout;
  Duration authenticatedSessionTrustTimeout;
  std::int64_t maxPendingAuthenticatedSessions;
  std::int64_t maximumConcurrentStreamsPerSession;
  std::int64_t maximumBufferedIncomingBytesPerStream;
  std::int64_t maximumBufferedIncomingPayloadsPerStream;
  std::int64_t maximumBufferedIncomingBytesPerSession;
  std::int64_t maximumBufferedIncomingPayloadsPerSession;
  std::int64_t maximumActiveAuthenticatedSessions;
  std::int64_t maximumBufferedIncomingBytesPerNode;
  std::int64_t maximumBufferedIncomingPayloadsPerNode;

  /// Every field, in declaration order, with the clamps described above.
  QuarnNetworkConfiguration(std::string serviceType, std::uint16_t controlPort, std::uint16_t dataPort,
                            std::uint16_t udpPort, std::optional<std::uint16_t> overlayProbePort,
                            std::int64_t maxPacketSize, bool enableBonjour, bool enablePeerToPeer,
                            bool requireEncryptedMediaOnLocalNetwork,
                            std::set<QuarnTransportKind> enabledDirectTransports,
                            QuarnDirectConnectionPolicy directConnectionPolicy,
                            networking::QuarnNetworkServiceClass backendDirectDatagramServiceClass,
                            Duration authenticatedSessionHandshakeTimeout, Duration authenticatedSessionTrustTimeout,
                            std::int64_t maxPendingAuthenticatedSessions,
                            std::int64_t maximumConcurrentStreamsPerSession,
                            std::int64_t maximumBufferedIncomingBytesPerStream,
                            std::int64_t maximumBufferedIncomingPayloadsPerStream,
                            std::int64_t maximumBufferedIncomingBytesPerSession,
                            std::int64_t maximumBufferedIncomingPayloadsPerSession,
                            std::int64_t maximumActiveAuthenticatedSessions,
                            std::int64_t maximumBufferedIncomingBytesPerNode,
                            std::int64_t maximumBufferedIncomingPayloadsPerNode);

  /// The short form: the first ten fields and the datagram service class as
  /// given; the policy, timeouts and session bounds take their defaults.
  QuarnNetworkConfiguration(std::string serviceType, std::uint16_t controlPort, std::uint16_t dataPort,
                            std::uint16_t udpPort, std::optional<std::uint16_t> overlayProbePort,
                            std::int64_t maxPacketSize, bool enableBonjour, bool enablePeerToPeer,
                            bool requireEncryptedMediaOnLocalNetwork,
                            std::set<QuarnTransportKind> enabledDirectTransports,
                            networking::QuarnNetworkServiceClass backendDirectDatagramServiceClass);

  /// "_quarn-default._tcp", ports 0, no probe port, 1200-byte packets,
  /// Bonjour and peer-to-peer on, {tcp, quic, udp}, the default policy,
  /// interactive video, 10 s and 120 s, and the session bounds 32, 256,
  /// 64 MiB, 256, 256 MiB, 4,096, 32, 512 MiB, 8,192. Built once; a copy.
  [[nodiscard]] static QuarnNetworkConfiguration defaultConfiguration();

  friend bool operator==(const QuarnNetworkConfiguration&, const QuarnNetworkConfiguration&) = default;
};

/// Fixed limits that the layers of the library apply to what they receive and buffer.
struct QuarnMessageLimits {
  QuarnMessageLimits() = delete;

  static constexpr std::int64_t maxPayloadBytes = 8'388'608;
  static constexpr std::int64_t maxLargeMetadataPayloadBytes = 33'554'432;
  static constexpr std::int64_t maxInlineAssetPayloadBytes = 4'194'304;
  /// 32 MiB plus five bytes, not a power of two.
  static constexpr std::int64_t maxFrameBytes = 33'554'437;
  static constexpr std::int64_t maxReceiveBufferBytes = 67'108'864;
  static constexpr std::int64_t maxBufferedPayloadsPerStream = 256;
  static constexpr std::int64_t maxBufferedIncomingBytesPerSession = 268'435'456;
  static constexpr std::int64_t maxBufferedPayloadsPerSession = 4'096;
  static constexpr std::int64_t maxBufferedIncomingBytesPerNode = 536'870'912;
  static constexpr std::int64_t maxBufferedPayloadsPerNode = 8'192;
  static constexpr std::int64_t maxHelloFrameBytes = 65'536;
  static constexpr std::int64_t maxStreamLabelBytes = 4'096;
  /// The longest request or reply line of the bootstrap control protocol.
  static constexpr std::int64_t maxBootstrapControlLineBytes = 65'536;
  static constexpr std::int64_t maxBootstrapCredentialCiphertextBytes = 16'384;
  /// The longest nonce the bootstrap control server's replay protector accepts.
  static constexpr std::int64_t maxReplayNonceLength = 128;
  static constexpr std::int64_t maxTrustStatusFrameBytes = 64;
};

}  // namespace quarn
