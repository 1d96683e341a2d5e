// The options with which a backend makes one connection or one listener.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "quarn-networking/QuarnNetworkInterface.hpp"
#include "quarn-networking/QuarnNetworkServiceClass.hpp"

namespace quarn::networking {

struct QuarnNetworkConnectionConfiguration {
  /// The connection may use peer-to-peer wireless interfaces.
  bool enablePeerToPeer = false;
  /// The connection must go through this interface.
  std::optional<QuarnNetworkInterface> requiredInterface;
  /// The connection must go through an interface of this kind.
  std::optional<QuarnNetworkInterfaceType> requiredInterfaceType;
  /// The connection must use this local port.
  std::optional<std::uint16_t> requiredLocalPort;
  /// Traffic class for datagram connections.
  QuarnNetworkServiceClass datagramServiceClass = QuarnNetworkServiceClass::bestEffort;

  QuarnNetworkConnectionConfiguration(bool enablePeerToPeer, std::optional<QuarnNetworkInterface> requiredInterface,
                                      std::optional<QuarnNetworkInterfaceType> requiredInterfaceType,
                                      std::optional<std::uint16_t> requiredLocalPort,
                                      QuarnNetworkServiceClass datagramServiceClass)
      : enablePeerToPeer(enablePeerToPeer),
        requiredInterface(std::move(requiredInterface)),
        requiredInterfaceType(std::move(requiredInterfaceType)),
        requiredLocalPort(requiredLocalPort),
        datagramServiceClass(std::move(datagramServiceClass)) {}
  /// No requirements, the given peer-to-peer switch and service class.
  QuarnNetworkConnectionConfiguration(bool enablePeerToPeer, QuarnNetworkServiceClass datagramServiceClass)
      : enablePeerToPeer(enablePeerToPeer), datagramServiceClass(std::move(datagramServiceClass)) {}

  friend bool operator==(const QuarnNetworkConnectionConfiguration&,
                         const QuarnNetworkConnectionConfiguration&) = default;
};

struct QuarnNetworkListenerConfiguration {
  /// The listener also accepts over peer-to-peer wireless interfaces.
  bool enablePeerToPeer = false;
  /// Traffic class for datagram listeners.
  QuarnNetworkServiceClass datagramServiceClass = QuarnNetworkServiceClass::bestEffort;

  QuarnNetworkListenerConfiguration(bool enablePeerToPeer, QuarnNetworkServiceClass datagramServiceClass)
      : enablePeerToPeer(enablePeerToPeer), datagramServiceClass(std::move(datagramServiceClass)) {}

  friend bool operator==(const QuarnNetworkListenerConfiguration&, const QuarnNetworkListenerConfiguration&) = default;
};

}  // namespace quarn::networking

template <>
struct std::hash<quarn::networking::QuarnNetworkConnectionConfiguration> {
  std::size_t operator()(const quarn::networking::QuarnNetworkConnectionConfiguration& c) const noexcept;
};

template <>
struct std::hash<quarn::networking::QuarnNetworkListenerConfiguration> {
  std::size_t operator()(const quarn::networking::QuarnNetworkListenerConfiguration& c) const noexcept;
};
