#include "QuarnCloudKit/QuarnCloudKitPeerInfo.hpp"

#include <utility>

namespace quarn::cloudkit {

std::string recordKey(QuarnCloudKitPeerRecordKey key) { return std::string(platform::foundation::rawValue(key)); }

QuarnCloudKitPeerInfo::QuarnCloudKitPeerInfo(QuarnPeerID id, std::string name, DeviceType deviceType,
                                             QuarnPeerAdvertisement advertisement, platform::foundation::Date lastSeen,
                                             std::string recordID,
                                             std::optional<platform::foundation::Bytes> identityPublicKey,
                                             bool remoteAccessEnabled, std::optional<std::string> signalingSessionID,
                                             std::optional<QuarnBootstrapMetadata> bootstrapMetadata,
                                             std::vector<QuarnCloudKitOverlayHint> overlayHints)
    : id(std::move(id)),
      name(std::move(name)),
      deviceType(deviceType),
      advertisement(std::move(advertisement)),
      lastSeen(lastSeen),
      recordID(std::move(recordID)),
      identityPublicKey(std::move(identityPublicKey)),
      remoteAccessEnabled(remoteAccessEnabled),
      signalingSessionID(std::move(signalingSessionID)),
      bootstrapMetadata(std::move(bootstrapMetadata)),
      overlayHints(std::move(overlayHints)) {}

QuarnCloudKitPeerInfo::QuarnCloudKitPeerInfo(platform::foundation::UUID deviceID, std::optional<std::string> appID,
                                             std::string name, DeviceType deviceType,
                                             QuarnPeerAdvertisement advertisement, platform::foundation::Date lastSeen,
                                             std::string recordID,
                                             std::optional<platform::foundation::Bytes> identityPublicKey,
                                             bool remoteAccessEnabled, std::optional<std::string> signalingSessionID,
                                             std::optional<QuarnBootstrapMetadata> bootstrapMetadata,
                                             std::vector<QuarnCloudKitOverlayHint> overlayHints)
    : QuarnCloudKitPeerInfo(QuarnPeerID(deviceID, std::move(appID)), std::move(name), deviceType,
                            std::move(advertisement), lastSeen, std::move(recordID), std::move(identityPublicKey),
                            remoteAccessEnabled, std::move(signalingSessionID), std::move(bootstrapMetadata),
                            std::move(overlayHints)) {}

QuarnPeerCapabilities QuarnCloudKitPeerInfo::capabilities() const {
  return QuarnPeerCapabilities::derive(advertisement, remoteAccessEnabled, signalingSessionID, bootstrapMetadata);
}

}  // namespace quarn::cloudkit
