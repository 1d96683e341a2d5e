// The kit's constants, its one identity manager, its CloudKit configuration
// and the shared device identifier in a defaults directory of the test's own.
#include <gtest/gtest.h>

#include "Quarn/security/QuarnIdentityManager.hpp"
#include "TavrinKit/system/TavrinKit.hpp"
#include "platform/foundation/DefaultsSuite.hpp"
#include "test-support/TestSupport.hpp"

namespace {

using tavrin::kit::TavrinKit;
using platform::foundation::DefaultsSuite;

TEST(TavrinKitConstantsTest, TransportsServiceTypesAndIdentity) {
  EXPECT_EQ(TavrinKit::tavrinAppDirectTransports(),
            (std::set{quarn::QuarnTransportKind::tcp, quarn::QuarnTransportKind::udp}));
  EXPECT_FALSE(TavrinKit::tavrinAppDirectTransports().contains(quarn::QuarnTransportKind::quic));
  EXPECT_EQ(TavrinKit::tavrinAppPreferredDirectTransportOrder().front(), quarn::QuarnTransportKind::udp);
  EXPECT_EQ(TavrinKit::tavrinAppServiceType(), "_tavrin._tcp");
  EXPECT_EQ(TavrinKit::serviceType, "_tavrinkit._tcp");
  EXPECT_EQ(TavrinKit::identityService(), "com.tavrin.identity.account.v2");
  EXPECT_EQ(TavrinKit::sharedDeviceIDConfiguration().key, "com.tavrin.shared.deviceID");
  EXPECT_EQ(TavrinKit::sharedDeviceIDConfiguration().suiteName, TavrinKit::sharedDeviceIDSuiteName());
  EXPECT_EQ(TavrinKit::identityManager().get(), TavrinKit::identityManager().get());

  auto cloud = TavrinKit::makeCloudKitConfiguration("");
  EXPECT_EQ(cloud.containerIdentifier, "");
  EXPECT_EQ(cloud.deviceRecordType, "TavrinDevice");
  EXPECT_EQ(cloud.peerRecordType, "TavrinPeer");
  EXPECT_EQ(cloud.peerZoneName, "TavrinPeerZone");
  EXPECT_EQ(cloud.participantIdentityRecordType, "TavrinParticipantIdentity");
  EXPECT_EQ(cloud.deviceIDKey, "com.tavrin.shared.deviceID");
  EXPECT_EQ(cloud.deviceIDSuiteName, TavrinKit::sharedDeviceIDSuiteName());
  EXPECT_EQ(TavrinKit::makeCloudKitConfiguration(" iCloud.x ").containerIdentifier, " iCloud.x ");
}

TEST(TavrinKitConstantsTest, SharedDeviceIDIsStoredOnceAndReadBack) {
  testsupport::TemporaryDirectory directory;
  DefaultsSuite::setRootDirectory(directory.path());
  const auto id = TavrinKit::getOrCreateSharedDeviceID(std::nullopt);
  EXPECT_EQ(DefaultsSuite::standard().string("com.tavrin.shared.deviceID"), id.uuidString());
  EXPECT_EQ(TavrinKit::getOrCreateSharedDeviceID(std::nullopt), id);

  DefaultsSuite::named("group.test.k23")
      .setString("com.tavrin.shared.deviceID", "not a uuid");
  const tavrin::identity::TavrinSharedDeviceIDConfiguration configuration{"com.tavrin.shared.deviceID",
                                                                          "group.test.k23"};
  const auto grouped = TavrinKit::getOrCreateSharedDeviceID(configuration);
  EXPECT_EQ(TavrinKit::getOrCreateSharedDeviceID(configuration), grouped);
  EXPECT_EQ(DefaultsSuite::named("group.test.k23").string("com.tavrin.shared.deviceID"), grouped.uuidString());
  DefaultsSuite::setRootDirectory(std::nullopt);
}

}  // namespace
