// The names with which CloudKit peer sharing is set up for one container:
// record types, the zone and where the shared device UUID lives.
#pragma once

#include <string>

#include "platform/foundation/JsonFwd.hpp"
#include "tavrin-identity/TavrinSharedDeviceIDConfiguration.hpp"

namespace tavrin::identity {

struct TavrinCloudKitIdentityConfiguration {
  std::string containerIdentifier;
  std::string deviceRecordType;
  std::string peerRecordType;
  std::string peerZoneName;
  std::string participantIdentityRecordType;
  TavrinSharedDeviceIDConfiguration sharedDeviceIDConfiguration;

  friend bool operator==(const TavrinCloudKitIdentityConfiguration&, const TavrinCloudKitIdentityConfiguration&) = default;

  [[nodiscard]] platform::foundation::Json toJson() const;
  /// All six members required. Throws JsonDecodingError.
  [[nodiscard]] static TavrinCloudKitIdentityConfiguration fromJson(const platform::foundation::Json& json);
};

}  // namespace tavrin::identity
