// The overlay directory's settings (where its seeds come from, the probe
// port, refresh interval, probe timeout, attempts and retry delay, how long
// a peer stays retained, and the direct-connection policy that orders
// transports), the accepted probe reply, and the probing of seeds: one
// seed with its attempts, and a whole seed list at once.
//
//   QuarnOverlayDirectoryConfiguration configuration(std::nullopt, 30s, 3s, 2, 1s, policy, provider);
//   auto candidates = co_await QuarnOverlayDirectoryProbing::probeCandidates(backend, seeds, configuration);
//
// Probing never throws: a failed attempt is logged and retried until the
// attempts are spent, and a seed that gives no acceptable reply gives no
// candidate.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "Quarn/peers/DeviceType.hpp"
#include "Quarn/peers/QuarnDirectConnectionPolicy.hpp"
#include "Quarn/peers/QuarnPeerAdvertisement.hpp"
#include "Quarn/transport/QuarnOverlayProbe.hpp"
#include "platform/concurrency/Clocks.hpp"
#include "platform/foundation/Uuid.hpp"
#include "quarn-networking/QuarnNetworkBackend.hpp"

namespace quarn {

struct QuarnOverlayDirectoryConfiguration {
  using Duration = platform::concurrency::ContinuousClock::duration;
  /// Called once at the start of every refresh, from the main executor.
  using SeedProvider = std::function<boost::asio::awaitable<std::vector<QuarnOverlaySeed>>()>;

  static constexpr std::chrono::seconds defaultRetainedPeerExpiration{120};

  SeedProvider seedProvider;
  /// The probe port of seeds that carry none.
  std::uint16_t probePort = defaultOverlayProbePort;
  /// The pause between the end of one periodic refresh and the start of the next.
  Duration refreshInterval{};
  /// The time limit of one probe attempt.
  Duration probeTimeout{};
  /// At least 1.
  std::int64_t probeAttempts = 1;
  Duration probeRetryDelay{};
  /// How long a peer stays retained after the last probe that saw it.
  Duration retainedPeerExpiration = defaultRetainedPeerExpiration;
  /// Only its path and transport orders are read.
  QuarnDirectConnectionPolicy directConnectionPolicy = QuarnDirectConnectionPolicy::defaultPolicy();
  /// True when no probe port was given and the default was stored.
  bool usesDefaultProbePort = true;

  // No probe port: 38450 and usesDefaultProbePort. A given one (0 too) is
  // stored as it is. Attempts below 1 become 1; durations are not checked.
  QuarnOverlayDirectoryConfiguration(std::optional<std::uint16_t> probePort, Duration refreshInterval,
                                     Duration probeTimeout, QuarnDirectConnectionPolicy directConnectionPolicy,
                                     SeedProvider seedProvider);
  QuarnOverlayDirectoryConfiguration(std::optional<std::uint16_t> probePort, Duration refreshInterval,
                                     Duration probeTimeout, Duration retainedPeerExpiration,
                                     QuarnDirectConnectionPolicy directConnectionPolicy, SeedProvider seedProvider);
  QuarnOverlayDirectoryConfiguration(std::optional<std::uint16_t> probePort, Duration refreshInterval,
                                     Duration probeTimeout, std::int64_t probeAttempts, Duration probeRetryDelay,
                                     QuarnDirectConnectionPolicy directConnectionPolicy, SeedProvider seedProvider);
  QuarnOverlayDirectoryConfiguration(std::optional<std::uint16_t> probePort, Duration refreshInterval,
                                     Duration probeTimeout, std::int64_t probeAttempts, Duration probeRetryDelay,
                                     Duration retainedPeerExpiration,
                                     QuarnDirectConnectionPolicy directConnectionPolicy, SeedProvider seedProvider);
};

/// One accepted probe reply.
struct QuarnOverlayDirectoryCandidate {
  platform::foundation::UUID deviceID;
  /// The probed seed's host, as stored in the seed.
  std::string host;
  std::string name;
  DeviceType deviceType = DeviceType::unknown;
  QuarnPeerAdvertisement advertisement;
};

namespace QuarnOverlayDirectoryProbing {

/// One seed with retries. No value when every attempt failed, when the
/// reply has no device identifier or no direct transport (not retried), or
/// when the task is cancelled during a retry delay.
boost::asio::awaitable<std::optional<QuarnOverlayDirectoryCandidate>> probeCandidate(
    std::shared_ptr<networking::QuarnNetworkBackend> backend, QuarnOverlaySeed seed,
    QuarnOverlayDirectoryConfiguration configuration);
/// Every seed with a host at once; the candidates in the order their probes finished.
boost::asio::awaitable<std::vector<QuarnOverlayDirectoryCandidate>> probeCandidates(
    std::shared_ptr<networking::QuarnNetworkBackend> backend, std::vector<QuarnOverlaySeed> seeds,
    QuarnOverlayDirectoryConfiguration configuration);

/// "connectionRefused posix=61 detail=...": the classified reason, its POSIX code and detail when present.
[[nodiscard]] std::string failureReasonText(const std::exception_ptr& error);
/// The seconds in the shortest form that reads back, with ".0" for whole numbers: "2.0 seconds", "0.25 seconds".
[[nodiscard]] std::string durationText(QuarnOverlayDirectoryConfiguration::Duration duration);
/// "udp:38454,tcp:38453", or "none".
[[nodiscard]] std::string transportsText(const QuarnPeerAdvertisement& advertisement);

}  // namespace QuarnOverlayDirectoryProbing

}  // namespace quarn
