// The product's names for its identity material, in place of the networking
// library's defaults: the keychain service of the signing key, the defaults
// key and suite of the shared device UUID, and the CloudKit record types and
// zone. The suite is the app group of the build (CMake setting
// TAVRIN_APP_GROUP_IDENTIFIER).
//
//   auto cloud = TavrinIdentityConfiguration::cloudKitIdentityConfiguration("iCloud.com.example");
#pragma once

#include <string>
#include <string_view>

#include "tavrin-identity/TavrinCloudKitIdentityConfiguration.hpp"
#include "tavrin-identity/TavrinSharedDeviceIDConfiguration.hpp"

namespace tavrin::identity {

struct TavrinIdentityConfiguration {
  static constexpr std::string_view identityService = "com.tavrin.identity.account.v2";
  static constexpr std::string_view sharedDeviceIDKey = "com.tavrin.shared.deviceID";
  static constexpr std::string_view cloudKitDeviceRecordType = "TavrinDevice";
  static constexpr std::string_view cloudKitPeerRecordType = "TavrinPeer";
  static constexpr std::string_view cloudKitPeerZoneName = "TavrinPeerZone";
  static constexpr std::string_view cloudKitParticipantIdentityRecordType = "TavrinParticipantIdentity";

  /// The app-group identifier: the suite of the shared device UUID.
  [[nodiscard]] static const std::string& sharedDeviceIDSuiteName();
  /// Key sharedDeviceIDKey in the suite sharedDeviceIDSuiteName().
  [[nodiscard]] static TavrinSharedDeviceIDConfiguration sharedDeviceIDConfiguration();
  /// The container identifier as given (neither trimmed nor checked) with the product's names.
  [[nodiscard]] static TavrinCloudKitIdentityConfiguration cloudKitIdentityConfiguration(std::string containerIdentifier);
};

}  // namespace tavrin::identity
