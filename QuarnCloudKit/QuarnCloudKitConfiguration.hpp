// The settings every CloudKit object of the library reads: the container,
// the record types, the peer zone and where the shared device identifier
// lives. A plain value, stored as given; it has no defaults of its own
// (QuarnCloudKitManager's constructor from a container identifier fills in
// the library's).
#pragma once

#include <optional>
#include <string>

namespace quarn::cloudkit {

struct QuarnCloudKitConfiguration {
  /// The iCloud container, a reverse-DNS identifier.
  std::string containerIdentifier;
  /// The device record, in the private database's default zone.
  std::string deviceRecordType;
  /// The peer record, in the peer zone.
  std::string peerRecordType;
  /// The zone of peer and participant identity records.
  std::string peerZoneName;
  std::string participantIdentityRecordType;
  /// The defaults key of the shared device identifier.
  std::string deviceIDKey;
  /// The defaults suite of that key; none: the standard defaults.
  std::optional<std::string> deviceIDSuiteName;

  friend bool operator==(const QuarnCloudKitConfiguration&, const QuarnCloudKitConfiguration&) = default;
};

}  // namespace quarn::cloudkit
