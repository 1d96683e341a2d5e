#include "Quarn/peers/QuarnPeer.hpp"

namespace quarn {

namespace {
std::vector<QuarnResolvedServiceAddress> derivedServiceAddresses(
    const std::vector<networking::QuarnNetworkHost>& addresses, std::vector<QuarnResolvedServiceAddress> given) {
  if (!given.empty()) return given;
  std::vector<QuarnResolvedServiceAddress> derived;
  derived.reserve(addresses.size());
  for (const auto& address : addresses) derived.emplace_back(address);
  return derived;
}
}  // namespace

QuarnPeer::QuarnPeer(QuarnPeerID id, std::string name, DeviceType deviceType,
                     networking::QuarnNetworkEndpoint backendEndpoint, QuarnPeerAdvertisement advertisement,
                     std::vector<networking::QuarnNetworkHost> backendResolvedAddresses,
                     std::vector<QuarnResolvedServiceAddress> resolvedServiceAddresses,
                     std::vector<QuarnDiscoveredInterface> discoveredInterfaces)
    : id_(std::move(id)),
      name_(std::move(name)),
      deviceType_(deviceType),
      backendEndpoint_(std::move(backendEndpoint)),
      advertisement_(std::move(advertisement)),
      backendResolvedAddresses_(std::move(backendResolvedAddresses)),
      resolvedServiceAddresses_(derivedServiceAddresses(backendResolvedAddresses_, std::move(resolvedServiceAddresses))),
      discoveredInterfaces_(std::move(discoveredInterfaces)) {}

QuarnPeer::QuarnPeer(const platform::foundation::UUID& deviceID, std::optional<std::string> appID, std::string name,
                     DeviceType deviceType, networking::QuarnNetworkEndpoint backendEndpoint,
                     QuarnPeerAdvertisement advertisement,
                     std::vector<networking::QuarnNetworkHost> backendResolvedAddresses,
                     std::vector<QuarnResolvedServiceAddress> resolvedServiceAddresses,
                     std::vector<QuarnDiscoveredInterface> discoveredInterfaces)
    : QuarnPeer(QuarnPeerID(deviceID, std::move(appID)), std::move(name), deviceType, std::move(backendEndpoint),
                std::move(advertisement), std::move(backendResolvedAddresses), std::move(resolvedServiceAddresses),
                std::move(discoveredInterfaces)) {}

std::optional<networking::QuarnNetworkEndpoint> QuarnPeer::endpoint() const {
  switch (backendEndpoint_.kind()) {
    case networking::QuarnNetworkEndpoint::Case::hostPort: return backendEndpoint_;
    case networking::QuarnNetworkEndpoint::Case::service: {
      auto service = *backendEndpoint_.service();
      return networking::QuarnNetworkEndpoint::makeService(std::move(service.name), std::move(service.type),
                                                           std::move(service.domain));
    }
    case networking::QuarnNetworkEndpoint::Case::opaque: break;
  }
  return std::nullopt;
}

}  // namespace quarn
