#include <gtest/gtest.h>

#include "Quarn/security/QuarnIdentitySigning.hpp"
#include "Quarn/security/QuarnTrustProvider.hpp"
#include "Quarn/security/QuarnTrustStoreError.hpp"
#include "Quarn/security/QuarnTrustedDevice.hpp"
#include "platform/concurrency/Runtime.hpp"
#include "platform/concurrency/Task.hpp"
#include "platform/crypto/P256.hpp"
#include "platform/foundation/Json.hpp"

namespace {

using namespace quarn;
using boost::asio::awaitable;
using platform::foundation::Bytes;
using platform::foundation::Date;
using platform::foundation::Json;
using platform::foundation::JsonDecodingError;
using platform::foundation::parseJson;
using platform::foundation::UUID;

QuarnPeerIdentity authenticatedIdentity() {
  Bytes key = platform::crypto::P256PrivateKey::generate().publicKey().x963Representation();
  return {UUID::random(), "Studio", DeviceType::mac, "user", QuarnIdentitySigning::keyID(key), key, true,
          {{"k", "v"}}, "10.0.0.2:38448"};
}

TEST(QuarnTrustDecisionTest, JsonFormAndStrictDecoding) {
  struct Row {
    QuarnTrustDecision decision;
    const char* json;
  };
  const Row rows[] = {
      {QuarnTrustDecision::trusted(), R"({"trusted":{}})"},
      {QuarnTrustDecision::requiresApproval(), R"({"requiresApproval":{}})"},
      {QuarnTrustDecision::denied(), R"({"denied":{}})"},
      {QuarnTrustDecision::unavailable("offline"), R"({"unavailable":{"_0":"offline"}})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.json);
    EXPECT_EQ(platform::foundation::encodeJson(row.decision.toJson()), row.json);
    EXPECT_EQ(QuarnTrustDecision::fromJson(parseJson(row.json)), row.decision);
  }
  EXPECT_NE(QuarnTrustDecision::unavailable("a"), QuarnTrustDecision::unavailable("b"));
  for (const char* bad : {R"({})", R"({"trusted":{},"denied":{}})", R"({"maybe":{}})"}) {
    SCOPED_TRACE(bad);
    try {
      (void)QuarnTrustDecision::fromJson(parseJson(bad));
      ADD_FAILURE() << "decoded";
    } catch (const JsonDecodingError& e) {
      EXPECT_EQ(e.description(), "Invalid number of keys found, expected one.");
    }
  }
  EXPECT_THROW((void)QuarnTrustDecision::fromJson(parseJson(R"({"unavailable":{}})")), JsonDecodingError);
  QuarnTrustEvaluation evaluation{QuarnTrustDecision::denied(), false};
  EXPECT_EQ(QuarnTrustEvaluation::fromJson(evaluation.toJson()), evaluation);
  EXPECT_THROW((void)QuarnTrustEvaluation::fromJson(parseJson(R"({"decision":{"denied":{}}})")), JsonDecodingError);
}

TEST(QuarnPeerIdentityTest, JsonLeavesAbsentOptionalsOut) {
  auto identity = authenticatedIdentity();
  EXPECT_EQ(QuarnPeerIdentity::fromJson(identity.toJson()), identity);
  QuarnPeerIdentity bare{UUID::random(), "n", DeviceType::iPad, {}, {}, {}, false, {}, "e"};
  auto j = bare.toJson();
  EXPECT_FALSE(j.contains("iCloudUserID") || j.contains("identityKeyID") || j.contains("identityPublicKey"));
  EXPECT_EQ(QuarnPeerIdentity::fromJson(j), bare);
  for (const char* required : {"deviceID", "name", "deviceType", "isIdentityAuthenticated", "advertisementMetadata",
                               "endpoint"}) {
    Json missing = j;
    missing.erase(required);
    EXPECT_THROW((void)QuarnPeerIdentity::fromJson(missing), JsonDecodingError) << required;
  }
}

TEST(QuarnTrustedDeviceTest, BuildingFromAnIdentityAndMatching) {
  auto identity = authenticatedIdentity();
  auto record = QuarnTrustedDevice::fromPeerIdentity(identity, Date::fromTimeIntervalSinceReferenceDate(100.5));
  EXPECT_EQ(record.id, identity.deviceID);
  EXPECT_EQ(record.name, "Studio");
  EXPECT_TRUE(record.matches(identity));
  EXPECT_EQ(QuarnTrustedDevice::fromJson(record.toJson()), record);

  auto otherKey = platform::crypto::P256PrivateKey::generate().publicKey().x963Representation();
  struct Row {
    const char* name;
    std::function<void(QuarnPeerIdentity&)> change;
    std::optional<QuarnTrustStoreError::Case> buildError;
    bool matches;
  };
  const Row rows[] = {
      {"not authenticated", [](auto& i) { i.isIdentityAuthenticated = false; },
       QuarnTrustStoreError::Case::missingAuthenticatedIdentity, false},
      {"no key identifier", [](auto& i) { i.identityKeyID.reset(); },
       QuarnTrustStoreError::Case::missingAuthenticatedIdentity, false},
      {"no key", [](auto& i) { i.identityPublicKey.reset(); }, QuarnTrustStoreError::Case::missingAuthenticatedIdentity,
       false},
      {"identifier of other bytes", [&](auto& i) { i.identityKeyID = QuarnIdentitySigning::keyID(otherKey); },
       QuarnTrustStoreError::Case::invalidIdentityKey, false},
      {"same identifier, other key bytes", [&](auto& i) { i.identityPublicKey = otherKey; },
       QuarnTrustStoreError::Case::invalidIdentityKey, false},
      {"other device", [](auto& i) { i.deviceID = UUID::random(); }, std::nullopt, false},
      {"other name and endpoint", [](auto& i) { i.name = "x", i.endpoint = "y"; }, std::nullopt, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto changed = identity;
    row.change(changed);
    EXPECT_EQ(record.matches(changed), row.matches);
    if (row.buildError) {
      try {
        (void)QuarnTrustedDevice::fromPeerIdentity(changed, Date::now());
        ADD_FAILURE() << "built";
      } catch (const QuarnTrustStoreError& e) {
        EXPECT_EQ(e.errorCase(), *row.buildError);
      }
    }
  }
  EXPECT_EQ(QuarnTrustStoreError(QuarnTrustStoreError::Case::missingAuthenticatedIdentity).description(),
            "Trust persistence requires an authenticated Quarn identity key.");
  EXPECT_EQ(QuarnTrustStoreError(QuarnTrustStoreError::Case::invalidIdentityKey).description(),
            "The peer identity key does not match its advertised key identifier.");
}

class FixedProvider : public QuarnTrustProvider {
 public:
  explicit FixedProvider(QuarnTrustDecision d) : decision_(std::move(d)) {}
  awaitable<QuarnTrustDecision> evaluateTrust(QuarnPeerIdentity) override {
    ranOnMain = platform::concurrency::mainExecutor().running_in_this_thread();
    co_return decision_;
  }
  bool ranOnMain = false;
  awaitable<void> grantTrust(QuarnPeerIdentity) override { co_return; }
  awaitable<void> revokeTrust(UUID) override { co_return; }

 private:
  QuarnTrustDecision decision_;
};

TEST(QuarnTrustProviderTest, DefaultOutcomeShowsTheNoticeOnlyWhenTrustedAndEndsOnTheMainExecutor) {
  for (const auto& decision : {QuarnTrustDecision::trusted(), QuarnTrustDecision::requiresApproval(),
                               QuarnTrustDecision::denied(), QuarnTrustDecision::unavailable("why")}) {
    FixedProvider provider(decision);
    auto outcome = platform::concurrency::runBlocking([&]() -> awaitable<QuarnTrustEvaluation> {
      auto identity = authenticatedIdentity();
      co_return co_await provider.evaluateTrustOutcome(identity);
    });
    EXPECT_TRUE(provider.ranOnMain);
    EXPECT_EQ(outcome.decision, decision);
    EXPECT_EQ(outcome.shouldShowAutoTrustNotice, decision == QuarnTrustDecision::trusted());
  }
}

}  // namespace
