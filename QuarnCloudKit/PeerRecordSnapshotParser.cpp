#include "QuarnCloudKit/PeerRecordSnapshotParser.hpp"

#include "Quarn/foundation/QuarnLogger.hpp"
#include "Quarn/peers/QuarnHostCatalogCodec.hpp"
#include "platform/concurrency/Actor.hpp"
#include "platform/foundation/Json.hpp"

namespace quarn::cloudkit {

namespace ck = platform::cloudkit;
namespace pf = platform::foundation;
using Key = QuarnCloudKitPeerRecordKey;

namespace {

template <typename T>
std::optional<T> copied(const T* value) {
  return value ? std::optional<T>(*value) : std::nullopt;
}

}  // namespace

PeerRecordSnapshot PeerRecordSnapshot::of(const ck::Record& record) {
  PeerRecordSnapshot snapshot;
  snapshot.recordID = record.recordID().recordName;
  snapshot.deviceIDString = copied(record.string(recordKey(Key::deviceID)));
  snapshot.name = copied(record.string(recordKey(Key::name)));
  snapshot.deviceTypeRawValue = copied(record.string(recordKey(Key::deviceType)));
  snapshot.advertisementBlob = copied(record.bytes(recordKey(Key::advertisementBlob)));
  snapshot.identityPublicKey = copied(record.bytes(recordKey(Key::identityPublicKey)));
  if (auto flag = record.int64(recordKey(Key::remoteAccessEnabled))) snapshot.remoteAccessEnabled = *flag != 0;
  snapshot.signalingSessionID = copied(record.string(recordKey(Key::signalingSessionID)));
  snapshot.bootstrapMetadataBlob = copied(record.bytes(recordKey(Key::bootstrapMetadataBlob)));
  snapshot.overlayHintsBlob = copied(record.bytes(recordKey(Key::overlayHintsBlob)));
  snapshot.lastSeen = record.date(recordKey(Key::lastSeen));
  return snapshot;
}

pf::Date distantPast() { return pf::Date::fromTimeIntervalSinceReferenceDate(-63114076800.0); }

boost::asio::awaitable<std::vector<QuarnCloudKitPeerInfo>> PeerRecordSnapshotParser::parsePeerRecords(
    std::vector<PeerRecordSnapshot> snapshots) {
  using Peers = std::vector<QuarnCloudKitPeerInfo>;
  // The parser is held (and the parses serialised) by the strand's operation; the body needs no more of it.
  auto body = [](auto, std::vector<PeerRecordSnapshot> snapshots) -> boost::asio::awaitable<Peers> {
    Peers peers;
    peers.reserve(snapshots.size());
    for (const auto& snapshot : snapshots) {
      auto parsed = parsePeerRecord(snapshot);
      peers.insert(peers.end(), std::make_move_iterator(parsed.begin()), std::make_move_iterator(parsed.end()));
    }
    co_return peers;
  };
  return platform::concurrency::runOn(strand_, shared_from_this(), std::move(body), std::move(snapshots));
}

std::vector<QuarnCloudKitPeerInfo> PeerRecordSnapshotParser::parsePeerRecord(const PeerRecordSnapshot& snapshot) {
  std::optional<pf::UUID> deviceID;
  if (snapshot.deviceIDString) deviceID = pf::UUID::parse(*snapshot.deviceIDString);
  if (!deviceID) {
    QuarnLogger::cloud("Skipping peer record with invalid deviceID: " + snapshot.recordID);
    return {};
  }
  auto deviceType = snapshot.deviceTypeRawValue ? deviceTypeFromRawValue(*snapshot.deviceTypeRawValue) : std::nullopt;
  const auto type = deviceType.value_or(DeviceType::unknown);

  std::optional<QuarnPeerAdvertisement> advertisement;
  if (snapshot.advertisementBlob) {
    try {
      advertisement = QuarnPeerAdvertisement::fromJson(pf::parseJson(pf::ByteView(*snapshot.advertisementBlob)));
    } catch (const std::exception&) {
      advertisement.reset();
    }
  }
  if (!advertisement) advertisement.emplace(3, deviceID, std::nullopt, type);

  std::optional<QuarnBootstrapMetadata> bootstrapMetadata;
  if (snapshot.bootstrapMetadataBlob) {
    try {
      bootstrapMetadata = QuarnBootstrapMetadata::fromJson(pf::parseJson(pf::ByteView(*snapshot.bootstrapMetadataBlob)));
    } catch (const std::exception&) {
      bootstrapMetadata.reset();
    }
  }

  std::vector<QuarnCloudKitOverlayHint> overlayHints;
  if (snapshot.overlayHintsBlob)
    overlayHints = QuarnCloudKitOverlayHint::listFromJsonBytes(*snapshot.overlayHintsBlob).value_or(overlayHints);

  const std::string name = snapshot.name.value_or("Unknown Peer");
  auto projections = QuarnHostCatalogCodec::projections(name, *advertisement, deviceID);
  std::vector<QuarnCloudKitPeerInfo> peers;
  peers.reserve(projections.size());
  for (auto& projection : projections) {
    peers.emplace_back(std::move(projection.peerID), std::move(projection.displayName), type,
                       std::move(projection.advertisement), snapshot.lastSeen.value_or(distantPast()),
                       snapshot.recordID, snapshot.identityPublicKey, snapshot.remoteAccessEnabled.value_or(false),
                       snapshot.signalingSessionID, bootstrapMetadata, overlayHints);
  }
  return peers;
}

}  // namespace quarn::cloudkit
