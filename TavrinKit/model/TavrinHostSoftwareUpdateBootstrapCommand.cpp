#include "TavrinKit/model/TavrinHostSoftwareUpdateBootstrapCommand.hpp"

#include "Quarn/bootstrap/QuarnBootstrapControlServer.hpp"
#include "Quarn/session-records/QuarnSessionHelloRequest.hpp"
#include "platform/foundation/Json.hpp"
#include "platform/foundation/JsonStringMap.hpp"

namespace tavrin::kit {

namespace pf = platform::foundation;

TavrinHostSoftwareUpdateBootstrapCommand::TavrinHostSoftwareUpdateBootstrapCommand(
    pf::UUID clientDeviceID, std::string clientName, quarn::DeviceType clientDeviceType,
    std::optional<std::string> clientICloudUserID, std::map<std::string, std::string> advertisementMetadata)
    : clientDeviceID(clientDeviceID),
      clientName(std::move(clientName)),
      clientDeviceType(clientDeviceType),
      clientICloudUserID(std::move(clientICloudUserID)),
      advertisementMetadata(std::move(advertisementMetadata)) {}

TavrinHostSoftwareUpdateBootstrapCommand::TavrinHostSoftwareUpdateBootstrapCommand(
    const quarn::QuarnSessionHelloRequest& hello)
    : TavrinHostSoftwareUpdateBootstrapCommand(hello.deviceID, hello.deviceName, hello.deviceType, hello.iCloudUserID,
                                               hello.advertisement.metadata()) {}

tavrin::identity::TavrinAuthenticatedPeerIdentity TavrinHostSoftwareUpdateBootstrapCommand::authenticatedPeerIdentity(
    const tavrin::identity::TavrinBootstrapAuthenticatedPeer& peer) const {
  tavrin::identity::TavrinAuthenticatedPeerIdentity identity;
  identity.peerID = tavrin::identity::TavrinPeerID{clientDeviceID, std::nullopt};
  identity.displayName = clientName;
  identity.deviceType = std::nullopt;
  identity.iCloudUserID = clientICloudUserID;
  identity.identityKeyID = peer.keyID;
  identity.identityPublicKey = peer.publicKey;
  identity.isIdentityAuthenticated = true;
  identity.endpointDescription = peer.endpointDescription;
  return identity;
}

tavrin::identity::TavrinAuthenticatedPeerIdentity TavrinHostSoftwareUpdateBootstrapCommand::authenticatedPeerIdentity(
    const quarn::QuarnBootstrapControlPeer& peer) const {
  return authenticatedPeerIdentity(tavrin::identity::TavrinBootstrapAuthenticatedPeer{
      .keyID = peer.keyID, .publicKey = peer.publicKey, .endpointDescription = peer.endpoint});
}

quarn::QuarnPeerIdentity TavrinHostSoftwareUpdateBootstrapCommand::peerIdentity(
    const quarn::QuarnBootstrapControlPeer& peer) const {
  return quarn::QuarnPeerIdentity{.deviceID = clientDeviceID,
                                  .name = clientName,
                                  .deviceType = clientDeviceType,
                                  .iCloudUserID = clientICloudUserID,
                                  .identityKeyID = peer.keyID,
                                  .identityPublicKey = peer.publicKey,
                                  .isIdentityAuthenticated = true,
                                  .advertisementMetadata = advertisementMetadata,
                                  .endpoint = peer.endpoint};
}

pf::Json TavrinHostSoftwareUpdateBootstrapCommand::toJson() const {
  pf::Json j = pf::Json::object();
  j["clientDeviceID"] = pf::jsonUUID(clientDeviceID);
  j["clientName"] = clientName;
  j["clientDeviceType"] = quarn::toJson(clientDeviceType);
  if (clientICloudUserID) j["clientICloudUserID"] = *clientICloudUserID;
  j["advertisementMetadata"] = pf::jsonStringMap(advertisementMetadata);
  return j;
}

TavrinHostSoftwareUpdateBootstrapCommand TavrinHostSoftwareUpdateBootstrapCommand::fromJson(const pf::Json& json) {
  if (!json.is_object())
    throw pf::JsonDecodingError("Expected an object for \"TavrinHostSoftwareUpdateBootstrapCommand\".");
  return TavrinHostSoftwareUpdateBootstrapCommand(
      pf::requireUUID(json, "clientDeviceID"), pf::requireString(json, "clientName"),
      quarn::deviceTypeFromJson(pf::requireMember(json, "clientDeviceType")),
      pf::optionalString(json, "clientICloudUserID"), pf::requireStringMap(json, "advertisementMetadata"));
}

}  // namespace tavrin::kit
