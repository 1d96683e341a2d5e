#include <gtest/gtest.h>

#include "platform/concurrency/Task.hpp"
#include "platform/foundation/Json.hpp"
#include "tavrin-identity/TavrinTrustProvider.hpp"

namespace {

using namespace tavrin::identity;
using boost::asio::awaitable;
using platform::foundation::Json;
using platform::foundation::JsonDecodingError;
using platform::foundation::parseJson;

TEST(TavrinTrustDecisionTest, CasesInOrderAndStrictDecoding) {
  const char* texts[] = {"trusted", "requiresApproval", "denied", "unavailable"};
  for (std::size_t i = 0; i < allTavrinTrustDecisions.size(); ++i) {
    auto decision = allTavrinTrustDecisions[i];
    EXPECT_EQ(rawValue(decision), texts[i]);
    EXPECT_EQ(tavrinTrustDecisionFromJson(toJson(decision)), decision);
    EXPECT_EQ(isTrusted(decision), i == 0);
  }
  EXPECT_THROW((void)tavrinTrustDecisionFromJson(Json("Trusted")), JsonDecodingError);
}

TEST(TavrinTrustEvaluationSnapshotTest, ReasonOnlyWithUnavailableUnlessDecoded) {
  EXPECT_FALSE(TavrinTrustEvaluationSnapshot::make(TavrinTrustDecision::denied, false, "why").unavailabilityReason);
  EXPECT_FALSE(TavrinTrustEvaluationSnapshot::make(TavrinTrustDecision::unavailable, false).unavailabilityReason);
  EXPECT_EQ(TavrinTrustEvaluationSnapshot::make(TavrinTrustDecision::unavailable, false, "offline").unavailabilityReason,
            "offline");
  EXPECT_FALSE(TavrinTrustEvaluationSnapshot::make(TavrinTrustDecision::requiresApproval, true).authorizesBusyHostTakeover());
  EXPECT_TRUE(TavrinTrustEvaluationSnapshot::make(TavrinTrustDecision::trusted, false).authorizesBusyHostTakeover());

  auto decoded = TavrinTrustEvaluationSnapshot::fromJson(
      parseJson(R"({"decision":"trusted","shouldShowAutoTrustNotice":false,"unavailabilityReason":"kept"})"));
  EXPECT_EQ(decoded.unavailabilityReason, "kept");
  EXPECT_EQ(TavrinTrustEvaluationSnapshot::fromJson(decoded.toJson()), decoded);
  EXPECT_THROW((void)TavrinTrustEvaluationSnapshot::fromJson(parseJson(R"({"decision":"trusted"})")), JsonDecodingError);
}

class FixedProvider : public TavrinTrustProvider {
 public:
  explicit FixedProvider(TavrinTrustDecision d) : decision_(d) {}
  awaitable<TavrinTrustDecision> evaluateTrust(TavrinAuthenticatedPeerIdentity) override { co_return decision_; }
  awaitable<void> grantTrust(TavrinAuthenticatedPeerIdentity) override { co_return; }
  awaitable<void> revokeTrust(TavrinPeerID) override { co_return; }

 private:
  TavrinTrustDecision decision_;
};

TEST(TavrinTrustProviderTest, DefaultOutcomeShowsTheNoticeOnlyWhenTrusted) {
  for (auto decision : allTavrinTrustDecisions) {
    SCOPED_TRACE(std::string(rawValue(decision)));
    FixedProvider provider(decision);
    auto outcome = platform::concurrency::runBlocking([&]() -> awaitable<TavrinTrustEvaluationSnapshot> {
      TavrinAuthenticatedPeerIdentity identity{TavrinPeerID{platform::foundation::UUID::random()}, "p"};
      co_return co_await provider.evaluateTrustOutcome(identity);
    });
    EXPECT_EQ(outcome, TavrinTrustEvaluationSnapshot::make(decision, decision == TavrinTrustDecision::trusted));
    EXPECT_FALSE(outcome.unavailabilityReason);
  }
}

}  // namespace
