#include "quarn-event-loop-backend/QuarnEventLoopNetworkBackend.hpp"

#include "quarn-event-loop-backend/QuarnEventLoopChannelConnection.hpp"
#include "quarn-event-loop-backend/QuarnEventLoopListener.hpp"
#include "quarn-event-loop-backend/detail/EventLoop.hpp"

namespace quarn::eventloop {

using networking::QuarnNetworkError;
using networking::QuarnNetworkErrorCode;
using networking::QuarnTransportKind;

namespace {
constexpr const char* kQuicText = "QUIC transport is not implemented by Quarn's event-loop backend.";
}

QuarnEventLoopNetworkBackend::QuarnEventLoopNetworkBackend() : eventLoopGroup_(detail::EventLoopGroup::shared()) {}

std::shared_ptr<networking::QuarnNetworkConnection> QuarnEventLoopNetworkBackend::makeConnection(
    const networking::QuarnNetworkEndpoint& endpoint, QuarnTransportKind transport,
    const networking::QuarnNetworkConnectionConfiguration& configuration) {
  if (configuration.requiredInterface || configuration.requiredInterfaceType)
    throw QuarnNetworkError(QuarnNetworkErrorCode::unsupported,
                            "The event-loop backend cannot bind by interface identity without a local address.");
  if (endpoint.kind() != networking::QuarnNetworkEndpoint::Case::hostPort)
    throw QuarnNetworkError(QuarnNetworkErrorCode::unsupported,
                            "The event-loop direct backend requires a resolved host/port endpoint.");
  if (transport == QuarnTransportKind::quic) throw QuarnNetworkError(QuarnNetworkErrorCode::unsupported, kQuicText);
  return QuarnEventLoopChannelConnection::makeOutgoing(transport, endpoint, eventLoopGroup_.local(),
                                                       configuration.requiredLocalPort);
}

std::shared_ptr<networking::QuarnNetworkListener> QuarnEventLoopNetworkBackend::makeListener(
    QuarnTransportKind transport, const networking::QuarnNetworkListenerConfiguration&) {
  switch (transport) {
    case QuarnTransportKind::tcp:
      return std::make_shared<QuarnEventLoopStreamListener>(eventLoopGroup_);
    case QuarnTransportKind::udp:
      return std::make_shared<QuarnEventLoopDatagramListener>(eventLoopGroup_.local());
    case QuarnTransportKind::quic:
      break;
  }
  throw QuarnNetworkError(QuarnNetworkErrorCode::unsupported, kQuicText);
}

}  // namespace quarn::eventloop
