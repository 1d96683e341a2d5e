#include <gtest/gtest.h>

#include "QuarnCloudKit/QuarnCloudKitPeerManager.hpp"
#include "QuarnCloudKit/tests/CloudKitTestSupport.hpp"
#include "platform/foundation/Json.hpp"

namespace quarn::cloudkit::testing {
namespace {

using boost::asio::awaitable;
using Operation = ck::InMemoryCloudKitServer::Operation;
using Code = ck::CKErrorCode;
using platform::foundation::Bytes;
using platform::foundation::Date;
using platform::foundation::UUID;

const ck::RecordZoneID upkeepPeerZone{"QuarnPeerZone", ck::currentUserDefaultName};

class QuarnCloudKitPeerUpkeepTests : public CloudKitFixture {
 public:
  void SetUp() override {
    manager = initializedManager();
    peers = std::make_shared<QuarnCloudKitPeerManager>(manager);
    server->clearCalls();
    log.clear();
  }
  void registerThisDevice() {
    run(peers->registerPeer(deviceID, "Studio", QuarnPeerAdvertisement(1, deviceID, "kid", DeviceType::mac),
                            std::nullopt, false, std::nullopt, std::nullopt, {}));
    server->clearCalls();
    log.clear();
  }
  void deleteOnServer(const ck::RecordID& id) {
    std::vector<ck::RecordID> deleting{id};
    (void)run(otherDevice()->privateCloudDatabase()->modifyRecords({}, deleting, ck::SavePolicy::changedKeys, true));
  }
  void deleteZoneOnServer() {
    std::vector<ck::RecordZoneID> deleting{upkeepPeerZone};
    (void)run(otherDevice()->privateCloudDatabase()->modifyRecordZones({}, deleting));
  }
  /// A peer record another device wrote.
  void addPeer(const std::string& recordName, std::optional<std::string> deviceIDText, std::optional<std::string> name,
               std::optional<Bytes> advertisement = std::nullopt) {
    auto record = std::make_shared<ck::Record>("QuarnPeer", ck::RecordID(recordName, upkeepPeerZone));
    if (deviceIDText) record->setValue("deviceID", ck::FieldValue(*deviceIDText));
    if (name) record->setValue("name", ck::FieldValue(*name));
    if (advertisement) record->setValue("advertisementBlob", ck::FieldValue(*advertisement));
    std::vector<ck::RecordRef> saving{record};
    auto result = run(otherDevice()->privateCloudDatabase()->modifyRecords(saving, {}, ck::SavePolicy::changedKeys, true));
    ASSERT_FALSE(result.saveResults.at(record->recordID()).error);
  }
  static Bytes advertisementWithKey(const UUID& id, std::optional<std::string> keyID) {
    return platform::foundation::encodeJsonBytes(QuarnPeerAdvertisement(1, id, keyID, DeviceType::mac).toJson());
  }

  std::shared_ptr<QuarnCloudKitManager> manager;
  std::shared_ptr<QuarnCloudKitPeerManager> peers;
  UUID deviceID = UUID::random();
};

TEST_F(QuarnCloudKitPeerUpkeepTests, Refresh) {
  // With no cached name: no call, the record stays, loading goes and comes back.
  std::vector<QuarnCloudKitPeerManager::Property> changes;
  (void)peers->addObserver([&](QuarnCloudKitPeerManager::Property p) { changes.push_back(p); });
  run(peers->refresh());
  EXPECT_EQ(server->callCount(Operation::record), 0u);
  EXPECT_EQ(std::count(changes.begin(), changes.end(), QuarnCloudKitPeerManager::Property::isLoading), 2);
  EXPECT_FALSE(peers->isLoading());

  registerThisDevice();
  run(peers->refresh());
  EXPECT_EQ(server->fetches().size(), 1u);
  ASSERT_TRUE(peers->peerRecord());

  // A permission failure clears the record and sets the error.
  server->failNext(Operation::record, 1, cloudError(Code::permissionFailure, "denied"));
  run(peers->refresh());
  EXPECT_EQ(peers->peerRecord(), nullptr);
  EXPECT_EQ(ck::errorObject(peers->lastError())->code(), 10);
  EXPECT_TRUE(log.contains("PeerManager refresh failed: denied"));

  // While unavailable: record and error cleared, loading untouched, nothing logged.
  server->setAccountStatus(ck::AccountStatus::noAccount);
  run(manager->reinitialize());
  log.clear();
  run(peers->refresh());
  EXPECT_EQ(peers->peerRecord(), nullptr);
  EXPECT_FALSE(peers->lastError());
  EXPECT_TRUE(log.messages().empty());
}

TEST_F(QuarnCloudKitPeerUpkeepTests, RecoveryFromADeletedRecordADeletedZoneAndAnExpiredToken) {
  struct Row {
    const char* name;
    std::function<void(QuarnCloudKitPeerUpkeepTests&)> breakIt;
  };
  const Row rows[] = {
      {"deleted cached record", [](QuarnCloudKitPeerUpkeepTests& t) { t.deleteOnServer(ck::RecordID(t.deviceID.uuidString(), upkeepPeerZone)); }},
      {"deleted zone", [](QuarnCloudKitPeerUpkeepTests& t) { t.deleteZoneOnServer(); }},
      {"expired change token",
       [](QuarnCloudKitPeerUpkeepTests& t) {
         t.server->failNext(Operation::record, 1,
                            ck::makeError("Wrapper", 2, "partial",
                                          {{ck::partialErrorsByItemIDKey,
                                            ck::UserInfoValue(ck::UserInfoValue::Dictionary{
                                                {"a", cloudError(Code::changeTokenExpired, "expired")}})}}));
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    peers = std::make_shared<QuarnCloudKitPeerManager>(manager);
    deviceID = UUID::random();
    registerThisDevice();
    row.breakIt(*this);
    run(peers->refresh());
    EXPECT_FALSE(peers->cachedPeerRecordName());
    EXPECT_EQ(peers->peerRecord(), nullptr);
    EXPECT_FALSE(peers->lastError());
    if (cloudLinesEnabled()) {
      EXPECT_TRUE(log.containsPrefix("PeerManager: clearing cached peer record after cached peer fetch failed: "));
    }
    // The next registration finds or creates the record again (and the zone).
    run(peers->registerPeer(deviceID, "Studio", QuarnPeerAdvertisement(1, deviceID), std::nullopt, false, std::nullopt,
                            std::nullopt, {}));
    EXPECT_EQ(peers->cachedPeerRecordName(), deviceID.uuidString());
  }
}

TEST_F(QuarnCloudKitPeerUpkeepTests, UpdateLastSeen) {
  // Nothing to update: no call, no line.
  run(peers->updateLastSeen());
  EXPECT_EQ(server->modifyCalls().size(), 0u);
  EXPECT_TRUE(log.messages().empty());

  registerThisDevice();
  auto before = peers->peerRecord();
  nowSeconds = 1'700'000'900.0;
  run(peers->updateLastSeen());
  auto calls = server->modifyCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].saving[0].changedKeys, std::vector<std::string>{"lastSeen"});
  EXPECT_EQ(calls[0].savePolicy, ck::SavePolicy::changedKeys);
  ASSERT_TRUE(peers->peerRecord());
  EXPECT_NE(peers->peerRecord(), before);
  EXPECT_EQ(peers->peerRecord()->date("lastSeen"), Date::fromTimeIntervalSince1970(1'700'000'900.0));
  EXPECT_EQ(before->date("lastSeen"), Date::fromTimeIntervalSince1970(1'700'000'000.0));  // worked on a copy

  // An outage: 250 ms, 750 ms, then every 2 s until it goes through.
  server->failNext(Operation::modifyRecords, 5, cloudError(Code::networkFailure, "lost"));
  drive(*clock, peers->updateLastSeen());
  EXPECT_EQ(clock->waits(), (std::vector<std::chrono::milliseconds>{250ms, 750ms, 2000ms, 2000ms, 2000ms}));
  EXPECT_FALSE(peers->lastError());

  // Another failure is logged and the record stays.
  auto kept = peers->peerRecord();
  server->failNext(Operation::modifyRecords, 1, cloudError(Code::permissionFailure, "denied"));
  run(peers->updateLastSeen());
  EXPECT_EQ(peers->peerRecord(), kept);
  EXPECT_TRUE(log.contains("Failed to update peer lastSeen: denied"));

  // The record was deleted on the server: cached name and record are forgotten.
  deleteOnServer(ck::RecordID(deviceID.uuidString(), upkeepPeerZone));
  log.clear();
  run(peers->updateLastSeen());
  EXPECT_FALSE(peers->cachedPeerRecordName());
  EXPECT_EQ(peers->peerRecord(), nullptr);
  if (cloudLinesEnabled()) {
    EXPECT_TRUE(log.containsPrefix("PeerManager: clearing cached peer record after lastSeen save failed: "));
  }
}

TEST_F(QuarnCloudKitPeerUpkeepTests, UpdateLastSeenFromTheCachedRecordAndAfterAZoneWentAway) {
  registerThisDevice();
  run(peers->refresh());
  // A fresh object with no record: it loads the cached one first. Build it through registration's cache.
  deleteZoneOnServer();
  run(peers->updateLastSeen());  // the save fails for the missing zone: recovery
  EXPECT_FALSE(peers->cachedPeerRecordName());
  EXPECT_EQ(peers->peerRecord(), nullptr);

  registerThisDevice();
  server->failNext(Operation::record, 1, cloudError(Code::permissionFailure, "denied"));
  // Clear the record but keep the name: a refresh that fails this way does exactly that.
  run(peers->refresh());
  ASSERT_EQ(peers->peerRecord(), nullptr);
  ASSERT_TRUE(peers->cachedPeerRecordName());
  server->failNext(Operation::record, 1, cloudError(Code::permissionFailure, "denied"));
  run(peers->updateLastSeen());
  EXPECT_TRUE(log.contains("Failed to load cached peer record for lastSeen update: denied"));
  run(peers->updateLastSeen());  // now the fetch works and the save goes through
  ASSERT_TRUE(peers->peerRecord());
  EXPECT_EQ(server->modifyCalls().back().saving[0].changedKeys, std::vector<std::string>{"lastSeen"});
}

TEST_F(QuarnCloudKitPeerUpkeepTests, CleanupDeletesOnlySameNamedRecordsOfOtherDevices) {
  registerThisDevice();
  const auto mine = deviceID.uuidString();
  const auto a = UUID::random(), b = UUID::random(), c = UUID::random(), d = UUID::random(), e = UUID::random();
  addPeer(a.uuidString(), a.uuidString(), " studio\n");                 // same name, other case and spaces: stale
  addPeer(b.uuidString(), b.uuidString(), "Studio  Two");               // another name
  addPeer(c.uuidString(), std::nullopt, "STUDIO");                      // no deviceID: judged by its name: stale
  addPeer("not-a-uuid", std::string("also-not"), "Studio");             // never deleted
  addPeer(d.uuidString(), mine, "Studio");                              // this device's identifier: kept
  addPeer(e.uuidString(), std::string(e.lowercasedString()), "Stu\xCC\x81" "dio");  // another name (combining mark)
  server->clearCalls();
  auto count = run(peers->cleanupStaleOwnPeers(deviceID, "Studio", std::nullopt));
  EXPECT_EQ(count, 2);
  auto calls = server->modifyCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].deleting,
            (std::vector<ck::RecordID>{ck::RecordID(a.uuidString(), upkeepPeerZone), ck::RecordID(c.uuidString(), upkeepPeerZone)}));
  EXPECT_EQ(run(peers->cleanupStaleOwnPeers(deviceID, "Nobody", std::nullopt)), 0);
  EXPECT_EQ(server->modifyCalls().size(), 1u);  // nothing to delete: no call
}

TEST_F(QuarnCloudKitPeerUpkeepTests, CleanupWithAKeyIdentifierDeletesOnlyRecordsOfThatKey) {
  registerThisDevice();
  const auto a = UUID::random(), b = UUID::random(), c = UUID::random(), d = UUID::random(), e = UUID::random();
  addPeer(a.uuidString(), a.uuidString(), "Studio", advertisementWithKey(a, "key-1"));  // stale
  addPeer(b.uuidString(), b.uuidString(), "Studio", advertisementWithKey(b, "KEY-1"));  // letter case differs
  addPeer(c.uuidString(), c.uuidString(), "Studio", advertisementWithKey(c, std::nullopt));
  addPeer(d.uuidString(), d.uuidString(), "Studio", Bytes{'{', 'x'});
  addPeer(e.uuidString(), e.uuidString(), "Studio");
  EXPECT_EQ(run(peers->cleanupStaleOwnPeers(deviceID, "Studio", std::string("key-1"))), 1);
  EXPECT_EQ(server->modifyCalls().back().deleting, std::vector<ck::RecordID>{ck::RecordID(a.uuidString(), upkeepPeerZone)});
}

TEST_F(QuarnCloudKitPeerUpkeepTests, CleanupBeforeTheZoneExistsAndOtherFailures) {
  EXPECT_EQ(run(peers->cleanupStaleOwnPeers(deviceID, "Studio", std::nullopt)), 0);
  if (cloudLinesEnabled()) {
    EXPECT_TRUE(
        log.contains("PeerManager: skipping stale own-peer cleanup because the peer record zone is not yet available"));
  }
  registerThisDevice();
  server->failNext(Operation::records, 1, cloudError(Code::permissionFailure, "denied"));
  EXPECT_EQ(thrownBy([&] { (void)run(peers->cleanupStaleOwnPeers(deviceID, "Studio", std::nullopt)); })->code(), 10);
  auto other = UUID::random();
  addPeer(other.uuidString(), other.uuidString(), "Studio");
  server->failNext(Operation::modifyRecords, 1, cloudError(Code::serviceUnavailable, "down"));
  EXPECT_EQ(thrownBy([&] { (void)run(peers->cleanupStaleOwnPeers(deviceID, "Studio", std::nullopt)); })->code(), 6);
}

}  // namespace
}  // namespace quarn::cloudkit::testing
