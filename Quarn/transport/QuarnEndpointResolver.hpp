// Resolves link-local host names (".local", ".local.") before a connection
// is made, with a bounded wait, a short-lived process-wide cache and a
// fall-back to resolution by the connection itself when the attempt fails.
// Every other host passes through as a name, untouched.
//
//   if (QuarnEndpointResolver::shouldPreResolveLocalHost(host, enablePeerToPeer)) {
//     auto endpoint = co_await QuarnEndpointResolver::resolveHostPort(host, port, std::chrono::seconds(5));
//   }
//
// The look-up runs getaddrinfo on the blocking-work pool. At the timeout the
// call returns at once with the unresolved name; the look-up still running is
// left to finish and its result is dropped. The cache keeps at most 256 hosts
// (least recently used go first), keyed by the host text exactly as given,
// each fresh for 300 seconds. With QRAN_SKIP_ENDPOINT_CACHE set (any value)
// a call neither reads nor fills the cache.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "platform/concurrency/Clocks.hpp"
#include "platform/network/EndpointHost.hpp"

namespace quarn::QuarnEndpointResolver {

using Duration = platform::concurrency::ContinuousClock::duration;
/// Resolves (host, port, timeout) to a host; called at most once per call.
using Resolver = std::function<boost::asio::awaitable<platform::network::EndpointHost>(std::string, std::uint16_t,
                                                                                      Duration)>;
/// The blocking look-up of one host.
using BlockingLookup = std::function<platform::network::EndpointHost(const std::string&)>;

inline constexpr std::size_t cacheCapacity = 256;
inline constexpr double cacheLifetimeSeconds = 300.0;

/// The endpoint of the resolved host, or of the host as a name when it is not
/// a ".local" name or its resolution failed. Rethrows only cancellation.
/// An empty `resolver` is resolveWithTimeout.
[[nodiscard]] boost::asio::awaitable<platform::network::HostPortEndpoint> resolveHostPort(std::string host,
                                                                                       std::uint16_t port,
                                                                                       Duration timeout,
                                                                                       Resolver resolver = {});
/// False with peer-to-peer on; else whether the lower-cased host ends with ".local" or ".local.".
[[nodiscard]] bool shouldPreResolveLocalHost(std::string_view host, bool enablePeerToPeer);
/// Removes every cache entry.
void clearCache();

/// The default resolver: `lookup` (getaddrinfo unless given) on the
/// blocking-work pool, raced against `timeout` on `clock`. Throws
/// QuarnError::protocolError "Timed out resolving {host} after {timeout}" at
/// the timeout without waiting for the look-up, or the look-up's error.
[[nodiscard]] boost::asio::awaitable<platform::network::EndpointHost> resolveWithTimeout(
    std::string host, Duration timeout, BlockingLookup lookup = {},
    std::shared_ptr<platform::concurrency::SleepClock> clock = {});
/// getaddrinfo for datagram sockets of any family: the first IPv4 address,
/// else the first usable IPv6 address. Blocks. Throws QuarnError::protocolError
/// "Failed to resolve {host}: {reason}" or "No usable address found for {host}".
[[nodiscard]] platform::network::EndpointHost resolveViaGetaddrinfo(const std::string& host);

/// A duration as the timeout text writes it: "5.0 seconds", "0.25 seconds".
[[nodiscard]] std::string durationDescription(Duration duration);
/// Replaces the clock that dates cache entries (seconds); empty restores the system clock.
void setCacheClockForTesting(std::function<double()> now);
[[nodiscard]] std::size_t cacheCountForTesting();

}  // namespace quarn::QuarnEndpointResolver
