// Peer records turned into peers. A PeerRecordSnapshot is a plain copy of
// one fetched peer record (texts, bytes, Booleans and dates only) that can
// travel to the parser's own executor; the parser turns it into zero or
// more QuarnCloudKitPeerInfo values: none when "deviceID" is missing or no
// UUID, else one per hosted application of the advertisement's host
// catalog, or one for the device. Blobs that do not decode fall back to
// their defaults without a message.
//
//   auto snapshot = PeerRecordSnapshot::of(*record);
//   auto peers = co_await parser->parsePeerRecords({snapshot});   // on the parser's strand
//   auto same = PeerRecordSnapshotParser::parsePeerRecord(snapshot); // the pure function itself
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "QuarnCloudKit/QuarnCloudKitPeerInfo.hpp"
#include "platform/cloudkit/Record.hpp"
#include "platform/concurrency/Runtime.hpp"
#include "platform/foundation/Bytes.hpp"
#include "platform/foundation/Date.hpp"

namespace quarn::cloudkit {

struct PeerRecordSnapshot {
  std::string recordID;
  std::optional<std::string> deviceIDString;
  std::optional<std::string> name;
  std::optional<std::string> deviceTypeRawValue;
  std::optional<platform::foundation::Bytes> advertisementBlob;
  std::optional<platform::foundation::Bytes> identityPublicKey;
  /// "remoteAccessEnabled" as a 64-bit integer: true when not zero.
  std::optional<bool> remoteAccessEnabled;
  std::optional<std::string> signalingSessionID;
  std::optional<platform::foundation::Bytes> bootstrapMetadataBlob;
  std::optional<platform::foundation::Bytes> overlayHintsBlob;
  std::optional<platform::foundation::Date> lastSeen;

  /// A key that is missing or holds another type gives none.
  [[nodiscard]] static PeerRecordSnapshot of(const platform::cloudkit::Record& record);

  friend bool operator==(const PeerRecordSnapshot&, const PeerRecordSnapshot&) = default;
};

/// The date a peer without "lastSeen" has: 63,114,076,800 seconds before 1 January 2001.
[[nodiscard]] platform::foundation::Date distantPast();

class PeerRecordSnapshotParser : public std::enable_shared_from_this<PeerRecordSnapshotParser> {
 public:
  PeerRecordSnapshotParser() : strand_(platform::concurrency::makeStrand()) {}

  /// The peers of each snapshot, in input order, parsed on this parser's strand.
  boost::asio::awaitable<std::vector<QuarnCloudKitPeerInfo>> parsePeerRecords(std::vector<PeerRecordSnapshot> snapshots);

  /// The peers of one snapshot; never throws.
  [[nodiscard]] static std::vector<QuarnCloudKitPeerInfo> parsePeerRecord(const PeerRecordSnapshot& snapshot);

 private:
  platform::concurrency::Strand strand_;
};

}  // namespace quarn::cloudkit
