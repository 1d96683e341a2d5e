// The body of the host software-update install command: the client describes
// itself as in its session hello. The host application combines the body with
// the peer the bootstrap control server authenticated into a peer identity;
// neither conversion checks anything, the server already has.
//
//   TavrinHostSoftwareUpdateBootstrapCommand body(hello);
//   Bytes payload = utf8Bytes(body.toJson().dump());
//   auto identity = TavrinHostSoftwareUpdateBootstrapCommand::fromJson(parseJson(payload))
//                       .authenticatedPeerIdentity(controlPeer);
#pragma once

#include <map>
#include <optional>
#include <string>

#include "Quarn/peers/DeviceType.hpp"
#include "Quarn/security/QuarnPeerIdentity.hpp"
#include "platform/foundation/JsonFwd.hpp"
#include "platform/foundation/Uuid.hpp"
#include "tavrin-identity/TavrinAuthenticatedPeerIdentity.hpp"
#include "tavrin-identity/TavrinBootstrapAuthenticatedPeer.hpp"

namespace quarn {
struct QuarnBootstrapControlPeer;
struct QuarnSessionHelloRequest;
}  // namespace quarn

namespace tavrin::kit {

struct TavrinHostSoftwareUpdateBootstrapCommand {
  TavrinHostSoftwareUpdateBootstrapCommand(platform::foundation::UUID clientDeviceID, std::string clientName,
                                           quarn::DeviceType clientDeviceType,
                                           std::optional<std::string> clientICloudUserID,
                                           std::map<std::string, std::string> advertisementMetadata);
  /// The hello's device ID, name, type, user identifier and advertisement metadata.
  explicit TavrinHostSoftwareUpdateBootstrapCommand(const quarn::QuarnSessionHelloRequest& helloRequest);

  platform::foundation::UUID clientDeviceID;
  std::string clientName;
  quarn::DeviceType clientDeviceType = quarn::DeviceType::unknown;
  std::optional<std::string> clientICloudUserID;
  std::map<std::string, std::string> advertisementMetadata;

  /// The product-layer identity: no device type, no app identifier, authenticated.
  [[nodiscard]] tavrin::identity::TavrinAuthenticatedPeerIdentity authenticatedPeerIdentity(
      const tavrin::identity::TavrinBootstrapAuthenticatedPeer& peer) const;
  [[nodiscard]] tavrin::identity::TavrinAuthenticatedPeerIdentity authenticatedPeerIdentity(
      const quarn::QuarnBootstrapControlPeer& peer) const;
  /// The networking-layer identity, with the body's device type and metadata.
  [[nodiscard]] quarn::QuarnPeerIdentity peerIdentity(const quarn::QuarnBootstrapControlPeer& peer) const;

  /// "clientICloudUserID" only when present; the other four always.
  [[nodiscard]] platform::foundation::Json toJson() const;
  /// All but "clientICloudUserID" required; unknown device types read as unknown;
  /// other keys ignored. Throws JsonDecodingError.
  [[nodiscard]] static TavrinHostSoftwareUpdateBootstrapCommand fromJson(const platform::foundation::Json& json);

  friend bool operator==(const TavrinHostSoftwareUpdateBootstrapCommand&,
                         const TavrinHostSoftwareUpdateBootstrapCommand&) = default;
};

}  // namespace tavrin::kit
