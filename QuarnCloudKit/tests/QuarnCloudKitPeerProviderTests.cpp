#include "QuarnCloudKit/QuarnCloudKitPeerProvider.hpp"

#include <gtest/gtest.h>

#include "Quarn/peers/QuarnHostCatalogCodec.hpp"
#include "QuarnCloudKit/tests/CloudKitTestSupport.hpp"
#include "platform/foundation/Json.hpp"

namespace quarn::cloudkit::testing {
namespace {

using Operation = ck::InMemoryCloudKitServer::Operation;
using Code = ck::CKErrorCode;
using platform::foundation::Bytes;
using platform::foundation::UUID;

const ck::RecordZoneID providerPeerZone{"QuarnPeerZone", ck::currentUserDefaultName};

class QuarnCloudKitPeerProviderTests : public CloudKitFixture {
 protected:
  void SetUp() override {
    manager = initializedManager();
    provider = std::make_shared<QuarnCloudKitPeerProvider>(manager);
    server->clearCalls();
    log.clear();
  }
  void ensureZone() {
    std::vector<ck::RecordZone> saving{ck::RecordZone{providerPeerZone}};
    (void)run(otherDevice()->privateCloudDatabase()->modifyRecordZones(saving, {}));
  }
  void addPeer(const std::string& recordName, const std::function<void(ck::Record&)>& fill) {
    ensureZone();
    auto record = std::make_shared<ck::Record>("QuarnPeer", ck::RecordID(recordName, providerPeerZone));
    fill(*record);
    std::vector<ck::RecordRef> saving{record};
    auto result = run(otherDevice()->privateCloudDatabase()->modifyRecords(saving, {}, ck::SavePolicy::changedKeys, true));
    ASSERT_FALSE(result.saveResults.at(record->recordID()).error);
  }
  void addNamed(const UUID& id, const std::string& name) {
    addPeer(id.uuidString(), [&](ck::Record& r) {
      r.setValue("deviceID", ck::FieldValue(id.uuidString()));
      r.setValue("name", ck::FieldValue(name));
    });
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& peer : provider->ownPeers()) out.push_back(peer.name);
    return out;
  }

  std::shared_ptr<QuarnCloudKitManager> manager;
  std::shared_ptr<QuarnCloudKitPeerProvider> provider;
};

TEST_F(QuarnCloudKitPeerProviderTests, AnEmptyZoneAndTheUnavailableAccount) {
  run(provider->fetchPeers());
  EXPECT_TRUE(provider->ownPeers().empty());
  EXPECT_FALSE(provider->lastError());
  EXPECT_FALSE(provider->isLoading());
  if (cloudLinesEnabled()) {
    EXPECT_TRUE(log.contains("Fetched 0 own peers from CloudKit"));
  }
  EXPECT_EQ(server->callCount(Operation::modifyRecordZones), 1u);
  run(provider->fetchPeers());
  EXPECT_EQ(server->callCount(Operation::modifyRecordZones), 1u);  // once per provider

  addNamed(UUID::random(), "Kept");
  run(provider->fetchPeers());
  ASSERT_EQ(provider->ownPeers().size(), 1u);
  server->setAccountStatus(ck::AccountStatus::noAccount);
  run(manager->reinitialize());
  log.clear();
  run(provider->fetchPeers());
  EXPECT_EQ(provider->ownPeers().size(), 1u);
  if (cloudLinesEnabled()) {
    EXPECT_EQ(log.messages(), std::vector<std::string>{"CloudKit unavailable, skipping peer fetch"});
  }
  run(provider->refreshOwnPeers());
  EXPECT_TRUE(provider->ownPeers().empty());
  EXPECT_FALSE(provider->lastError());
}

TEST_F(QuarnCloudKitPeerProviderTests, RecordsWithMissingOrBadFieldsStillGivePeers) {
  const auto bare = UUID::random(), badJSON = UUID::random(), typed = UUID::random();
  addPeer("bare", [&](ck::Record& r) { r.setValue("deviceID", ck::FieldValue(bare.lowercasedString())); });
  addPeer("bad-device", [&](ck::Record& r) {
    r.setValue("deviceID", ck::FieldValue(std::string("not a uuid")));
    r.setValue("name", ck::FieldValue(std::string("Dropped")));
  });
  addPeer("bad-json", [&](ck::Record& r) {
    r.setValue("deviceID", ck::FieldValue(badJSON.uuidString()));
    r.setValue("name", ck::FieldValue(std::string("Broken Blob")));
    r.setValue("deviceType", ck::FieldValue(std::string("iPad")));
    r.setValue("advertisementBlob", ck::FieldValue(Bytes{'{', '"'}));
    r.setValue("overlayHintsBlob", ck::FieldValue(platform::foundation::utf8Bytes(
                                       R"([{"host":"a","probePort":9852},{"host":"b","probePort":70000}])")));
    r.setValue("bootstrapMetadataBlob", ck::FieldValue(Bytes{'[', ']'}));
    r.setValue("remoteAccessEnabled", ck::FieldValue(std::int64_t{5}));
  });
  // (Values of another kind than the format's come only from writers that bypass the schema: see the SQLite tests.)
  addPeer("typed", [&](ck::Record& r) {
    r.setValue("deviceID", ck::FieldValue(typed.uuidString()));
    r.setValue("name", ck::FieldValue(std::string("Typed")));
    r.setValue("remoteAccessEnabled", ck::FieldValue(std::int64_t{1}));
    r.setValue("relaySessionID", ck::FieldValue(std::string("")));
  });
  run(provider->fetchPeers());
  ASSERT_EQ(provider->ownPeers().size(), 3u);
  EXPECT_EQ(names(), (std::vector<std::string>{"Broken Blob", "Typed", "Unknown Peer"}));
  if (cloudLinesEnabled()) {
    EXPECT_TRUE(log.contains("Skipping peer record with invalid deviceID: bad-device"));
    EXPECT_TRUE(log.contains("Fetched 3 own peers from CloudKit"));
  }

  const auto& broken = provider->ownPeers()[0];
  EXPECT_EQ(broken.deviceType, DeviceType::iPad);
  EXPECT_EQ(broken.advertisement, QuarnPeerAdvertisement(3, badJSON, std::nullopt, DeviceType::iPad));
  EXPECT_TRUE(broken.overlayHints.empty());  // one element fails: the whole list does
  EXPECT_FALSE(broken.bootstrapMetadata);
  EXPECT_TRUE(broken.remoteAccessEnabled);
  EXPECT_EQ(broken.recordID, "bad-json");

  const auto& typedPeer = provider->ownPeers()[1];
  EXPECT_TRUE(typedPeer.remoteAccessEnabled);
  EXPECT_EQ(typedPeer.signalingSessionID, "");
  EXPECT_EQ(typedPeer.lastSeen, distantPast());
  EXPECT_FALSE(typedPeer.capabilities().connectivity.supportsRemoteSignalingReachability);

  const auto& unknown = provider->ownPeers()[2];
  EXPECT_EQ(unknown.deviceID(), bare);
  EXPECT_EQ(unknown.deviceType, DeviceType::unknown);
  EXPECT_FALSE(unknown.identityPublicKey);
  EXPECT_FALSE(unknown.remoteAccessEnabled);
  EXPECT_FALSE(unknown.signalingSessionID);
  EXPECT_FALSE(unknown.bootstrapMetadata);
  EXPECT_TRUE(unknown.overlayHints.empty());
  EXPECT_EQ(unknown.lastSeen, distantPast());
  EXPECT_EQ(distantPast().timeIntervalSinceReferenceDate(), -63114076800.0);
}

TEST_F(QuarnCloudKitPeerProviderTests, AHostCatalogGivesOnePeerPerApplicationSortedAmongTheOthers) {
  const auto host = UUID::random();
  QuarnHostCatalog catalog({QuarnHostCatalogEntry::make("app.zeta", "Zeta", {}, {}),
                            QuarnHostCatalogEntry::make("app.beta", "beta", {}, {}),
                            QuarnHostCatalogEntry::make("app.mid", "Mid", {}, {})});
  QuarnPeerAdvertisement advertisement(1, host, "kid", DeviceType::mac, std::nullopt, std::nullopt, std::nullopt,
                                       std::nullopt, {}, QuarnHostCatalogCodec::addingCatalog(catalog, {}));
  addPeer("host", [&](ck::Record& r) {
    r.setValue("deviceID", ck::FieldValue(host.uuidString()));
    r.setValue("name", ck::FieldValue(std::string("Host")));
    r.setValue("advertisementBlob", ck::FieldValue(platform::foundation::encodeJsonBytes(advertisement.toJson())));
  });
  addNamed(UUID::random(), "Alpha");
  addNamed(UUID::random(), "alpha");
  run(provider->fetchPeers());
  EXPECT_EQ(names(), (std::vector<std::string>{"Alpha", "Mid", "Zeta", "alpha", "beta"}));
  std::size_t fromHost = 0;
  for (const auto& peer : provider->ownPeers()) {
    if (peer.recordID != "host") continue;
    ++fromHost;
    EXPECT_TRUE(peer.appID().has_value());
    EXPECT_EQ(peer.deviceID(), host);
  }
  EXPECT_EQ(fromHost, 3u);
}

TEST_F(QuarnCloudKitPeerProviderTests, NamesSortByTheirCanonicalFormAndKeepTheirOrderWhenEqual) {
  EXPECT_TRUE(QuarnCloudKitPeerProvider::namePrecedes("Alpha", "alpha"));
  EXPECT_TRUE(QuarnCloudKitPeerProvider::namePrecedes("alpha", "beta"));
  EXPECT_FALSE(QuarnCloudKitPeerProvider::namePrecedes("Caf\xC3\xA9", "Cafe\xCC\x81"));  // canonically equal
  EXPECT_FALSE(QuarnCloudKitPeerProvider::namePrecedes("Cafe\xCC\x81", "Caf\xC3\xA9"));
  const auto first = UUID::random(), second = UUID::random();
  addNamed(UUID::random(), "beta");
  addNamed(first, "Caf\xC3\xA9");
  addNamed(second, "Cafe\xCC\x81");
  addNamed(UUID::random(), "Alpha");
  run(provider->fetchPeers());
  ASSERT_EQ(provider->ownPeers().size(), 4u);
  EXPECT_EQ(provider->ownPeers()[0].name, "Alpha");
  EXPECT_EQ(provider->ownPeers()[1].deviceID(), first);
  EXPECT_EQ(provider->ownPeers()[2].deviceID(), second);
  EXPECT_EQ(provider->ownPeers()[3].name, "beta");
}

TEST_F(QuarnCloudKitPeerProviderTests, AZoneDeletedOnTheServerIsSavedAgain) {
  addNamed(UUID::random(), "One");
  run(provider->fetchPeers());
  ASSERT_EQ(provider->ownPeers().size(), 1u);
  std::vector<ck::RecordZoneID> deleting{providerPeerZone};
  (void)run(otherDevice()->privateCloudDatabase()->modifyRecordZones({}, deleting));
  server->clearCalls();
  run(provider->fetchPeers());
  EXPECT_TRUE(provider->ownPeers().empty());
  EXPECT_FALSE(provider->lastError());
  EXPECT_EQ(server->callCount(Operation::modifyRecordZones), 1u);
  EXPECT_EQ(server->callCount(Operation::records), 1u);  // the query is not repeated
  if (cloudLinesEnabled()) {
    EXPECT_TRUE(log.contains("PeerProvider: recreated missing peer record zone"));
  }
  run(provider->fetchPeers());
  EXPECT_EQ(server->callCount(Operation::records), 2u);
  EXPECT_EQ(server->callCount(Operation::modifyRecordZones), 1u);

  // A failed refresh keeps the list and stores the error.
  addNamed(UUID::random(), "Two");
  run(provider->fetchPeers());
  ASSERT_EQ(provider->ownPeers().size(), 1u);
  server->failNext(Operation::records, 1, cloudError(Code::networkFailure, "lost"));
  run(provider->fetchPeers());
  EXPECT_EQ(provider->ownPeers().size(), 1u);
  EXPECT_EQ(ck::errorObject(provider->lastError())->code(), 4);
  EXPECT_TRUE(log.contains("Failed to fetch own peers: lost"));
}

TEST_F(QuarnCloudKitPeerProviderTests, OnlyTheFirstPageIsRead) {
  auto small = ck::InMemoryCloudKitServer::Settings{};
  small.maximumResultsPerQuery = 2;
  server = ck::InMemoryCloudKitServer::make(small);
  manager = initializedManager();
  provider = std::make_shared<QuarnCloudKitPeerProvider>(manager);
  for (const char* name : {"c", "a", "b"}) addNamed(UUID::random(), name);
  run(provider->fetchPeers());
  EXPECT_EQ(names(), (std::vector<std::string>{"a", "c"}));
}

TEST_F(QuarnCloudKitPeerProviderTests, RemovingAPeerDeletesItsRecordsAndPrunesTheList) {
  const auto gone = UUID::random(), kept = UUID::random();
  addNamed(gone, "Gone");
  addPeer("second-record", [&](ck::Record& r) {
    r.setValue("deviceID", ck::FieldValue(gone.uuidString()));
    r.setValue("name", ck::FieldValue(std::string("Gone Too")));
  });
  addNamed(kept, "Kept");
  run(provider->fetchPeers());
  ASSERT_EQ(provider->ownPeers().size(), 3u);
  server->clearCalls();
  auto peer = provider->ownPeers()[0];
  run(provider->removePeer(peer));
  EXPECT_EQ(names(), std::vector<std::string>{"Kept"});
  auto calls = server->modifyCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].deleting.size(), 2u);
  EXPECT_EQ(calls[0].savePolicy, ck::SavePolicy::ifServerRecordUnchanged);
  if (cloudLinesEnabled()) {
    EXPECT_TRUE(log.contains("Removed own CloudKit peer record(s) for " + gone.uuidString()));
  }

  // A device without records: no write, no line, the list is still pruned.
  log.clear();
  server->clearCalls();
  run(provider->removeOwnPeer(UUID::random()));
  EXPECT_TRUE(server->modifyCalls().empty());
  EXPECT_FALSE(log.containsPrefix("Removed own"));

  // A failed delete leaves the list as it was.
  server->failNext(Operation::modifyRecords, 1, cloudError(Code::serviceUnavailable, "down"));
  EXPECT_EQ(thrownBy([&] { run(provider->removeOwnPeer(kept)); })->code(), 6);
  EXPECT_EQ(names(), std::vector<std::string>{"Kept"});
}

}  // namespace
}  // namespace quarn::cloudkit::testing
