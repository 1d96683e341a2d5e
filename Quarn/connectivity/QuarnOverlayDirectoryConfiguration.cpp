#include "Quarn/connectivity/QuarnOverlayDirectoryConfiguration.hpp"

#include <algorithm>
#include <charconv>
#include <utility>

#include "Quarn/foundation/QuarnLogger.hpp"
#include "Quarn/peers/QuarnConnectionFailure.hpp"
#include "platform/concurrency/Sleep.hpp"
#include "platform/concurrency/TaskGroup.hpp"
#include "platform/foundation/Error.hpp"

namespace quarn {

namespace pc = platform::concurrency;
using boost::asio::awaitable;
using Duration = QuarnOverlayDirectoryConfiguration::Duration;

QuarnOverlayDirectoryConfiguration::QuarnOverlayDirectoryConfiguration(
    std::optional<std::uint16_t> probePort, Duration refreshInterval, Duration probeTimeout,
    QuarnDirectConnectionPolicy directConnectionPolicy, SeedProvider seedProvider)
    : QuarnOverlayDirectoryConfiguration(probePort, refreshInterval, probeTimeout, 1, Duration::zero(),
                                         defaultRetainedPeerExpiration, std::move(directConnectionPolicy),
                                         std::move(seedProvider)) {}

QuarnOverlayDirectoryConfiguration::QuarnOverlayDirectoryConfiguration(
    std::optional<std::uint16_t> probePort, Duration refreshInterval, Duration probeTimeout,
    Duration retainedPeerExpiration, QuarnDirectConnectionPolicy directConnectionPolicy, SeedProvider seedProvider)
    : QuarnOverlayDirectoryConfiguration(probePort, refreshInterval, probeTimeout, 1, Duration::zero(),
                                         retainedPeerExpiration, std::move(directConnectionPolicy),
                                         std::move(seedProvider)) {}

QuarnOverlayDirectoryConfiguration::QuarnOverlayDirectoryConfiguration(
    std::optional<std::uint16_t> probePort, Duration refreshInterval, Duration probeTimeout, std::int64_t probeAttempts,
    Duration probeRetryDelay, QuarnDirectConnectionPolicy directConnectionPolicy, SeedProvider seedProvider)
    : QuarnOverlayDirectoryConfiguration(probePort, refreshInterval, probeTimeout, probeAttempts, probeRetryDelay,
                                         defaultRetainedPeerExpiration, std::move(directConnectionPolicy),
                                         std::move(seedProvider)) {}

QuarnOverlayDirectoryConfiguration::QuarnOverlayDirectoryConfiguration(
    std::optional<std::uint16_t> probePort, Duration refreshInterval, Duration probeTimeout, std::int64_t probeAttempts,
    Duration probeRetryDelay, Duration retainedPeerExpiration, QuarnDirectConnectionPolicy directConnectionPolicy,
    SeedProvider seedProvider)
    : seedProvider(std::move(seedProvider)),
      probePort(probePort.value_or(defaultOverlayProbePort)),
      refreshInterval(refreshInterval),
      probeTimeout(probeTimeout),
      probeAttempts(std::max<std::int64_t>(probeAttempts, 1)),
      probeRetryDelay(probeRetryDelay),
      retainedPeerExpiration(retainedPeerExpiration),
      directConnectionPolicy(std::move(directConnectionPolicy)),
      usesDefaultProbePort(!probePort.has_value()) {}

namespace QuarnOverlayDirectoryProbing {

std::string failureReasonText(const std::exception_ptr& error) {
  const auto failure = QuarnConnectionFailure::classify(error);
  std::string text(rawValue(failure.reason()));
  if (failure.posixCode()) text += " posix=" + std::to_string(static_cast<std::int32_t>(*failure.posixCode()));
  if (failure.detail()) text += " detail=" + *failure.detail();
  return text;
}

std::string durationText(Duration duration) {
  const double seconds = std::chrono::duration<double>(duration).count();
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, seconds);
  std::string text(buffer, error == std::errc() ? end : buffer);
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text + " seconds";
}

std::string transportsText(const QuarnPeerAdvertisement& advertisement) {
  const auto& transports = advertisement.directTransports();
  if (transports.empty()) return "none";
  std::string text;
  for (const auto& transport : transports) {
    if (!text.empty()) text += ",";
    text += rawValue(transport.transportKind) + ":" + std::to_string(transport.port);
  }
  return text;
}

awaitable<std::optional<QuarnOverlayDirectoryCandidate>> probeCandidate(
    std::shared_ptr<networking::QuarnNetworkBackend> backend, QuarnOverlaySeed seed,
    QuarnOverlayDirectoryConfiguration configuration) {
  const auto attempts = configuration.probeAttempts;
  const auto port = seed.probePort.value_or(configuration.probePort);
  auto prefix = [&] { return "Overlay seed " + seed.host + ":" + std::to_string(port) + " "; };
  constexpr const char* function = "probeCandidate(seed:configuration:)";
  for (std::int64_t attempt = 1;; ++attempt) {
    std::optional<QuarnOverlayProbeResponse> response;
    std::exception_ptr failure;
    try {
      response =
          co_await QuarnOverlayProbeClient::probe(backend, seed, configuration.probePort, configuration.probeTimeout);
    } catch (...) {
      failure = std::current_exception();
    }
    if (response) {
      const auto& advertisement = response->advertisement;
      const auto& deviceID = advertisement.deviceID();
      if (!deviceID || advertisement.directTransports().empty()) {
        QuarnLogger::debug(
            QuarnLogCategory::transport(),
            [&] {
              return prefix() + "ignored on attempt " + std::to_string(attempt) +
                     ": missingDeviceID=" + (deviceID ? "false" : "true") +
                     " directTransports=" + std::to_string(advertisement.directTransports().size());
            },
            PLATFORM_CALL_SITE_NAMED(function));
        co_return std::nullopt;
      }
      if (attempt >= 2) {
        QuarnLogger::debug(
            QuarnLogCategory::transport(),
            [&] {
              return prefix() + "succeeded on attempt " + std::to_string(attempt) +
                     " directTransports=" + transportsText(advertisement);
            },
            PLATFORM_CALL_SITE_NAMED(function));
      }
      co_return QuarnOverlayDirectoryCandidate{*deviceID, seed.host, std::move(response->name), response->deviceType,
                                               std::move(response->advertisement)};
    }
    if (attempt >= attempts) {
      QuarnLogger::debug(
          QuarnLogCategory::transport(),
          [&] {
            return prefix() + "failed after " + std::to_string(attempts) +
                   " attempt(s) timeout=" + durationText(configuration.probeTimeout) +
                   " reason=" + failureReasonText(failure);
          },
          PLATFORM_CALL_SITE_NAMED(function));
      co_return std::nullopt;
    }
    QuarnLogger::debug(
        QuarnLogCategory::transport(),
        [&] {
          return prefix() + "failed attempt " + std::to_string(attempt) + "; retrying after " +
                 durationText(configuration.probeRetryDelay) + " reason=" + failureReasonText(failure);
        },
        PLATFORM_CALL_SITE_NAMED(function));
    bool cancelled = false;
    try {
      co_await pc::sleepFor(configuration.probeRetryDelay);
    } catch (const platform::foundation::CancellationError&) {
      cancelled = true;
    }
    if (cancelled) co_return std::nullopt;
  }
}

awaitable<std::vector<QuarnOverlayDirectoryCandidate>> probeCandidates(
    std::shared_ptr<networking::QuarnNetworkBackend> backend, std::vector<QuarnOverlaySeed> seeds,
    QuarnOverlayDirectoryConfiguration configuration) {
  using Result = std::optional<QuarnOverlayDirectoryCandidate>;
  pc::TaskGroup<Result> group;
  for (auto& seed : seeds) {
    if (seed.host.empty()) continue;
    auto body = [backend, seed = std::move(seed), configuration]() -> awaitable<Result> {
      co_return co_await probeCandidate(backend, seed, configuration);
    };
    // Spread over the loops: the probes share no state.
    group.spawn(pc::nextEventLoopExecutor(), std::move(body));
  }
  std::vector<QuarnOverlayDirectoryCandidate> candidates;
  for (;;) {
    auto child = co_await group.next();
    if (!child) break;
    if (child->value && *child->value) candidates.push_back(std::move(**child->value));
  }
  co_return candidates;
}

}  // namespace QuarnOverlayDirectoryProbing

}  // namespace quarn
