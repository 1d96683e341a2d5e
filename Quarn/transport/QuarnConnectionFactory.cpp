#include "Quarn/transport/QuarnConnectionFactory.hpp"

#include "Quarn/transport/QuarnNetworkFrameworkBackend.hpp"

namespace quarn {

namespace pn = platform::network;
using networking::QuarnNetworkConnectionConfiguration;
using networking::QuarnNetworkInterface;

std::shared_ptr<networking::QuarnNetworkConnection> QuarnConnectionFactory::makeBackendConnection(
    const QuarnNativeHostPort& endpoint, QuarnTransportKind transport, const QuarnNetworkConfiguration& configuration,
    networking::QuarnNetworkBackend& backend, std::optional<bool> enablePeerToPeer,
    const std::optional<pn::NetworkInterfaceInfo>& requiredInterface,
    std::optional<pn::NetworkInterfaceKind> requiredInterfaceType, std::optional<std::uint16_t> requiredLocalPort) {
  const bool peerToPeer = enablePeerToPeer.value_or(configuration.enablePeerToPeer);
  // A raw value that names no platform class travels as best effort.
  const auto serviceClass =
      nativeServiceClass(configuration.backendDirectDatagramServiceClass).value_or(pn::ServiceClass::bestEffort);
  const auto portableKind = static_cast<networking::QuarnTransportKind>(static_cast<int>(transport));

  if (auto* asio = dynamic_cast<QuarnNetworkFrameworkBackend*>(&backend)) {
    if (transport == QuarnTransportKind::quic) throw quicTransportRemovedError();
    std::optional<std::string> interfaceName;
    if (requiredInterface) interfaceName = requiredInterface->name;
    return asio->makeNativeConnection(endpoint, portableKind, peerToPeer, interfaceName,
                                      requiredInterface ? std::nullopt : requiredInterfaceType, requiredLocalPort,
                                      serviceClass);
  }

  auto portable = networking::QuarnNetworkEndpoint::makeHostPort(networking::QuarnNetworkHost{endpoint.host},
                                                                 endpoint.port);
  std::optional<QuarnNetworkInterface> interface;
  if (requiredInterface) {
    interface = QuarnNetworkInterface(requiredInterface->name, static_cast<std::int64_t>(requiredInterface->index),
                                      quarnInterfaceType(requiredInterface->kind));
  }
  std::optional<networking::QuarnNetworkInterfaceType> interfaceType;
  if (requiredInterfaceType) interfaceType = quarnInterfaceType(*requiredInterfaceType);
  QuarnNetworkConnectionConfiguration portableConfiguration(peerToPeer, std::move(interface), std::move(interfaceType),
                                                            requiredLocalPort, quarnServiceClass(serviceClass));
  return backend.makeConnection(portable, portableKind, portableConfiguration);
}

}  // namespace quarn
