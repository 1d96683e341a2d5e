#include "QuarnCloudKit/QuarnCloudKitTrustProvider.hpp"

#include <gtest/gtest.h>

#include "Quarn/security/QuarnIdentityManager.hpp"
#include "Quarn/security/QuarnTrustStoreError.hpp"
#include "QuarnCloudKit/tests/CloudKitTestSupport.hpp"

namespace quarn::cloudkit::testing {
namespace {

using Operation = ck::InMemoryCloudKitServer::Operation;
using Kind = QuarnTrustDecision::Kind;
using platform::foundation::Bytes;
using platform::foundation::UUID;

class QuarnCloudKitTrustProviderTests : public CloudKitFixture {
 protected:
  QuarnPeerIdentity identity(bool authenticated = true) {
    QuarnPeerIdentity peer;
    peer.deviceID = deviceID;
    peer.name = "Laptop";
    peer.deviceType = DeviceType::mac;
    peer.iCloudUserID = "_inmemory-user";
    peer.identityPublicKey = key;
    peer.identityKeyID = QuarnIdentityManager::keyID(key);
    peer.isIdentityAuthenticated = authenticated;
    return peer;
  }
  void publishKey() {
    auto record = std::make_shared<ck::Record>("QuarnDevice", ck::RecordID(deviceID.uuidString()));
    record->setValue("identityKeyID", ck::FieldValue(QuarnIdentityManager::keyID(key)));
    record->setValue("identityPublicKey", ck::FieldValue(key));
    std::vector<ck::RecordRef> saving{record};
    (void)run(otherDevice()->privateCloudDatabase()->modifyRecords(saving, {}, ck::SavePolicy::changedKeys, true));
  }
  QuarnTrustEvaluation evaluate(QuarnCloudKitTrustProvider& provider, const QuarnPeerIdentity& peer) {
    auto outcome = drive(*clock, provider.evaluateTrustOutcome(peer));
    auto decision = drive(*clock, provider.evaluateTrust(peer));
    EXPECT_EQ(decision, outcome.decision);
    return outcome;
  }

  UUID deviceID = UUID::random();
  Bytes key = Bytes{4, 1, 2, 3, 4, 5, 6, 7};
  QuarnTrustStore store{"QuarnTrustedDevices", std::optional<std::string>("group.trust.tests")};
};

TEST_F(QuarnCloudKitTrustProviderTests, TheLadderOfRungs) {
  auto manager = initializedManager();
  auto unavailable = makeManager();  // never initialized: not available
  auto noUser = initializedManager();
  struct Row {
    const char* name;
    std::shared_ptr<QuarnCloudKitManager> manager;
    QuarnCloudKitTrustMode mode;
    bool requireApproval;
    std::function<void(QuarnPeerIdentity&)> change;
    bool locallyTrusted;
    bool published;
    QuarnTrustEvaluation expected;
    std::string line;
  };
  auto approval = QuarnTrustEvaluation{QuarnTrustDecision::requiresApproval(), false};
  auto denied = QuarnTrustEvaluation{QuarnTrustDecision::denied(), false};
  auto trusted = QuarnTrustEvaluation{QuarnTrustDecision::trusted(), false};
  const auto same = QuarnCloudKitTrustMode::sameAccountAutoTrust;
  const auto manual = QuarnCloudKitTrustMode::manualOnly;
  std::vector<Row> rows = {
      {"switch on, locally trusted", manager, same, true, nullptr, true, true, approval,
       "Trust evaluation: approval required by settings for Laptop"},
      {"switch on, unauthenticated", manager, same, true, [](QuarnPeerIdentity& p) { p.isIdentityAuthenticated = false; },
       false, false, approval, "Trust evaluation: approval required by settings for Laptop"},
      {"unauthenticated", manager, same, false, [](QuarnPeerIdentity& p) { p.isIdentityAuthenticated = false; }, false,
       false, denied, "Trust evaluation: denied unauthenticated identity for Laptop"},
      {"no key", manager, same, false, [](QuarnPeerIdentity& p) { p.identityPublicKey.reset(); }, false, false, denied,
       "Trust evaluation: denied missing authenticated identity for Laptop"},
      {"mismatched key identifier, even when stored", manager, same, false,
       [](QuarnPeerIdentity& p) { p.identityKeyID = std::string(64, 'a'); }, true, true, denied,
       "Trust evaluation: denied mismatched key ID for Laptop"},
      {"locally trusted, manual mode, no iCloud", unavailable, manual, false,
       [](QuarnPeerIdentity& p) { p.iCloudUserID.reset(); }, true, false, trusted,
       "Trust evaluation: device Laptop is locally trusted"},
      {"no iCloud identity", manager, same, false, [](QuarnPeerIdentity& p) { p.iCloudUserID.reset(); }, false, true,
       approval, "Trust evaluation: no iCloud identity for Laptop"},
      {"manual mode before availability", unavailable, manual, false, nullptr, false, true, approval,
       "Trust evaluation: manual-only mode for Laptop"},
      {"CloudKit unavailable", unavailable, same, false, nullptr, false, true,
       QuarnTrustEvaluation{QuarnTrustDecision::unavailable("iCloud not available"), false},
       "Trust evaluation: CloudKit unavailable, falling back to approval"},
      {"same account, published", manager, same, false, nullptr, false, true,
       QuarnTrustEvaluation{QuarnTrustDecision::trusted(), true},
       "Trust evaluation: same-account published identity trusted for Laptop"},
      {"same account, not published", manager, same, false, nullptr, false, false, approval,
       "Trust evaluation: same-account identity missing trusted public key for Laptop"},
      {"another account", manager, same, false, [](QuarnPeerIdentity& p) { p.iCloudUserID = "_someone-else"; }, false,
       true, approval, "Trust evaluation: unknown iCloud user, requiring approval for Laptop"},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.name);
    log.clear();
    deviceID = UUID::random();
    auto peer = identity();
    if (row.locallyTrusted) store.addTrustedDevice(QuarnTrustedDevice::fromPeerIdentity(peer, platform::foundation::Date::now()));
    if (row.published) publishKey();
    if (row.change) row.change(peer);
    QuarnCloudKitTrustProvider provider(row.manager, store, row.mode);
    provider.requireApprovalForAllConnections = row.requireApproval;
    auto devicesBefore = store.trustedDevices().size();
    EXPECT_EQ(evaluate(provider, peer), row.expected);
    EXPECT_EQ(store.trustedDevices().size(), devicesBefore);  // no rung writes to the store
    if (cloudLinesEnabled()) {
      EXPECT_TRUE(log.contains(row.line, "trust")) << row.line;
    }
  }
}

TEST_F(QuarnCloudKitTrustProviderTests, AFailedUserRecordFetchLeavesOnlyTheUnavailableAnswer) {
  auto manager = initializedManager();
  server->setUserRecordName(std::nullopt);
  run(manager->reinitialize());  // available status, but the user record fetch fails
  QuarnCloudKitTrustProvider provider(manager, store, QuarnCloudKitTrustMode::sameAccountAutoTrust);
  EXPECT_EQ(evaluate(provider, identity()).decision.kind(), Kind::unavailable);
}

TEST_F(QuarnCloudKitTrustProviderTests, GrantingAndRevoking) {
  auto manager = initializedManager();
  QuarnCloudKitTrustProvider provider(manager, store, QuarnCloudKitTrustMode::manualOnly);
  auto error = thrownBy([&] { run(provider.grantTrust(identity(false))); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), "Quarn.QuarnTrustStoreError");
  EXPECT_EQ(error->code(), 0);
  EXPECT_TRUE(store.trustedDevices().empty());
  EXPECT_TRUE(log.messages("trust").empty());

  run(provider.grantTrust(identity()));
  ASSERT_EQ(store.trustedDevices().size(), 1u);
  EXPECT_EQ(evaluate(provider, identity()).decision.kind(), Kind::trusted);
  if (cloudLinesEnabled()) {
    EXPECT_TRUE(log.contains("Granted trust to Laptop", "trust"));
  }

  log.clear();
  run(provider.revokeTrust(UUID::random()));  // not held: nothing at all
  EXPECT_EQ(store.trustedDevices().size(), 1u);
  EXPECT_TRUE(log.messages("trust").empty());
  run(provider.revokeTrust(deviceID));
  EXPECT_TRUE(store.trustedDevices().empty());
  if (cloudLinesEnabled()) {
    EXPECT_TRUE(log.contains("Revoked trust for device " + deviceID.uuidString(), "trust"));
  }
}

}  // namespace
}  // namespace quarn::cloudkit::testing
