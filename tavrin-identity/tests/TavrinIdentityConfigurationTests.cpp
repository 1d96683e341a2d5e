#include <gtest/gtest.h>

#include "platform/foundation/Json.hpp"
#include "tavrin-identity/TavrinIdentityConfiguration.hpp"

namespace {

using namespace tavrin::identity;
using platform::foundation::Json;
using platform::foundation::JsonDecodingError;
using platform::foundation::parseJson;

TEST(TavrinIdentityConfigurationTest, ConstantsAndCloudKitConfiguration) {
  EXPECT_EQ(TavrinIdentityConfiguration::identityService, "com.tavrin.identity.account.v2");
  EXPECT_EQ(TavrinIdentityConfiguration::sharedDeviceIDKey, "com.tavrin.shared.deviceID");
  EXPECT_FALSE(TavrinIdentityConfiguration::sharedDeviceIDSuiteName().empty());
  auto config = TavrinIdentityConfiguration::cloudKitIdentityConfiguration("");
  EXPECT_EQ(config.containerIdentifier, "");
  EXPECT_EQ(config.deviceRecordType, "TavrinDevice");
  EXPECT_EQ(config.peerRecordType, "TavrinPeer");
  EXPECT_EQ(config.peerZoneName, "TavrinPeerZone");
  EXPECT_EQ(config.participantIdentityRecordType, "TavrinParticipantIdentity");
  EXPECT_EQ(config.sharedDeviceIDConfiguration,
            (TavrinSharedDeviceIDConfiguration{"com.tavrin.shared.deviceID",
                                               TavrinIdentityConfiguration::sharedDeviceIDSuiteName()}));
  EXPECT_EQ(TavrinCloudKitIdentityConfiguration::fromJson(config.toJson()), config);
}

TEST(TavrinIdentityConfigurationTest, SharedDeviceIDConfigurationCoding) {
  EXPECT_NE((TavrinSharedDeviceIDConfiguration{"k", std::nullopt}), (TavrinSharedDeviceIDConfiguration{"k", ""}));
  auto keyOnly = TavrinSharedDeviceIDConfiguration::fromJson(parseJson(R"({"key":"k"})"));
  EXPECT_EQ(keyOnly, (TavrinSharedDeviceIDConfiguration{"k", std::nullopt}));
  EXPECT_EQ(keyOnly.toJson(), parseJson(R"({"key":"k"})"));
  EXPECT_EQ(TavrinSharedDeviceIDConfiguration::fromJson(parseJson(R"({"key":"k","suiteName":null})")), keyOnly);
  EXPECT_THROW((void)TavrinSharedDeviceIDConfiguration::fromJson(parseJson(R"({"suiteName":"s"})")), JsonDecodingError);
}

TEST(TavrinIdentityConfigurationTest, CloudKitConfigurationRequiresEveryMember) {
  auto full = TavrinIdentityConfiguration::cloudKitIdentityConfiguration("iCloud.test").toJson();
  for (auto it = full.begin(); it != full.end(); ++it) {
    SCOPED_TRACE(it.key());
    Json missing = full;
    missing.erase(it.key());
    EXPECT_THROW((void)TavrinCloudKitIdentityConfiguration::fromJson(missing), JsonDecodingError);
  }
}

}  // namespace
