// Writers that meet on one SQLite database file: two processes of one
// device (the host and the client application share the device identifier)
// writing its device record at the same time, and a peer record write that
// finds the database locked by another device and waits it out.
#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "QuarnCloudKit/QuarnCloudKitPeerManager.hpp"
#include "QuarnCloudKit/tests/CloudKitTestSupport.hpp"
#include "Quarn/security/QuarnSharedDeviceID.hpp"
#include "platform/cloudkit/SqliteCloudKit.hpp"

namespace quarn::cloudkit::testing {
namespace {

using boost::asio::awaitable;
using platform::foundation::Bytes;
using platform::foundation::Date;
using platform::foundation::UUID;

constexpr const char* containerID = "iCloud.com.quarn.writers";

class QuarnCloudKitConcurrentWritersTests : public CloudKitFixture {
 protected:
  QuarnCloudKitConcurrentWritersTests() {
    ck::SqliteCloudKit::writeAccount(directory.path(), ck::AccountStatus::available, "_writers-user");
  }

  ck::SqliteCloudKitOptions options() const {
    ck::SqliteCloudKitOptions out;
    out.directory = directory.path();
    return out;
  }

  /// A manager of its own database connection (a process of this device), initialized.
  std::shared_ptr<QuarnCloudKitManager> process(ck::SqliteCloudKitOptions settings) {
    auto manager =
        std::make_shared<QuarnCloudKitManager>(containerID, platformServices(ck::SqliteCloudKit::containerFactory(settings)));
    run(manager->initialize());
    EXPECT_TRUE(manager->isAvailable());
    return manager;
  }

  testsupport::TemporaryDirectory directory{"cloudkit-writers"};
};

TEST_F(QuarnCloudKitConcurrentWritersTests, TwoProcessesOfOneDeviceMergeOnItsDeviceRecord) {
  auto host = process(options());
  auto client = process(options());
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    nowSeconds = 1'700'000'000.0 + round;
    const std::string keyID = "key-" + std::to_string(round);
    auto registration = platform::concurrency::Task<void>::spawn([host]() { return host->reinitialize(); });
    auto publication = platform::concurrency::Task<void>::spawn(
        [client, keyID]() { return client->registerIdentity(keyID, Bytes{1, 2, 3}); });
    registration.get();
    publication.get();
    EXPECT_TRUE(host->isAvailable());
  }
  if (cloudLinesEnabled()) {
    EXPECT_FALSE(log.containsPrefix("Failed to register device in CloudKit: "));
    EXPECT_FALSE(log.containsPrefix("Failed to register identity in CloudKit: "));
  }
  auto deviceID = QuarnSharedDeviceID::getOrCreate(std::nullopt, QuarnSharedDeviceID::key);
  auto db = host->container()->privateCloudDatabase();
  auto record = run(db->record(ck::RecordID(deviceID.uuidString())));
  EXPECT_EQ(record->allKeys(),
            (std::vector<std::string>{"deviceType", "identityKeyID", "identityPublicKey", "lastSeen", "name"}));
  EXPECT_EQ(*record->string("identityKeyID"), "key-19");
  EXPECT_EQ(*record->string("name"), "Studio");
  EXPECT_EQ(record->date("lastSeen"), Date::fromTimeIntervalSince1970(1'700'000'019.0));
}

TEST_F(QuarnCloudKitConcurrentWritersTests, AWriteThatFindsTheDatabaseLockedWaitsAndBothWritersFieldsStay) {
  auto settings = options();
  settings.busyTimeout = std::chrono::milliseconds(20);
  auto manager = process(settings);
  auto peers = std::make_shared<QuarnCloudKitPeerManager>(manager);
  const auto deviceID = UUID::random();
  run(peers->registerPeer(deviceID, "Studio", QuarnPeerAdvertisement(1, deviceID, "kid", DeviceType::mac),
                          std::nullopt, false, std::nullopt, std::nullopt, {}));
  ASSERT_FALSE(peers->lastError());

  // Another device saves a field of its own on this record and holds its
  // transaction open until the test lets it commit.
  std::promise<void> holding;
  std::promise<void> release;
  auto released = release.get_future().share();
  auto otherSettings = options();
  otherSettings.beforeCommit = [&holding, released, first = true]() mutable {
    if (!first) return;
    first = false;
    holding.set_value();
    released.wait();
  };
  auto other = ck::SqliteCloudKit::makeContainer(otherSettings, containerID)->privateCloudDatabase();
  auto note = std::make_shared<ck::Record>("QuarnPeer", ck::RecordID(deviceID.uuidString(), peers->peerZoneID()));
  note->setValue("note", ck::FieldValue(std::string("from the other device")));
  auto save = [other, note]() -> awaitable<ck::ModifyRecordsResult> {
    std::vector<ck::RecordRef> saving;
    saving.push_back(note);
    co_return co_await other->modifyRecords(saving, {}, ck::SavePolicy::changedKeys, true);
  };
  auto otherWrite = platform::concurrency::Task<ck::ModifyRecordsResult>::spawn(std::move(save));
  holding.get_future().wait();

  nowSeconds = 1'700'000'500.0;
  auto update = platform::concurrency::Task<void>::spawn([peers]() { return peers->updateLastSeen(); });
  ASSERT_TRUE(testsupport::eventually([&] { return clock->sleepers(); }, ::testing::Gt(0)));
  EXPECT_EQ(clock->waits(), (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(250)}));
  release.set_value();
  auto otherResult = otherWrite.get();
  EXPECT_FALSE(otherResult.saveResults.at(note->recordID()).error);
  clock->advancePastLastWait();
  update.get();

  EXPECT_EQ(clock->waits().size(), 1u);
  if (cloudLinesEnabled()) {
    EXPECT_TRUE(log.containsPrefix("PeerManager: transient CloudKit failure during update peer lastSeen; retrying "
                                   "attempt 1 in "));
  }
  auto db = manager->container()->privateCloudDatabase();
  auto merged = run(db->record(note->recordID()));
  ASSERT_NE(merged->string("note"), nullptr);
  EXPECT_EQ(*merged->string("note"), "from the other device");
  EXPECT_EQ(*merged->string("name"), "Studio");
  EXPECT_EQ(merged->date("lastSeen"), Date::fromTimeIntervalSince1970(1'700'000'500.0));
  ASSERT_TRUE(peers->peerRecord());
  EXPECT_EQ(peers->peerRecord()->date("lastSeen"), Date::fromTimeIntervalSince1970(1'700'000'500.0));
}

}  // namespace
}  // namespace quarn::cloudkit::testing
