// The node's discovery, and sessions to the peers it finds.
#include <algorithm>

#include "Quarn/foundation/QuarnError.hpp"
#include "Quarn/foundation/QuarnLogger.hpp"
#include "Quarn/node/QuarnNode.hpp"
#include "platform/concurrency/Actor.hpp"

namespace quarn {

namespace pc = platform::concurrency;
using boost::asio::awaitable;

std::shared_ptr<QuarnDiscovery> QuarnNode::makeDiscovery(std::optional<platform::foundation::UUID> localDeviceID) {
  PLATFORM_ASSERT_ON_STRAND(pc::mainExecutor());
  const auto settings = configuration();
  if (auto existing = discovery_.get()) {
    existing->setEnableBonjour(settings.enableBonjour);
    existing->setEnablePeerToPeer(settings.enablePeerToPeer);
    existing->setDirectConnectionPolicy(settings.directConnectionPolicy);
    if (localDeviceID) existing->setLocalDeviceID(localDeviceID);
    return existing;
  }
  auto made = QuarnDiscovery::make(settings.serviceType, settings.enableBonjour, settings.enablePeerToPeer,
                                   settings.directConnectionPolicy, localDeviceID);
  discovery_.set(made);
  return made;
}

awaitable<std::shared_ptr<QuarnAuthenticatedSession>> QuarnNode::connect(
    QuarnPeer peer, QuarnTransportKind transportKind, QuarnSessionHelloRequest hello,
    QuarnSessionEncryptionPolicy encryptionPolicy, const QuarnTrustStore& trustStore, ConnectOptions options) {
  // The pin is read now, from the caller or the trust store, never from
  // what the peer announced.
  if (!options.expectedPeerIdentityKeyID && !options.expectedPeerIdentityPublicKey) {
    const auto& devices = trustStore.trustedDevices();
    auto trusted = std::find_if(devices.begin(), devices.end(),
                                [&](const QuarnTrustedDevice& device) { return device.id == peer.deviceID(); });
    if (trusted == devices.end()) {
      QuarnLogger::log(QuarnLogCategory::transport(), [&] {
        return "Refused to dial peer " + peer.id().rawValue() + ": no trusted identity key for its device";
      });
      throw QuarnError::authenticationFailed();
    }
    options.expectedPeerIdentityKeyID = trusted->identityKeyID;
    options.expectedPeerIdentityPublicKey = trusted->identityPublicKey;
  }
  std::optional<std::uint16_t> port;
  for (const auto& transport : peer.advertisement().directTransports())
    if (transport.transportKind == transportKind && transport.port != 0) {
      port = transport.port;
      break;
    }
  const auto& addresses = peer.backendResolvedAddresses();
  if (!port || addresses.empty()) throw QuarnError::resourceNotFound();
  // An IPv4 address first; a link-local IPv6 one keeps its zone ("fe80::1%eth0"), which the dial needs.
  auto address = std::find_if(addresses.begin(), addresses.end(),
                              [](const auto& host) { return host.description().find(':') == std::string::npos; });
  if (address == addresses.end()) address = addresses.begin();
  QuarnNativeHostPort endpoint{address->description(), *port};
  co_return co_await connect(std::move(endpoint), transportKind, std::move(hello), encryptionPolicy,
                             DirectDialOptions{}, std::move(options));
}

}  // namespace quarn
