// Turns one outgoing connection request in platform values into an unstarted
// backend connection, whichever backend the node runs on: with the Asio
// backend it builds the platform connection itself; with any other backend
// it passes the portable endpoint and configuration to makeConnection.
// Resolves nothing; stateless, callable from any thread.
//
//   auto connection = QuarnConnectionFactory::makeBackendConnection(
//       {"10.0.0.7", 38451}, QuarnTransportKind::udp, configuration, backend);
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "Quarn/foundation/QuarnTransportKind.hpp"
#include "Quarn/peers/QuarnNetworkConfiguration.hpp"
#include "Quarn/transport/QuarnNetworkFrameworkValueMappings.hpp"
#include "platform/network/NetworkInterfaces.hpp"
#include "quarn-networking/QuarnNetworkBackend.hpp"

namespace quarn {

struct QuarnConnectionFactory {
  /// Throws QuarnNetworkError unsupported for QUIC on the Asio backend; another
  /// backend's errors pass unchanged.
  [[nodiscard]] static std::shared_ptr<networking::QuarnNetworkConnection> makeBackendConnection(
      const QuarnNativeHostPort& endpoint, QuarnTransportKind transport, const QuarnNetworkConfiguration& configuration,
      networking::QuarnNetworkBackend& backend, std::optional<bool> enablePeerToPeer = std::nullopt,
      const std::optional<platform::network::NetworkInterfaceInfo>& requiredInterface = std::nullopt,
      std::optional<platform::network::NetworkInterfaceKind> requiredInterfaceType = std::nullopt,
      std::optional<std::uint16_t> requiredLocalPort = std::nullopt);
};

}  // namespace quarn
