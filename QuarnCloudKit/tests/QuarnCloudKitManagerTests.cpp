#include "QuarnCloudKit/QuarnCloudKitManager.hpp"

#include <gtest/gtest.h>

#include "Quarn/security/QuarnSharedDeviceID.hpp"
#include "QuarnCloudKit/tests/CloudKitTestSupport.hpp"

namespace quarn::cloudkit::testing {
namespace {

using Operation = ck::InMemoryCloudKitServer::Operation;
using Code = ck::CKErrorCode;
using platform::foundation::Bytes;
using platform::foundation::Date;
using platform::foundation::UUID;

class QuarnCloudKitManagerTests : public CloudKitFixture {
 protected:
  ck::RecordRef deviceRecord() {
    auto id = QuarnSharedDeviceID::getOrCreate(std::nullopt, QuarnSharedDeviceID::key);
    auto database = otherDevice()->privateCloudDatabase();
    return run(database->record(ck::RecordID(id.uuidString())));
  }
  void publish(const UUID& deviceID, const std::string& keyID, const Bytes& key) {
    auto record = std::make_shared<ck::Record>("QuarnDevice", ck::RecordID(deviceID.uuidString()));
    record->setValue("identityKeyID", ck::FieldValue(keyID));
    record->setValue("identityPublicKey", ck::FieldValue(key));
    std::vector<ck::RecordRef> saving{record};
    (void)run(otherDevice()->privateCloudDatabase()->modifyRecords(saving, {}, ck::SavePolicy::changedKeys, true));
  }
};

TEST_F(QuarnCloudKitManagerTests, TheConvenienceConfigurationIsTheLibrarys) {
  auto configuration = QuarnCloudKitManager::defaultConfiguration("iCloud.com.example");
  EXPECT_EQ(configuration, (QuarnCloudKitConfiguration{"iCloud.com.example", "QuarnDevice", "QuarnPeer", "QuarnPeerZone",
                                                       "QuarnParticipantIdentity", "com.quarn.shared.deviceID",
                                                       std::nullopt}));
  auto manager = makeManager();
  EXPECT_FALSE(manager->isInitialized());
  EXPECT_FALSE(manager->isAvailable());
  EXPECT_EQ(manager->container(), nullptr);
  EXPECT_EQ(server->callCount(Operation::accountStatus), 0u);
  EXPECT_EQ(QuarnCloudKitManager::currentDeviceRegistrationInfo().second, "mac");
  EXPECT_FALSE(QuarnCloudKitManager::currentDeviceRegistrationInfo().first.empty());
}

TEST_F(QuarnCloudKitManagerTests, AnAvailableAccountRegistersTheDeviceOnce) {
  auto manager = makeManager();
  std::vector<QuarnCloudKitManager::Property> changes;
  (void)manager->addObserver([&](QuarnCloudKitManager::Property p) { changes.push_back(p); });
  run(manager->initialize());
  EXPECT_TRUE(manager->isInitialized());
  EXPECT_TRUE(manager->isAvailable());
  EXPECT_EQ(manager->currentUserRecordID(), "_inmemory-user");
  EXPECT_FALSE(manager->lastError());
  EXPECT_FALSE(changes.empty());
  auto record = deviceRecord();
  EXPECT_EQ(*record->string("name"), "Studio");
  EXPECT_EQ(*record->string("deviceType"), "mac");
  EXPECT_EQ(record->date("lastSeen"), Date::fromTimeIntervalSince1970(nowSeconds));
  auto calls = server->modifyCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].savePolicy, ck::SavePolicy::changedKeys);
  EXPECT_TRUE(calls[0].atomically);
  if (cloudLinesEnabled()) {
    EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                  "CloudKit: Starting initialization for container 'iCloud.com.quarn.tests'",
                                  "CloudKit: Container created successfully", "CloudKit: Checking account status...",
                                  "CloudKit: Account status = available",
                                  "CloudKit: Account available, proceeding with setup",
                                  "CloudKit: Fetching user record ID...", "CloudKit: User record ID = _inmemory-user",
                                  "CloudKit: Registering current device...", "Registered device in CloudKit: Studio",
                                  "CloudKit: Initialization complete"}));
  }
  // A second initialize does nothing at all.
  log.clear();
  server->clearCalls();
  run(manager->initialize());
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(server->callCount(Operation::accountStatus), 0u);
}

TEST_F(QuarnCloudKitManagerTests, EveryStatusButAvailableEndsInitialization) {
  struct Row {
    ck::AccountStatus status;
    const char* description;
    const char* line;
  };
  const Row rows[] = {
      {ck::AccountStatus::noAccount, "noAccount", "CloudKit: No iCloud account signed in - iCloud features disabled"},
      {ck::AccountStatus::restricted, "restricted", "CloudKit: Account restricted (parental controls or MDM)"},
      {ck::AccountStatus::couldNotDetermine, "couldNotDetermine", "CloudKit: Could not determine account status"},
      {ck::AccountStatus::temporarilyUnavailable, "temporarilyUnavailable", "CloudKit: Account temporarily unavailable"},
      {static_cast<ck::AccountStatus>(7), "unknown(7)", "CloudKit: Unknown account status"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.description);
    log.clear();
    server->clearCalls();
    server->setAccountStatus(row.status);
    auto manager = makeManager();
    run(manager->initialize());
    EXPECT_EQ(QuarnCloudKitManager::accountStatusDescription(row.status), row.description);
    EXPECT_FALSE(manager->isAvailable());
    EXPECT_TRUE(manager->isInitialized());
    EXPECT_FALSE(manager->currentUserRecordID());
    EXPECT_FALSE(manager->lastError());
    EXPECT_EQ(server->callCount(Operation::modifyRecords), 0u);
    EXPECT_EQ(server->callCount(Operation::userRecordID), 0u);
    if (cloudLinesEnabled()) {
      EXPECT_TRUE(log.contains(std::string("CloudKit: Account status = ") + row.description));
      EXPECT_TRUE(log.contains(row.line));
    }
    // Nothing is published while unavailable, and the check answers false without a call.
    run(manager->registerIdentity("k", Bytes{1}));
    EXPECT_FALSE(run(manager->isPublishedPeerIdentityTrusted(UUID::random(), "k", Bytes{1})));
    EXPECT_EQ(server->callCount(Operation::modifyRecords), 0u);
    EXPECT_EQ(server->callCount(Operation::record), 0u);
  }
}

TEST_F(QuarnCloudKitManagerTests, AFailedUserRecordFetchUndoesAvailabilityUntilReinitialized) {
  auto offline = cloudError(Code::networkFailure, "The network connection was lost.");
  server->failNext(Operation::userRecordID, 1, offline);
  auto manager = makeManager();
  run(manager->initialize());
  EXPECT_FALSE(manager->isAvailable());
  EXPECT_TRUE(manager->isInitialized());
  ASSERT_TRUE(manager->lastError());
  EXPECT_EQ(ck::errorObject(manager->lastError()), offline);
  EXPECT_EQ(server->callCount(Operation::modifyRecords), 0u);
  if (cloudLinesEnabled()) {
    EXPECT_TRUE(log.contains("CloudKit initialization failed: The network connection was lost."));
  }

  // Reinitializing reuses the container, asks again, and keeps the old error visible.
  auto container = manager->container();
  run(manager->reinitialize());
  EXPECT_EQ(manager->container(), container);
  EXPECT_TRUE(manager->isAvailable());
  EXPECT_EQ(ck::errorObject(manager->lastError()), offline);
  EXPECT_EQ(server->callCount(Operation::accountStatus), 2u);

  log.clear();
  server->failNext(Operation::accountStatus, 1, cloudError(Code::notAuthenticated, "No account."));
  run(manager->handleAccountChange());
  EXPECT_FALSE(manager->isAvailable());
  EXPECT_FALSE(manager->currentUserRecordID());
  EXPECT_EQ(ck::errorObject(manager->lastError())->code(), 9);
  if (cloudLinesEnabled()) {
    EXPECT_TRUE(log.contains("iCloud account changed, reinitializing CloudKit"));
  }
}

TEST_F(QuarnCloudKitManagerTests, AFailedDeviceSaveStillCompletesAndNoContainerEndsAtOnce) {
  server->failNext(Operation::modifyRecords, 1, cloudError(Code::serviceUnavailable, "down"));
  auto manager = makeManager();
  run(manager->initialize());
  EXPECT_TRUE(manager->isAvailable());
  EXPECT_TRUE(manager->isInitialized());
  if (cloudLinesEnabled()) {
    EXPECT_TRUE(log.contains("Failed to register device in CloudKit: down"));
    EXPECT_TRUE(log.contains("CloudKit: Initialization complete"));
  }

  auto none = std::make_shared<QuarnCloudKitManager>(
      "iCloud.none", platformServices([](const std::string&) -> std::shared_ptr<ck::Container> { return nullptr; }));
  run(none->initialize());
  EXPECT_FALSE(none->isAvailable());
  EXPECT_TRUE(none->isInitialized());
  EXPECT_FALSE(none->lastError());
  EXPECT_TRUE(log.contains("CloudKit: Container is nil after creation attempt"));
}

TEST_F(QuarnCloudKitManagerTests, RegistrationAndIdentityWriteOneRecordEachWithTheirOwnFields) {
  auto manager = initializedManager();
  nowSeconds = 1'700'000'100.0;
  run(manager->registerIdentity("abc123", Bytes{4, 5, 6}));
  auto record = deviceRecord();
  EXPECT_EQ(record->allKeys(),
            (std::vector<std::string>{"deviceType", "identityKeyID", "identityPublicKey", "lastSeen", "name"}));
  EXPECT_EQ(*record->string("identityKeyID"), "abc123");
  EXPECT_EQ(*record->bytes("identityPublicKey"), (Bytes{4, 5, 6}));
  EXPECT_EQ(record->date("lastSeen"), Date::fromTimeIntervalSince1970(1'700'000'100.0));
  auto identityCall = server->modifyCalls().back();
  EXPECT_EQ(identityCall.saving[0].changedKeys, (std::vector<std::string>{"identityKeyID", "identityPublicKey", "lastSeen"}));

  server->failNext(Operation::modifyRecords, 1, cloudError(Code::networkUnavailable, "offline"));
  run(manager->registerIdentity("abc123", Bytes{4, 5, 6}));
  if (cloudLinesEnabled()) {
    EXPECT_TRUE(log.contains("Failed to register identity in CloudKit: offline"));
  }
}

TEST_F(QuarnCloudKitManagerTests, ThePublishedIdentityCheck) {
  auto manager = initializedManager();
  const auto device = UUID::random();
  const auto text = device.uuidString();
  publish(device, "key-id", Bytes{1, 2, 3});

  EXPECT_TRUE(drive(*clock, manager->isPublishedPeerIdentityTrusted(device, "key-id", Bytes{1, 2, 3})));
  EXPECT_TRUE(clock->waits().empty());

  struct Row {
    const char* name;
    UUID device;
    std::string keyID;
    Bytes key;
    std::function<void()> script;
    std::size_t fetches;
    std::vector<std::chrono::milliseconds> waits;
    std::string line;
  };
  const UUID absent = UUID::random();
  const std::vector<std::chrono::milliseconds> ladder{200ms, 400ms, 800ms};
  std::vector<Row> rows;
  rows.push_back({"another public key", device, "key-id", Bytes{9}, nullptr, 4, ladder,
                  "Same-account published identity did not match authenticated identity for device " + text});
  rows.push_back({"key identifier in another letter case", device, "KEY-ID", Bytes{1, 2, 3}, nullptr, 4, ladder,
                  "Same-account published identity did not match authenticated identity for device " + text});
  rows.push_back({"missing, unknown item only among the partial errors", absent, "key-id", Bytes{1, 2, 3},
                  [&] {
                    auto partial = ck::makeError(
                        "Wrapper", 1, "wrapped",
                        {{ck::partialErrorsByItemIDKey,
                          ck::UserInfoValue(ck::UserInfoValue::Dictionary{{"a", cloudError(Code::unknownItem)}})}});
                    server->failNext(Operation::record, 4, partial);
                  },
                  4, ladder, "Same-account published identity not found for device " + absent.uuidString()});
  rows.push_back({"a network failure ends at once", device, "key-id", Bytes{1, 2, 3},
                  [&] { server->failNext(Operation::record, 1, cloudError(Code::networkFailure, "lost")); }, 1, {},
                  "Failed to verify same-account published identity: lost"});
  for (auto& row : rows) {
    SCOPED_TRACE(row.name);
    log.clear();
    server->clearCalls();
    auto before = clock->waits().size();
    if (row.script) row.script();
    EXPECT_FALSE(drive(*clock, manager->isPublishedPeerIdentityTrusted(row.device, row.keyID, row.key)));
    EXPECT_EQ(server->callCount(Operation::record), row.fetches);
    auto waits = clock->waits();
    EXPECT_EQ(std::vector<std::chrono::milliseconds>(waits.begin() + static_cast<std::ptrdiff_t>(before), waits.end()),
              row.waits);
    EXPECT_TRUE(log.contains(row.line)) << row.line;
  }

  // A cancellation during a wait answers false.
  log.clear();
  auto task = platform::concurrency::spawnTask(
      [manager, device]() { return manager->isPublishedPeerIdentityTrusted(device, "key-id", Bytes{7}); });
  ASSERT_TRUE(testsupport::eventually([&] { return clock->sleepers(); }, ::testing::Gt(0)));
  task.cancel();
  EXPECT_FALSE(task.get());
  EXPECT_FALSE(log.containsPrefix("Same-account published identity"));
}

}  // namespace
}  // namespace quarn::cloudkit::testing
