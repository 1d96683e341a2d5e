// The SQLite database shared with another device: Python's sqlite3 module
// writes peer records straight into the file for the C++ provider to read,
// and checks what the C++ peer manager wrote.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "Quarn/security/QuarnIdentityManager.hpp"
#include "QuarnCloudKit/QuarnCloudKitPeerManager.hpp"
#include "QuarnCloudKit/QuarnCloudKitPeerProvider.hpp"
#include "QuarnCloudKit/tests/CloudKitTestSupport.hpp"
#include "platform/cloudkit/SqliteCloudKit.hpp"
#include "platform/crypto/P256.hpp"
#include "platform/foundation/Json.hpp"

namespace quarn::cloudkit::testing {
namespace {

using platform::foundation::Bytes;
using platform::foundation::UUID;

constexpr const char* interopContainerID = "iCloud.com.quarn.interop";
constexpr const char* userName = "_interop-user";

class QuarnCloudKitSqliteInteropTests : public CloudKitFixture {
 protected:
  void SetUp() override {
    if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "/usr/bin/python3 is missing";
    options.directory = directory.path();
    ck::SqliteCloudKit::writeAccount(directory.path(), ck::AccountStatus::available, userName);
    auto services = platformServices(ck::SqliteCloudKit::containerFactory(options));
    manager = std::make_shared<QuarnCloudKitManager>(interopContainerID, services);
    run(manager->initialize());
    ASSERT_TRUE(manager->isAvailable());
    provider = std::make_shared<QuarnCloudKitPeerProvider>(manager);
    run(provider->fetchPeers());  // saves the peer zone
  }

  std::string database() const {
    return ck::SqliteCloudKit::databaseFile(directory.path(), interopContainerID, userName).string();
  }

  /// Runs the other device with these arguments; its standard output.
  std::string python(const std::string& arguments) {
    std::string command = std::string("/usr/bin/python3 ") + QUARN_CLOUDKIT_PEER_DEVICE_SCRIPT + " " + arguments;
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char buffer[4096];
      std::size_t n;
      while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
      int status = ::pclose(pipe);
      EXPECT_EQ(status, 0) << command;
    }
    return out;
  }

  const QuarnCloudKitPeerInfo* peerNamed(const std::string& name) {
    for (const auto& peer : provider->ownPeers())
      if (peer.name == name) return &peer;
    return nullptr;
  }

  testsupport::TemporaryDirectory directory{"cloudkit-interop"};
  ck::SqliteCloudKitOptions options;
  std::shared_ptr<QuarnCloudKitManager> manager;
  std::shared_ptr<QuarnCloudKitPeerProvider> provider;
};

TEST_F(QuarnCloudKitSqliteInteropTests, ThePeerProviderReadsWhatAnotherWriterPutInTheFile) {
  auto ids = platform::foundation::parseJson(python("write-mixed '" + database() + "'"));
  run(provider->fetchPeers());
  EXPECT_FALSE(provider->lastError());
  std::vector<std::string> names;
  for (const auto& peer : provider->ownPeers()) names.push_back(peer.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Bad Blobs", "Lower Case", "One", "Three", "Two", "Wrong Kinds"}));

  const auto* typed = peerNamed("Wrong Kinds");
  ASSERT_NE(typed, nullptr);
  EXPECT_FALSE(typed->remoteAccessEnabled);  // a text "1"
  EXPECT_EQ(typed->lastSeen, distantPast());
  EXPECT_FALSE(typed->identityPublicKey);
  EXPECT_EQ(typed->deviceType, DeviceType::unknown);

  const auto* blobs = peerNamed("Bad Blobs");
  ASSERT_NE(blobs, nullptr);
  EXPECT_EQ(blobs->advertisement.protocolVersion(), 3);
  EXPECT_EQ(blobs->advertisement.deviceID(), UUID::parse(platform::foundation::asString(ids["blobs"], "blobs")));
  EXPECT_EQ(blobs->deviceType, DeviceType::iPhone);
  EXPECT_FALSE(blobs->bootstrapMetadata);
  EXPECT_TRUE(blobs->overlayHints.empty());
  EXPECT_TRUE(blobs->remoteAccessEnabled);
  EXPECT_EQ(blobs->signalingSessionID, "relay-7");
  EXPECT_TRUE(blobs->capabilities().connectivity.supportsRemoteSignalingReachability);
  EXPECT_EQ(blobs->lastSeen, platform::foundation::Date::fromTimeIntervalSince1970(1700000000.5));

  const auto* one = peerNamed("One");
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->recordID, "catalog-host");
  EXPECT_EQ(one->appID(), "app.one");
  EXPECT_EQ(one->overlayHints,
            (std::vector<QuarnCloudKitOverlayHint>{{"host.overlay", 9852}, {"bare.overlay", std::nullopt}}));
  EXPECT_EQ(one->deviceID(), UUID::parse(platform::foundation::asString(ids["catalog"], "catalog")));
  if (cloudLinesEnabled()) {
    EXPECT_TRUE(log.contains("Skipping peer record with invalid deviceID: no-device-id"));
  }
  EXPECT_EQ(python("integrity '" + database() + "'"), "ok\n");
}

TEST_F(QuarnCloudKitSqliteInteropTests, ThreeThousandRecordsGiveTheFirstPage) {
  EXPECT_EQ(python("write-many '" + database() + "' 3000"), "3000\n");
  auto started = std::chrono::steady_clock::now();
  run(provider->fetchPeers());
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_FALSE(provider->lastError());
  ASSERT_EQ(provider->ownPeers().size(), options.maximumResultsPerQuery);
  EXPECT_EQ(provider->ownPeers().front().name, "peer-0000");
  EXPECT_EQ(provider->ownPeers().back().name, "peer-0199");
  EXPECT_EQ(provider->ownPeers()[7].advertisement.identityKeyID(), "key-7");
  EXPECT_LT(took, std::chrono::seconds(20));  // a sanity bound only
}

TEST_F(QuarnCloudKitSqliteInteropTests, AnotherDeviceReadsWhatThePeerManagerWrote) {
  auto peers = std::make_shared<QuarnCloudKitPeerManager>(manager);
  const auto device = UUID::random();
  const Bytes key = platform::crypto::P256PrivateKey::generate().publicKey().x963Representation();
  run(peers->registerPeer(device, "Studio \xE2\x80\x94 Lena", QuarnPeerAdvertisement(1, device, "kid", DeviceType::iPad),
                          key, true, std::string("relay-2"),
                          QuarnBootstrapMetadata::make(7, true, false, {}, 22, std::nullopt, std::nullopt, {},
                                                       std::nullopt),
                          {QuarnCloudKitOverlayHint::make("a.overlay", 9852), QuarnCloudKitOverlayHint::make("b", {})}));
  EXPECT_TRUE(peers->schemaSupport().participantIdentityRecords);
  auto report = platform::foundation::parseJson(python("check-registered '" + database() + "' " + device.uuidString() +
                                                       " 'Studio \xE2\x80\x94 Lena' " +
                                                       platform::foundation::hexLower(key)));
  EXPECT_TRUE(platform::foundation::asBool(report["ok"], "ok")) << platform::foundation::encodeJson(report);

  // Two writers merge on one record: the other device sets a field of its own, this one updates lastSeen.
  python("set-field '" + database() + "' QuarnPeerZone " + device.uuidString() + " QuarnPeer note string hello");
  run(peers->updateLastSeen());
  auto db = manager->container()->privateCloudDatabase();
  auto merged = run(db->record(ck::RecordID(device.uuidString(), peers->peerZoneID())));
  ASSERT_NE(merged->string("note"), nullptr);
  EXPECT_EQ(*merged->string("note"), "hello");
  EXPECT_EQ(*merged->string("name"), "Studio \xE2\x80\x94 Lena");
}

}  // namespace
}  // namespace quarn::cloudkit::testing
