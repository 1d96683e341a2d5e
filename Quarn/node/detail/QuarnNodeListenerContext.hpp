// What one advertising run hands to the connection handlers it installs: a
// snapshot of the settings at the run's start, so a later configuration
// change reaches only the next run.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "Quarn/node/QuarnNode.hpp"

namespace quarn {

namespace detail {

/// A refusal costs the peer one connect and the node one log line, so a
/// flood of connects would become a flood of lines: each refusal line of a
/// run is written at most once a second, and the refusals left unwritten
/// in between are counted on a line after its next one.
class RefusalLineLimiter {
 public:
  /// Whether to write the line now, and how many were left unwritten before it.
  std::optional<std::uint64_t> admit(const std::string& line) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard guard(lock_);
    auto& entry = entries_[line];
    if (entry.written && now - *entry.written < std::chrono::seconds(1)) {
      ++entry.unwritten;
      return std::nullopt;
    }
    entry.written = now;
    return std::exchange(entry.unwritten, 0);
  }

 private:
  struct Entry {
    std::optional<std::chrono::steady_clock::time_point> written;
    std::uint64_t unwritten = 0;
  };
  std::mutex lock_;
  std::map<std::string, Entry> entries_;  // one per text: at most eight
};

}  // namespace detail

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
  /// Shared by the run's endpoints.
  std::shared_ptr<detail::RefusalLineLimiter> refusalLines = std::make_shared<detail::RefusalLineLimiter>();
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
