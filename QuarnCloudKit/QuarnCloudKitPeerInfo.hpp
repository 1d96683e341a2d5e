// One peer of the account as the peer provider publishes it, read from a
// peer record; and the names of the peer record's fields.
//
// Equality and hashing use `id` alone (device UUID and application
// identifier): two infos of one peer are equal whatever else differs. One
// peer record can give several infos (one per hosted application); they
// share `recordID` and the record's fields.
//
// The peer record (type "QuarnPeer" by default, in the peer zone, named by
// the device UUID's upper-case text when created):
//   "deviceID" string, upper-case UUID text     "name" string
//   "deviceType" string (raw DeviceType)          "advertisementBlob" bytes, JSON
//   "identityPublicKey" bytes                     "remoteAccessEnabled" integer 1 or 0
//   "relaySessionID" string                       "bootstrapMetadataBlob" bytes, JSON
//   "overlayHintsBlob" bytes, JSON array          "lastSeen" date, "createdAt" date
// A value of another type than the listed one reads as missing.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Quarn/bootstrap-records/QuarnBootstrapMetadata.hpp"
#include "Quarn/peers/DeviceType.hpp"
#include "Quarn/peers/QuarnPeerAdvertisement.hpp"
#include "Quarn/peers/QuarnPeerCapabilities.hpp"
#include "Quarn/peer-id/QuarnPeerID.hpp"
#include "QuarnCloudKit/QuarnCloudKitOverlayHint.hpp"
#include "platform/foundation/Bytes.hpp"
#include "platform/foundation/Date.hpp"
#include "platform/foundation/RawValues.hpp"
#include "platform/foundation/Uuid.hpp"

namespace quarn::cloudkit {

/// The fields of the peer record.
enum class QuarnCloudKitPeerRecordKey {
  deviceID,
  name,
  deviceType,
  advertisementBlob,
  identityPublicKey,
  remoteAccessEnabled,
  signalingSessionID,  // raw value "relaySessionID"
  bootstrapMetadataBlob,
  overlayHintsBlob,
  lastSeen,
  createdAt,
};

PLATFORM_RAW_VALUES(QuarnCloudKitPeerRecordKey, {QuarnCloudKitPeerRecordKey::deviceID, "deviceID"},
                    {QuarnCloudKitPeerRecordKey::name, "name"}, {QuarnCloudKitPeerRecordKey::deviceType, "deviceType"},
                    {QuarnCloudKitPeerRecordKey::advertisementBlob, "advertisementBlob"},
                    {QuarnCloudKitPeerRecordKey::identityPublicKey, "identityPublicKey"},
                    {QuarnCloudKitPeerRecordKey::remoteAccessEnabled, "remoteAccessEnabled"},
                    {QuarnCloudKitPeerRecordKey::signalingSessionID, "relaySessionID"},
                    {QuarnCloudKitPeerRecordKey::bootstrapMetadataBlob, "bootstrapMetadataBlob"},
                    {QuarnCloudKitPeerRecordKey::overlayHintsBlob, "overlayHintsBlob"},
                    {QuarnCloudKitPeerRecordKey::lastSeen, "lastSeen"},
                    {QuarnCloudKitPeerRecordKey::createdAt, "createdAt"})

/// The field name of a key, as a text for record access.
[[nodiscard]] std::string recordKey(QuarnCloudKitPeerRecordKey key);

struct QuarnCloudKitPeerInfo {
  using RecordKey = QuarnCloudKitPeerRecordKey;

  QuarnPeerID id;
  std::string name;
  DeviceType deviceType = DeviceType::unknown;
  QuarnPeerAdvertisement advertisement;
  platform::foundation::Date lastSeen;
  /// The record name of the peer record it came from.
  std::string recordID;
  std::optional<platform::foundation::Bytes> identityPublicKey;
  bool remoteAccessEnabled = false;
  std::optional<std::string> signalingSessionID;
  std::optional<QuarnBootstrapMetadata> bootstrapMetadata;
  std::vector<QuarnCloudKitOverlayHint> overlayHints;

  /// Takes every field as given.
  QuarnCloudKitPeerInfo(QuarnPeerID id, std::string name, DeviceType deviceType, QuarnPeerAdvertisement advertisement,
                        platform::foundation::Date lastSeen, std::string recordID,
                        std::optional<platform::foundation::Bytes> identityPublicKey, bool remoteAccessEnabled,
                        std::optional<std::string> signalingSessionID,
                        std::optional<QuarnBootstrapMetadata> bootstrapMetadata,
                        std::vector<QuarnCloudKitOverlayHint> overlayHints);
  /// The same with the identifier made of a device UUID and an application identifier.
  QuarnCloudKitPeerInfo(platform::foundation::UUID deviceID, std::optional<std::string> appID, std::string name,
                        DeviceType deviceType, QuarnPeerAdvertisement advertisement,
                        platform::foundation::Date lastSeen, std::string recordID,
                        std::optional<platform::foundation::Bytes> identityPublicKey, bool remoteAccessEnabled,
                        std::optional<std::string> signalingSessionID,
                        std::optional<QuarnBootstrapMetadata> bootstrapMetadata,
                        std::vector<QuarnCloudKitOverlayHint> overlayHints);

  [[nodiscard]] const platform::foundation::UUID& deviceID() const { return id.deviceID; }
  [[nodiscard]] const std::optional<std::string>& appID() const { return id.appID; }
  /// Computed from the advertisement, remote access, session identifier and bootstrap metadata on each call.
  [[nodiscard]] QuarnPeerCapabilities capabilities() const;

  friend bool operator==(const QuarnCloudKitPeerInfo& a, const QuarnCloudKitPeerInfo& b) { return a.id == b.id; }
};

}  // namespace quarn::cloudkit

template <>
struct std::hash<quarn::cloudkit::QuarnCloudKitPeerInfo> {
  std::size_t operator()(const quarn::cloudkit::QuarnCloudKitPeerInfo& peer) const noexcept {
    return std::hash<quarn::QuarnPeerID>{}(peer.id);
  }
};
