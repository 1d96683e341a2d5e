#include "tavrin-identity/TavrinIdentityConfiguration.hpp"

#include "platform/foundation/Json.hpp"

#ifndef TAVRIN_APP_GROUP_IDENTIFIER
#define TAVRIN_APP_GROUP_IDENTIFIER "group.com.tavrin.shared"
#endif

namespace tavrin::identity {

namespace fd = platform::foundation;

fd::Json TavrinSharedDeviceIDConfiguration::toJson() const {
  fd::Json j = fd::Json::object();
  j["key"] = key;
  fd::putOptional(j, "suiteName", suiteName);
  return j;
}

TavrinSharedDeviceIDConfiguration TavrinSharedDeviceIDConfiguration::fromJson(const fd::Json& json) {
  return {fd::requireString(json, "key"), fd::optionalString(json, "suiteName")};
}

fd::Json TavrinCloudKitIdentityConfiguration::toJson() const {
  fd::Json j = fd::Json::object();
  j["containerIdentifier"] = containerIdentifier;
  j["deviceRecordType"] = deviceRecordType;
  j["peerRecordType"] = peerRecordType;
  j["peerZoneName"] = peerZoneName;
  j["participantIdentityRecordType"] = participantIdentityRecordType;
  j["sharedDeviceIDConfiguration"] = sharedDeviceIDConfiguration.toJson();
  return j;
}

TavrinCloudKitIdentityConfiguration TavrinCloudKitIdentityConfiguration::fromJson(const fd::Json& json) {
  return {fd::requireString(json, "containerIdentifier"),
          fd::requireString(json, "deviceRecordType"),
          fd::requireString(json, "peerRecordType"),
          fd::requireString(json, "peerZoneName"),
          fd::requireString(json, "participantIdentityRecordType"),
          TavrinSharedDeviceIDConfiguration::fromJson(fd::requireMember(json, "sharedDeviceIDConfiguration"))};
}

const std::string& TavrinIdentityConfiguration::sharedDeviceIDSuiteName() {
  static const std::string name = TAVRIN_APP_GROUP_IDENTIFIER;
  return name;
}

TavrinSharedDeviceIDConfiguration TavrinIdentityConfiguration::sharedDeviceIDConfiguration() {
  return {std::string(sharedDeviceIDKey), sharedDeviceIDSuiteName()};
}

TavrinCloudKitIdentityConfiguration TavrinIdentityConfiguration::cloudKitIdentityConfiguration(
    std::string containerIdentifier) {
  return {std::move(containerIdentifier),
          std::string(cloudKitDeviceRecordType),
          std::string(cloudKitPeerRecordType),
          std::string(cloudKitPeerZoneName),
          std::string(cloudKitParticipantIdentityRecordType),
          sharedDeviceIDConfiguration()};
}

}  // namespace tavrin::identity
