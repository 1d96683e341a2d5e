// The second QuarnNetworkBackend, on the event-loop framework (libuv): TCP
// and UDP connections to resolved host-and-port endpoints, TCP listeners and
// UDP listeners with a datagram hub. No QUIC, no binding to an interface.
// Everything it makes shares the process-wide group of min(cores, 4) loops.
// It is immutable and usable from any thread; each object it returns is new,
// unstarted and owned by the caller.
//
//   auto backend = std::make_shared<QuarnEventLoopNetworkBackend>();
//   auto connection = backend->makeConnection(endpoint, QuarnTransportKind::udp, configuration);
#pragma once

#include <memory>

#include "quarn-networking/QuarnNetworkBackend.hpp"

namespace quarn::eventloop {

namespace detail {
class EventLoopGroup;
}

class QuarnEventLoopNetworkBackend final : public networking::QuarnNetworkBackend {
 public:
  QuarnEventLoopNetworkBackend();

  /// Throws unsupported for a required interface or interface type, a
  /// service or opaque endpoint, or quic, in that order.
  [[nodiscard]] std::shared_ptr<networking::QuarnNetworkConnection> makeConnection(
      const networking::QuarnNetworkEndpoint& endpoint, networking::QuarnTransportKind transport,
      const networking::QuarnNetworkConnectionConfiguration& configuration) override;
  /// Throws unsupported for quic.
  [[nodiscard]] std::shared_ptr<networking::QuarnNetworkListener> makeListener(
      networking::QuarnTransportKind transport,
      const networking::QuarnNetworkListenerConfiguration& configuration) override;

 private:
  detail::EventLoopGroup& eventLoopGroup_;
};

}  // namespace quarn::eventloop
