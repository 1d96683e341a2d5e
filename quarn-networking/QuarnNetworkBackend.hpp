// The factory of connections and listeners. The library reaches the network
// only through a backend; both factories only build the object (nothing
// touches the network until start) and throw a QuarnNetworkError when the
// endpoint, transport or configuration cannot be served (for example a
// transport the backend does not offer). Callable from any thread.
#pragma once

#include <memory>

#include "quarn-networking/QuarnNetworkConfigurations.hpp"
#include "quarn-networking/QuarnNetworkConnection.hpp"
#include "quarn-networking/QuarnNetworkEndpoint.hpp"
#include "quarn-networking/QuarnNetworkListener.hpp"
#include "quarn-networking/QuarnTransportKind.hpp"

namespace quarn::networking {

class QuarnNetworkBackend {
 public:
  virtual ~QuarnNetworkBackend() = default;

  /// A new connection, not yet started.
  [[nodiscard]] virtual std::shared_ptr<QuarnNetworkConnection> makeConnection(
      const QuarnNetworkEndpoint& endpoint, QuarnTransportKind transport,
      const QuarnNetworkConnectionConfiguration& configuration) = 0;
  /// A new listener, not yet started.
  [[nodiscard]] virtual std::shared_ptr<QuarnNetworkListener> makeListener(
      QuarnTransportKind transport, const QuarnNetworkListenerConfiguration& configuration) = 0;
};

}  // namespace quarn::networking
