// The handle in which the library gives out one platform connection (a TCP
// or UDP connection of the Asio backend): it records which of the two it is
// and hands the connection to the rest of the library as a transport-neutral
// QuarnNetworkConnection. It holds the platform connection and nothing else;
// every wrapper it hands out is made anew.
//
//   QuarnConnection handle(platform::network::UdpConnection::create("127.0.0.1", port));
//   auto session = node->makeAuthenticatedSession(handle, QuarnSessionRole::initiator);
//   auto wrapper = handle.backendConnection();   // a new QuarnNetworkFrameworkConnection each time
#pragma once

#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "Quarn/transport/QuarnNetworkFrameworkBackend.hpp"
#include "Quarn/transport/QuarnNetworkFrameworkConnection.hpp"
#include "Quarn/transport/QuarnNetworkFrameworkValueMappings.hpp"

namespace quarn {

class QuarnConnection final {
 public:
  /// The case follows the platform connection's type: a TcpConnection is
  /// tcp, a UdpConnection udp.
  explicit QuarnConnection(QuarnNativeConnection connection);
  [[nodiscard]] static QuarnConnection tcp(std::shared_ptr<platform::network::TcpConnection> connection);
  [[nodiscard]] static QuarnConnection udp(std::shared_ptr<platform::network::UdpConnection> connection);

  [[nodiscard]] QuarnNWConnectionTransportKind kind() const noexcept;
  /// tcp or udp, by case.
  [[nodiscard]] networking::QuarnTransportKind transportKind() const noexcept;
  /// The peer as host and port: the connected address, else the target the
  /// connection was made for; none only for a target that is no host and port.
  [[nodiscard]] std::optional<QuarnNativeHostPort> endpoint() const;
  /// The peer as a portable endpoint; a target not yet resolved is opaque, carrying "host:port".
  [[nodiscard]] networking::QuarnNetworkEndpoint backendEndpoint() const;
  [[nodiscard]] const QuarnNativeConnection& backingConnection() const noexcept { return connection_; }
  /// A new wrapper around the platform connection (the case's transport, no
  /// remote endpoint given, the direct datagram receive strategy) on each call.
  [[nodiscard]] std::shared_ptr<networking::QuarnNetworkConnection> backendConnection() const;
  /// Cancels the platform connection through such a wrapper.
  [[nodiscard]] boost::asio::awaitable<void> cancel() const;

 private:
  QuarnNativeConnection connection_;
};

}  // namespace quarn
