#include "Quarn/transport/QuarnNetworkFrameworkValueMappings.hpp"

namespace quarn {

using networking::QuarnNetworkEndpoint;
using networking::QuarnNetworkHost;
using networking::QuarnNetworkInterfaceType;
using networking::QuarnNetworkServiceClass;
using platform::network::NetworkInterfaceKind;
using platform::network::ServiceClass;

QuarnNetworkEndpoint quarnEndpoint(const boost::asio::ip::address& address, std::uint16_t port) {
  std::string host = address.to_string();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    host = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6()).to_string();
  }
  return QuarnNetworkEndpoint::makeHostPort(QuarnNetworkHost{host}, port);
}

std::optional<QuarnNativeHostPort> nativeEndpoint(const QuarnNetworkEndpoint& endpoint) {
  auto hostPort = endpoint.hostPort();
  if (!hostPort) return std::nullopt;
  return QuarnNativeHostPort{hostPort->host.rawValue, hostPort->port};
}

std::optional<ServiceClass> nativeServiceClass(const QuarnNetworkServiceClass& serviceClass) {
  const auto& text = serviceClass.rawValue;
  if (text == QuarnNetworkServiceClass::bestEffort.rawValue) return ServiceClass::bestEffort;
  if (text == QuarnNetworkServiceClass::background.rawValue) return ServiceClass::background;
  if (text == QuarnNetworkServiceClass::interactiveVideo.rawValue) return ServiceClass::interactiveVideo;
  if (text == QuarnNetworkServiceClass::interactiveVoice.rawValue) return ServiceClass::interactiveVoice;
  if (text == QuarnNetworkServiceClass::responsiveData.rawValue) return ServiceClass::responsiveData;
  if (text == QuarnNetworkServiceClass::signaling.rawValue) return ServiceClass::signaling;
  return std::nullopt;
}

QuarnNetworkServiceClass quarnServiceClass(ServiceClass serviceClass) {
  switch (serviceClass) {
    case ServiceClass::bestEffort: return QuarnNetworkServiceClass::bestEffort;
    case ServiceClass::background: return QuarnNetworkServiceClass::background;
    case ServiceClass::interactiveVideo: return QuarnNetworkServiceClass::interactiveVideo;
    case ServiceClass::interactiveVoice: return QuarnNetworkServiceClass::interactiveVoice;
    case ServiceClass::responsiveData: return QuarnNetworkServiceClass::responsiveData;
    case ServiceClass::signaling: return QuarnNetworkServiceClass::signaling;
  }
  return QuarnNetworkServiceClass::bestEffort;
}

QuarnNetworkInterfaceType quarnInterfaceType(NetworkInterfaceKind kind) {
  switch (kind) {
    case NetworkInterfaceKind::wired: return QuarnNetworkInterfaceType::wiredEthernet;
    case NetworkInterfaceKind::wireless: return QuarnNetworkInterfaceType::wifi;
    case NetworkInterfaceKind::loopback: return QuarnNetworkInterfaceType::loopback;
    case NetworkInterfaceKind::bridge:
    case NetworkInterfaceKind::other: return QuarnNetworkInterfaceType::other;
  }
  return QuarnNetworkInterfaceType::other;
}

std::optional<NetworkInterfaceKind> nativeInterfaceKind(const QuarnNetworkInterfaceType& type) {
  const auto& text = type.rawValue;
  if (text == QuarnNetworkInterfaceType::wifi.rawValue) return NetworkInterfaceKind::wireless;
  if (text == QuarnNetworkInterfaceType::wiredEthernet.rawValue) return NetworkInterfaceKind::wired;
  if (text == QuarnNetworkInterfaceType::loopback.rawValue) return NetworkInterfaceKind::loopback;
  if (text == QuarnNetworkInterfaceType::other.rawValue) return NetworkInterfaceKind::other;
  return std::nullopt;
}

}  // namespace quarn
