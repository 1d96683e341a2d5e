// The overlay probe over TCP: a server that answers each probe connection
// with one response frame, and a client that asks one seed host who it is.
// Both make their connections through a network backend, so they run over
// any backend that meets the connection and listener contracts.
//
//   auto server = QuarnOverlayProbeServer::make(backend, Quarn::defaultOverlayProbePort, provider);
//   auto port = co_await server->start();
//   auto response = co_await QuarnOverlayProbeClient::probe(backend, {"10.64.0.2", std::nullopt},
//                                                           defaultOverlayProbePort, std::chrono::seconds(3));
//
// The server serves one request per connection, within its request timeout
// and its pending-connection limit, and never writes anything on failure.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "Quarn/foundation/QuarnOutstandingOperationLimiter.hpp"
#include "Quarn/transport/QuarnOverlayProbeMessages.hpp"
#include "platform/concurrency/Clocks.hpp"
#include "platform/concurrency/Runtime.hpp"
#include "platform/concurrency/Task.hpp"
#include "quarn-networking/QuarnNetworkBackend.hpp"

namespace quarn {

inline constexpr std::uint16_t defaultOverlayProbePort = 38450;

/// A host to probe: a name or an address literal, and its probe port when it has its own.
struct QuarnOverlaySeed {
  std::string host;
  std::optional<std::uint16_t> probePort;

  /// Trims white space and line breaks around the host (its letters keep
  /// their case); the port is kept as given.
  QuarnOverlaySeed(std::string_view host, std::optional<std::uint16_t> probePort);

  friend bool operator==(const QuarnOverlaySeed&, const QuarnOverlaySeed&) = default;
};

class QuarnOverlayProbeServer : public std::enable_shared_from_this<QuarnOverlayProbeServer> {
 public:
  using Duration = platform::concurrency::ContinuousClock::duration;
  using PayloadProvider = std::function<boost::asio::awaitable<QuarnOverlayProbeResponse>()>;

  /// A timeout below 1 ms becomes 1 ms, a limit below 1 becomes 1. Opens nothing.
  [[nodiscard]] static std::shared_ptr<QuarnOverlayProbeServer> make(
      std::shared_ptr<networking::QuarnNetworkBackend> backend, std::uint16_t port, PayloadProvider payloadProvider,
      Duration requestTimeout = std::chrono::seconds(10), std::int64_t maxPendingConnections = 16);

  /// Opens the listener and returns its port; with a listener held, returns at once.
  boost::asio::awaitable<std::uint16_t> start();
  /// Cancels and drops the listener; connections in handling run to their end.
  boost::asio::awaitable<void> stop();
  [[nodiscard]] boost::asio::awaitable<std::int64_t> pendingConnectionCount();

  [[nodiscard]] Duration requestTimeout() const noexcept { return requestTimeout_; }
  [[nodiscard]] std::int64_t maxPendingConnections() const noexcept { return maxPendingConnections_; }

 private:
  QuarnOverlayProbeServer(std::shared_ptr<networking::QuarnNetworkBackend> backend, std::uint16_t port,
                          PayloadProvider payloadProvider, Duration requestTimeout, std::int64_t maxPendingConnections);
  static boost::asio::awaitable<void> accept(std::weak_ptr<QuarnOverlayProbeServer> weak,
                                             std::shared_ptr<networking::QuarnNetworkConnection> connection);
  static boost::asio::awaitable<void> handle(std::shared_ptr<networking::QuarnNetworkConnection> connection,
                                             PayloadProvider payloadProvider);

  const platform::concurrency::Strand strand_;
  const std::shared_ptr<networking::QuarnNetworkBackend> backend_;
  const std::uint16_t port_;
  const Duration requestTimeout_;
  const std::int64_t maxPendingConnections_;
  const std::shared_ptr<QuarnOutstandingOperationLimiter> outstandingOperationLimiter_;
  const PayloadProvider payloadProvider_;
  std::shared_ptr<networking::QuarnNetworkListener> listener_;
  std::optional<std::uint16_t> boundPort_;
  std::int64_t pendingConnectionCount_ = 0;
};

namespace QuarnOverlayProbeClient {

/// One probe of `seed` (its own port, else `defaultPort`) within `timeout`
/// (at least 1 ms); throws QuarnError::timeout at the deadline, the
/// connection's or framing error, or the response's decoding error.
boost::asio::awaitable<QuarnOverlayProbeResponse> probe(std::shared_ptr<networking::QuarnNetworkBackend> backend,
                                                        QuarnOverlaySeed seed, std::uint16_t defaultPort,
                                                        platform::concurrency::ContinuousClock::duration timeout);

}  // namespace QuarnOverlayProbeClient

}  // namespace quarn

template <>
struct std::hash<quarn::QuarnOverlaySeed> {
  std::size_t operator()(const quarn::QuarnOverlaySeed& seed) const noexcept;
};
