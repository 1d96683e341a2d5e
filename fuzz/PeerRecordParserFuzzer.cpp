// Feeds arbitrary peer records to the CloudKit peer record parser. The input
// is split into the snapshot's fields: a 16-bit little-endian word of
// presence bits, the record name, then each present field, each as a 16-bit
// little-endian length and its bytes (texts taken as they are; the
// remote-access flag is one byte and the date 8 bytes, without a length).
// Parsing never throws; every peer it gives comes from the record.
// links: fuzz_quarn_peer_records
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "QuarnCloudKit/PeerRecordSnapshotParser.hpp"
#include "platform/foundation/ByteCoding.hpp"

using quarn::cloudkit::PeerRecordSnapshot;
using quarn::cloudkit::PeerRecordSnapshotParser;
namespace pf = platform::foundation;

namespace {

pf::Bytes chunk(pf::ByteReader& reader) {
  auto length = reader.u16le();
  auto view = reader.bytes(std::min<std::size_t>(length, reader.remaining()));
  return pf::Bytes(view.begin(), view.end());
}

std::string text(pf::ByteReader& reader) {
  auto bytes = chunk(reader);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  PeerRecordSnapshot snapshot;
  pf::ByteReader reader(pf::ByteView(data, size));
  try {
    auto present = reader.u16le();
    auto has = [&](int bit) { return (present >> bit) & 1; };
    snapshot.recordID = text(reader);
    if (has(0)) snapshot.deviceIDString = text(reader);
    if (has(1)) snapshot.name = text(reader);
    if (has(2)) snapshot.deviceTypeRawValue = text(reader);
    if (has(3)) snapshot.advertisementBlob = chunk(reader);
    if (has(4)) snapshot.identityPublicKey = chunk(reader);
    if (has(5)) snapshot.remoteAccessEnabled = reader.u8() != 0;
    if (has(6)) snapshot.signalingSessionID = text(reader);
    if (has(7)) snapshot.bootstrapMetadataBlob = chunk(reader);
    if (has(8)) snapshot.overlayHintsBlob = chunk(reader);
    if (has(9)) snapshot.lastSeen = pf::Date::fromTimeIntervalSince1970(reader.f64le());
  } catch (const pf::ByteReader::OutOfBounds&) {
    // A short input leaves the remaining fields absent.
  }

  auto peers = PeerRecordSnapshotParser::parsePeerRecord(snapshot);
  if (!snapshot.deviceIDString || !pf::UUID::parse(*snapshot.deviceIDString)) {
    if (!peers.empty()) std::abort();
    return 0;
  }
  // One peer per catalog entry at most, and every entry takes bytes of the advertisement.
  std::size_t limit = 1 + (snapshot.advertisementBlob ? snapshot.advertisementBlob->size() : 0);
  if (peers.size() > limit) std::abort();
  for (const auto& peer : peers) {
    if (peer.recordID != snapshot.recordID) std::abort();
    if (peer.remoteAccessEnabled != snapshot.remoteAccessEnabled.value_or(false)) std::abort();
    if (peer.identityPublicKey != snapshot.identityPublicKey) std::abort();
    if (peer.signalingSessionID != snapshot.signalingSessionID) std::abort();
    if (!snapshot.name && !snapshot.advertisementBlob && peer.name != "Unknown Peer") std::abort();
    if (snapshot.lastSeen && !(peer.lastSeen == *snapshot.lastSeen) &&
        snapshot.lastSeen->timeIntervalSince1970() == snapshot.lastSeen->timeIntervalSince1970())
      std::abort();
    if (!snapshot.overlayHintsBlob && !peer.overlayHints.empty()) std::abort();
  }
  return 0;
}
