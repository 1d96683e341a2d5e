// What one advertising run hands to the connection handlers it installs: a
// snapshot of the settings at the run's start, so a later configuration
// change reaches only the next run.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Quarn/node/QuarnNode.hpp"

namespace quarn {

struct QuarnNode::ListenerContext {
  std::weak_ptr<QuarnNode> node;
  platform::foundation::UUID generation;
  std::shared_ptr<QuarnIdentityManager> identityManager;
  QuarnSessionEncryptionPolicy encryptionPolicy = QuarnSessionEncryptionPolicy::required;
  HelloProvider helloProvider;
  SessionHandler onSession;
  Duration handshakeTimeout{};
  Duration trustTimeout{};
  /// The per-session limits and the datagram service class.
  QuarnNetworkConfiguration settings = QuarnNetworkConfiguration::defaultConfiguration();
  std::shared_ptr<QuarnPreauthenticationAdmissionController> preauthenticationAdmission;
  std::shared_ptr<QuarnOutstandingOperationLimiter> preauthenticationWorkLimiter;
  std::shared_ptr<QuarnPreauthenticationAdmissionController> activeAuthenticatedSessionAdmission;
  std::shared_ptr<QuarnIncomingRetainedCapacityBudget> incomingRetainedCapacityBudget;
  /// Present on the TCP endpoint only.
  std::optional<std::string> serviceName;
};

namespace detail {

/// A limit of the configuration as the node applies it: at least 1.
[[nodiscard]] inline std::int64_t nodeLimit(std::int64_t value) { return value < 1 ? 1 : value; }

/// The session settings of the node's sessions: the per-session limits of
/// the configuration, and for anything but tcp the datagram service class.
[[nodiscard]] inline QuarnAuthenticatedSession::Configuration sessionConfiguration(
    const QuarnNetworkConfiguration& settings, QuarnSessionRole role,
    std::optional<networking::QuarnNetworkEndpoint> remoteEndpoint, networking::QuarnTransportKind transportKind,
    const networking::QuarnNetworkServiceClass& datagramServiceClass) {
  QuarnAuthenticatedSession::Configuration configuration;
  configuration.role = role;
  configuration.remoteEndpoint = std::move(remoteEndpoint);
  if (transportKind != networking::QuarnTransportKind::tcp) configuration.serviceClass = datagramServiceClass;
  configuration.maximumConcurrentStreams = settings.maximumConcurrentStreamsPerSession;
  configuration.maximumBufferedIncomingBytesPerStream = settings.maximumBufferedIncomingBytesPerStream;
  configuration.maximumBufferedIncomingPayloadsPerStream = settings.maximumBufferedIncomingPayloadsPerStream;
  configuration.maximumBufferedIncomingBytesPerSession = settings.maximumBufferedIncomingBytesPerSession;
  configuration.maximumBufferedIncomingPayloadsPerSession = settings.maximumBufferedIncomingPayloadsPerSession;
  return configuration;
}

}  // namespace detail
}  // namespace quarn
