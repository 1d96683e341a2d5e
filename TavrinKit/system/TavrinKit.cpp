#include "TavrinKit/system/TavrinKit.hpp"

#include "Quarn/security/QuarnIdentityManager.hpp"
#include "Quarn/security/QuarnSharedDeviceID.hpp"
#include "tavrin-core/TavrinNetworkDefaults.hpp"
#include "tavrin-identity/TavrinIdentityConfiguration.hpp"

namespace tavrin::kit {

using tavrin::identity::TavrinIdentityConfiguration;

// Function-local statics: built on first use, exactly once, and thread-safe.

const std::string& TavrinKit::tavrinAppServiceType() {
  static const std::string value(tavrin::TavrinNetworkDefaults::serviceType);
  return value;
}

const std::set<quarn::QuarnTransportKind>& TavrinKit::tavrinAppDirectTransports() {
  static const std::set<quarn::QuarnTransportKind> value{quarn::QuarnTransportKind::tcp,
                                                         quarn::QuarnTransportKind::udp};
  return value;
}

const std::vector<quarn::QuarnTransportKind>& TavrinKit::tavrinAppPreferredDirectTransportOrder() {
  static const std::vector<quarn::QuarnTransportKind> value{quarn::QuarnTransportKind::udp,
                                                            quarn::QuarnTransportKind::tcp};
  return value;
}

const std::string& TavrinKit::identityService() {
  static const std::string value(TavrinIdentityConfiguration::identityService);
  return value;
}

const std::string& TavrinKit::sharedDeviceIDKey() {
  static const std::string value(TavrinIdentityConfiguration::sharedDeviceIDKey);
  return value;
}

const std::string& TavrinKit::sharedDeviceIDSuiteName() {
  static const std::string value(TavrinIdentityConfiguration::sharedDeviceIDSuiteName());
  return value;
}

const tavrin::identity::TavrinSharedDeviceIDConfiguration& TavrinKit::sharedDeviceIDConfiguration() {
  static const auto value = TavrinIdentityConfiguration::sharedDeviceIDConfiguration();
  return value;
}

std::shared_ptr<quarn::QuarnIdentityManager> TavrinKit::identityManager() {
  static const auto manager = std::make_shared<quarn::QuarnIdentityManager>(
      identityService(), "p256-signing", /*synchronizable=*/true, /*fallbackToNonSynchronizableStorage=*/true,
      quarn::QuarnIdentityStorage::keychain);
  return manager;
}

tavrin::identity::TavrinCloudKitIdentityConfiguration TavrinKit::makeTavrinCloudKitIdentityConfiguration(
    std::string containerIdentifier) {
  return TavrinIdentityConfiguration::cloudKitIdentityConfiguration(std::move(containerIdentifier));
}

quarn::cloudkit::QuarnCloudKitConfiguration TavrinKit::makeCloudKitConfiguration(std::string containerIdentifier) {
  const auto identity = makeTavrinCloudKitIdentityConfiguration(std::move(containerIdentifier));
  return quarn::cloudkit::QuarnCloudKitConfiguration{
      .containerIdentifier = identity.containerIdentifier,
      .deviceRecordType = identity.deviceRecordType,
      .peerRecordType = identity.peerRecordType,
      .peerZoneName = identity.peerZoneName,
      .participantIdentityRecordType = identity.participantIdentityRecordType,
      .deviceIDKey = identity.sharedDeviceIDConfiguration.key,
      .deviceIDSuiteName = identity.sharedDeviceIDConfiguration.suiteName,
  };
}

platform::foundation::UUID TavrinKit::getOrCreateSharedDeviceID(const std::optional<std::string>& suiteName) {
  return quarn::QuarnSharedDeviceID::getOrCreate(suiteName, sharedDeviceIDKey());
}

platform::foundation::UUID TavrinKit::getOrCreateSharedDeviceID(
    const tavrin::identity::TavrinSharedDeviceIDConfiguration& configuration) {
  return quarn::QuarnSharedDeviceID::getOrCreate(configuration.suiteName, configuration.key);
}

}  // namespace tavrin::kit
