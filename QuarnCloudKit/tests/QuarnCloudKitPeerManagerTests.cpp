#include "QuarnCloudKit/QuarnCloudKitPeerManager.hpp"

#include <gtest/gtest.h>

#include "Quarn/security/QuarnIdentityManager.hpp"
#include "QuarnCloudKit/QuarnCloudKitError.hpp"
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

const ck::RecordZoneID peerZone{"QuarnPeerZone", ck::currentUserDefaultName};

QuarnBootstrapMetadata metadata() {
  return QuarnBootstrapMetadata::make(7, true, true, {}, 22, 4200, std::nullopt, {}, std::nullopt);
}

class QuarnCloudKitPeerManagerTests : public CloudKitFixture {
 protected:
  void SetUp() override {
    manager = initializedManager();
    peers = std::make_shared<QuarnCloudKitPeerManager>(manager);
    server->clearCalls();
    log.clear();
  }

  awaitable<void> registration(std::optional<Bytes> key = Bytes{1, 2, 3}, bool hints = true, bool bootstrap = true,
                               std::optional<DeviceType> type = DeviceType::mac) {
    std::vector<QuarnCloudKitOverlayHint> overlay;
    if (hints) overlay.push_back(QuarnCloudKitOverlayHint::make("studio.overlay", 9852));
    std::optional<QuarnBootstrapMetadata> boot;
    if (bootstrap) boot = metadata();
    co_await peers->registerPeer(deviceID, "Studio", QuarnPeerAdvertisement(1, deviceID, "kid", type), key, true,
                                 std::string("session-1"), boot, overlay);
  }

  ck::RecordRef serverRecord(const std::string& name) {
    return run(otherDevice()->privateCloudDatabase()->record(ck::RecordID(name, peerZone)));
  }

  std::vector<std::string> serverKeys() { return serverRecord(deviceID.uuidString())->allKeys(); }

  std::shared_ptr<QuarnCloudKitManager> manager;
  std::shared_ptr<QuarnCloudKitPeerManager> peers;
  UUID deviceID = UUID::random();
};

TEST_F(QuarnCloudKitPeerManagerTests, WhileUnavailableNothingHappens) {
  server->setAccountStatus(ck::AccountStatus::noAccount);
  run(manager->reinitialize());
  server->clearCalls();
  log.clear();
  auto error = thrownBy([&] { run(registration()); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->localizedDescription(), "CloudKit is not available");
  EXPECT_EQ(error->domain(), "QuarnCloudKit.QuarnCloudKitError");
  EXPECT_FALSE(peers->isLoading());
  EXPECT_FALSE(peers->lastError());
  run(peers->setup());
  EXPECT_EQ(server->modifyCalls().size(), 0u);
  EXPECT_EQ(server->callCount(Operation::modifyRecordZones), 0u);
  if (cloudLinesEnabled()) {
    EXPECT_EQ(log.messages(), std::vector<std::string>{"PeerManager: skipping setup because CloudKit is unavailable"});
  }
}

TEST_F(QuarnCloudKitPeerManagerTests, TheFirstRegistrationCreatesTheRecordAndLaterOnesReuseIt) {
  run(registration());
  const auto name = deviceID.uuidString();
  EXPECT_EQ(peers->cachedPeerRecordName(), name);
  ASSERT_TRUE(peers->peerRecord());
  EXPECT_TRUE(peers->peerRecord()->recordChangeTag().has_value());
  EXPECT_FALSE(peers->isLoading());
  EXPECT_EQ(server->queries().size(), 1u);
  auto record = serverRecord(name);
  EXPECT_EQ(record->allKeys(),
            (std::vector<std::string>{"advertisementBlob", "bootstrapMetadataBlob", "createdAt", "deviceID",
                                      "deviceType", "identityPublicKey", "lastSeen", "name", "overlayHintsBlob",
                                      "relaySessionID", "remoteAccessEnabled"}));
  EXPECT_EQ(*record->string("deviceID"), name);
  EXPECT_EQ(*record->string("deviceType"), "mac");
  EXPECT_EQ(record->int64("remoteAccessEnabled"), 1);
  EXPECT_EQ(*record->string("relaySessionID"), "session-1");
  auto hints = QuarnCloudKitOverlayHint::listFromJsonBytes(*record->bytes("overlayHintsBlob"));
  ASSERT_TRUE(hints);
  EXPECT_EQ(*hints, std::vector<QuarnCloudKitOverlayHint>{QuarnCloudKitOverlayHint::make("studio.overlay", 9852)});
  auto boot = QuarnBootstrapMetadata::fromJson(platform::foundation::parseJson(
      platform::foundation::ByteView(*record->bytes("bootstrapMetadataBlob"))));
  EXPECT_EQ(boot, metadata());
  auto identity = serverRecord("identity-" + QuarnIdentityManager::keyID(Bytes{1, 2, 3}));
  EXPECT_EQ(identity->recordType(), "QuarnParticipantIdentity");
  EXPECT_EQ(*identity->bytes("publicKey"), (Bytes{1, 2, 3}));
  for (const auto& call : server->modifyCalls()) EXPECT_EQ(call.savePolicy, ck::SavePolicy::changedKeys);
  if (cloudLinesEnabled()) {
    EXPECT_TRUE(log.contains("Registered peer in CloudKit: " + name));
  }

  // A second registration on the same object: no query, no fetch, no new "createdAt".
  server->clearCalls();
  nowSeconds = 1'700'000'500.0;
  run(registration(std::nullopt, false, false, std::nullopt));
  EXPECT_TRUE(server->queries().empty());
  EXPECT_TRUE(server->fetches().empty());
  auto sent = server->modifyCalls().front().saving.front();
  EXPECT_EQ(std::count(sent.changedKeys.begin(), sent.changedKeys.end(), "createdAt"), 0);
  auto second = serverRecord(name);
  EXPECT_EQ(second->date("createdAt"), Date::fromTimeIntervalSince1970(1'700'000'000.0));
  EXPECT_EQ(second->date("lastSeen"), Date::fromTimeIntervalSince1970(1'700'000'500.0));
  EXPECT_EQ(*second->string("deviceType"), "unknown");  // no device type in the advertisement
  EXPECT_EQ(second->bytes("identityPublicKey"), nullptr);
  EXPECT_EQ(second->bytes("overlayHintsBlob"), nullptr);
  EXPECT_EQ(second->bytes("bootstrapMetadataBlob"), nullptr);
  EXPECT_EQ(server->modifyCalls().size(), 1u);  // no identity record without a key
}

TEST_F(QuarnCloudKitPeerManagerTests, AFailedLookupStillCreatesARecord) {
  struct Row {
    const char* name;
    ck::ErrorRef error;
    std::string line;
  };
  const Row rows[] = {
      {"missing zone", cloudError(Code::zoneNotFound, "gone"),
       "PeerManager: existing peer lookup missed in CloudKit; creating a replacement record"},
      {"another failure", cloudError(Code::permissionFailure, "denied"), "Failed to query existing peer record: denied"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    log.clear();
    peers = std::make_shared<QuarnCloudKitPeerManager>(manager);
    deviceID = UUID::random();
    server->failNext(Operation::records, 1, row.error);
    run(registration());
    EXPECT_TRUE(serverRecord(deviceID.uuidString())->date("createdAt").has_value());
    if (cloudLinesEnabled() || row.line.rfind("Failed", 0) == 0) {
      EXPECT_TRUE(log.contains(row.line));
    }
  }
  // A record another process made for this device is found and kept.
  auto existing = std::make_shared<ck::Record>("QuarnPeer", ck::RecordID("older-name", peerZone));
  existing->setValue("deviceID", ck::FieldValue(deviceID.uuidString()));
  std::vector<ck::RecordRef> saving{existing};
  (void)run(otherDevice()->privateCloudDatabase()->modifyRecords(saving, {}, ck::SavePolicy::changedKeys, true));
  peers = std::make_shared<QuarnCloudKitPeerManager>(manager);
  // deviceID now has two records: its own (first saved) and "older-name"; the first match wins.
  run(registration());
  EXPECT_EQ(peers->cachedPeerRecordName(), deviceID.uuidString());
}

TEST_F(QuarnCloudKitPeerManagerTests, EachSchemaFallbackRungAlone) {
  using Support = QuarnCloudKitPeerManager::SchemaSupport;
  struct Row {
    const char* name;
    bool hints, bootstrap;
    Support expected;
    const char* line;
    std::vector<std::string> clearedOnRetry;
  };
  const Row rows[] = {
      {"overlay hints first", true, true, Support{true, false, true, true, true},
       "ShareManager: schema rejected overlay hints; retrying peer registration without overlay hints",
       {"overlayHintsBlob"}},
      {"bootstrap metadata when no hints were written", false, true, Support{false, true, true, true, true},
       "PeerManager: schema rejected bootstrap metadata; retrying peer registration without bootstrap metadata",
       {"bootstrapMetadataBlob"}},
      {"optional metadata when neither was written", false, false, Support{true, true, false, true, true},
       "PeerManager: schema rejected optional peer metadata; retrying with base fields only",
       {"identityPublicKey", "relaySessionID", "remoteAccessEnabled"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    log.clear();
    server->clearCalls();
    peers = std::make_shared<QuarnCloudKitPeerManager>(manager);
    deviceID = UUID::random();
    server->failRecordNext(deviceID.uuidString(), 1, cloudError(Code::invalidArguments, "Unknown field"));
    run(registration(Bytes{1}, row.hints, row.bootstrap));
    EXPECT_EQ(peers->schemaSupport(), row.expected);
    EXPECT_FALSE(peers->lastError());
    if (cloudLinesEnabled()) {
      EXPECT_TRUE(log.contains(row.line));
    }
    auto calls = server->modifyCalls();
    ASSERT_GE(calls.size(), 2u);
    const auto& retry = calls[1].saving.front();
    EXPECT_EQ(retry.recordID.recordName, deviceID.uuidString());
    for (const auto& key : row.clearedOnRetry) {
      EXPECT_EQ(retry.fields.count(key), 0u) << key;
      EXPECT_EQ(std::count(retry.changedKeys.begin(), retry.changedKeys.end(), key), 1) << key;
    }
    // Later registrations on this object leave the group out at once.
    server->clearCalls();
    run(registration(Bytes{1}, row.hints, row.bootstrap));
    EXPECT_EQ(server->modifyCalls().front().saving.front().fields.count(row.clearedOnRetry.front()), 0u);
  }
}

TEST_F(QuarnCloudKitPeerManagerTests, TheLastRungAndThenTheErrorComesBack) {
  server->failRecordNext(deviceID.uuidString(), 4, cloudError(Code::invalidArguments, "Unknown field"));
  run(registration());
  EXPECT_EQ(peers->schemaSupport(), (QuarnCloudKitPeerManager::SchemaSupport{false, false, false, false, true}));
  auto minimal = serverRecord(deviceID.uuidString());
  EXPECT_EQ(minimal->allKeys(), (std::vector<std::string>{"createdAt", "deviceID", "lastSeen", "name"}));
  if (cloudLinesEnabled()) {
    EXPECT_TRUE(log.contains("PeerManager: schema rejected rich peer metadata; retrying with minimal legacy fields"));
  }
  EXPECT_EQ(server->modifyCalls().size(), 6u);  // five peer saves, one identity record

  auto rejected = cloudError(Code::invalidArguments, "Still refused");
  server->failRecordNext(deviceID.uuidString(), 1, rejected);
  auto error = thrownBy([&] { run(registration()); });
  EXPECT_EQ(error, rejected);
  EXPECT_EQ(ck::errorObject(peers->lastError()), rejected);
  EXPECT_FALSE(peers->isLoading());
}

TEST_F(QuarnCloudKitPeerManagerTests, ARejectionNestedInAnotherErrorTakesNoRung) {
  auto nested = ck::makeError("Wrapper", 3, "wrapped", {{ck::underlyingErrorKey, cloudError(Code::invalidArguments)}});
  server->failNext(Operation::modifyRecords, 1, nested);
  auto error = thrownBy([&] { run(registration()); });
  EXPECT_EQ(error, nested);
  EXPECT_EQ(ck::errorObject(peers->lastError()), nested);
  EXPECT_EQ(peers->schemaSupport(), QuarnCloudKitPeerManager::SchemaSupport{});
}

TEST_F(QuarnCloudKitPeerManagerTests, TheParticipantIdentityRecordTypeMissingFromTheSchema) {
  auto missingType = cloudError(Code::invalidArguments, "Cannot create new type QuarnParticipantIdentity in production schema");
  server->failRecordNext("identity-" + QuarnIdentityManager::keyID(Bytes{1, 2, 3}), 1, missingType);
  run(registration());
  EXPECT_FALSE(peers->schemaSupport().participantIdentityRecords);
  EXPECT_TRUE(peers->schemaSupport().overlayHints);
  EXPECT_FALSE(peers->lastError());
  if (cloudLinesEnabled()) {
    EXPECT_TRUE(log.contains(
        "PeerManager: schema rejected participant identity records; continuing without participant identity metadata"));
  }
  server->clearCalls();
  run(registration());
  EXPECT_EQ(server->modifyCalls().size(), 1u);

}

TEST_F(QuarnCloudKitPeerManagerTests, TransientFailuresAreRetriedOnTheVirtualClock) {
  auto limited = cloudError(Code::requestRateLimited, "slow down", {{ck::retryAfterKey, ck::UserInfoValue(3.0)}});
  server->failNext(Operation::modifyRecords, 1, limited);
  drive(*clock, registration(std::nullopt));
  EXPECT_EQ(clock->waits(), std::vector<std::chrono::milliseconds>{3000ms});
  auto calls = server->modifyCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].saving.front().fields, calls[1].saving.front().fields);  // the same record again
  if (cloudLinesEnabled()) {
    EXPECT_TRUE(log.contains(
        "PeerManager: transient CloudKit failure during persist peer record; retrying attempt 1 in 3.0 seconds"));
  }

  // Network failures, then success.
  auto waitsBefore = clock->waits().size();
  server->failNext(Operation::modifyRecords, 4, cloudError(Code::networkUnavailable, "offline"));
  drive(*clock, registration(std::nullopt));
  auto waits = clock->waits();
  EXPECT_EQ(std::vector<std::chrono::milliseconds>(waits.begin() + static_cast<std::ptrdiff_t>(waitsBefore), waits.end()),
            (std::vector<std::chrono::milliseconds>{250ms, 750ms, 2000ms, 2000ms}));
  if (cloudLinesEnabled()) {
    EXPECT_TRUE(log.contains(
        "PeerManager: transient CloudKit failure during persist peer record; retrying attempt 3 in 2.0 seconds"));
  }
  EXPECT_FALSE(peers->lastError());
}

TEST_F(QuarnCloudKitPeerManagerTests, CancellationDuringTheSleepEndsTheRegistration) {
  server->failNext(Operation::modifyRecords, 1000, cloudError(Code::zoneBusy, "busy"));
  auto error = thrownBy([&] { drive(*clock, registration(), 5); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), "Swift.CancellationError");
  EXPECT_TRUE(platform::foundation::isCancellation(peers->lastError()));
  EXPECT_FALSE(peers->isLoading());
}

TEST_F(QuarnCloudKitPeerManagerTests, SetupEnsuresTheZoneAndReloadsTheCachedRecord) {
  run(peers->setup());
  EXPECT_EQ(server->callCount(Operation::modifyRecordZones), 1u);
  EXPECT_EQ(server->callCount(Operation::record), 0u);  // no cached name yet
  EXPECT_EQ(peers->peerRecord(), nullptr);
  run(registration());
  auto before = peers->peerRecord();
  run(peers->setup());
  EXPECT_EQ(server->fetches().size(), 1u);
  ASSERT_TRUE(peers->peerRecord());
  EXPECT_NE(peers->peerRecord(), before);

  server->failNext(Operation::modifyRecordZones, 1, cloudError(Code::permissionFailure, "denied"));
  run(peers->setup());
  EXPECT_EQ(ck::errorObject(peers->lastError())->code(), 10);
  EXPECT_FALSE(peers->isLoading());
  EXPECT_TRUE(log.contains("PeerManager setup failed: denied"));
}

}  // namespace
}  // namespace quarn::cloudkit::testing
