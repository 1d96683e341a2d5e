#include "tavrin-connectivity/TavrinTrustProviderQuarnAdapter.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "Quarn/session/testing/QuarnLoopbackSessionPair.hpp"
#include "platform/foundation/Error.hpp"
#include "quarn-event-loop-backend/QuarnEventLoopNetworkBackend.hpp"
#include "test-support/TestSupport.hpp"

namespace tavrin::connectivity::trust_adapter_tests {

namespace id = ::tavrin::identity;
namespace pf = ::platform::foundation;
using boost::asio::awaitable;
using testsupport::runAwaitable;
using Decision = id::TavrinTrustDecision;
using Snapshot = id::TavrinTrustEvaluationSnapshot;

/// Answers with a fixed decision and, when given, a fixed outcome; records what it was handed.
class ScriptedProvider final : public id::TavrinTrustProvider {
 public:
  explicit ScriptedProvider(Decision decision, std::optional<Snapshot> outcome = std::nullopt)
      : decision_(decision), outcome_(std::move(outcome)) {}
  awaitable<Decision> evaluateTrust(id::TavrinAuthenticatedPeerIdentity identity) override {
    remember(identity);
    co_return decision_;
  }
  awaitable<Snapshot> evaluateTrustOutcome(id::TavrinAuthenticatedPeerIdentity identity) override {
    if (!outcome_) co_return co_await id::TavrinTrustProvider::evaluateTrustOutcome(std::move(identity));
    remember(identity);
    co_return *outcome_;
  }
  awaitable<void> grantTrust(id::TavrinAuthenticatedPeerIdentity) override {
    throw pf::Error("keychain refused", "Tavrin.TrustStore", 7, "Tavrin.TrustStore");
    co_return;
  }
  awaitable<void> revokeTrust(id::TavrinPeerID peerID) override {
    std::lock_guard guard(lock);
    revoked.push_back(peerID);
    co_return;
  }
  void remember(const id::TavrinAuthenticatedPeerIdentity& identity) {
    std::lock_guard guard(lock);
    seen.push_back(identity);
  }
  std::mutex lock;
  std::vector<id::TavrinAuthenticatedPeerIdentity> seen;
  std::vector<id::TavrinPeerID> revoked;

 private:
  Decision decision_;
  std::optional<Snapshot> outcome_;
};

/// Passes every call to the adapter and keeps what the library was answered.
class AnswerRecorder final : public quarn::QuarnTrustProvider {
 public:
  explicit AnswerRecorder(std::shared_ptr<quarn::QuarnTrustProvider> inner) : inner_(std::move(inner)) {}
  awaitable<quarn::QuarnTrustDecision> evaluateTrust(quarn::QuarnPeerIdentity identity) override {
    auto decision = co_await inner_->evaluateTrust(std::move(identity));
    record(decision);
    co_return decision;
  }
  awaitable<quarn::QuarnTrustEvaluation> evaluateTrustOutcome(quarn::QuarnPeerIdentity identity) override {
    auto evaluation = co_await inner_->evaluateTrustOutcome(std::move(identity));
    record(evaluation.decision);
    co_return evaluation;
  }
  awaitable<void> grantTrust(quarn::QuarnPeerIdentity identity) override { co_await inner_->grantTrust(identity); }
  awaitable<void> revokeTrust(pf::UUID deviceID) override { co_await inner_->revokeTrust(deviceID); }
  std::vector<quarn::QuarnTrustDecision> answers() {
    std::lock_guard guard(lock_);
    return answers_;
  }

 private:
  void record(const quarn::QuarnTrustDecision& decision) {
    std::lock_guard guard(lock_);
    answers_.push_back(decision);
  }
  std::shared_ptr<quarn::QuarnTrustProvider> inner_;
  std::mutex lock_;
  std::vector<quarn::QuarnTrustDecision> answers_;
};

quarn::QuarnPeerIdentity peer() {
  return quarn::QuarnPeerIdentity{.deviceID = pf::UUID::random(),
                                  .name = "Studio",
                                  .deviceType = quarn::DeviceType::iPad,
                                  .iCloudUserID = "user",
                                  .identityKeyID = "key",
                                  .identityPublicKey = pf::Bytes{4, 1, 2},
                                  .isIdentityAuthenticated = true,
                                  .advertisementMetadata = {{"k", "v"}},
                                  .endpoint = "10.0.0.2:9853"};
}

TEST(TavrinTrustProviderQuarnAdapter, ConvertsDecisionsOutcomesAndIdentities) {
  const struct {
    const char* name;
    Decision decision;
    std::optional<Snapshot> outcome;
    quarn::QuarnTrustDecision expectedDecision;
    quarn::QuarnTrustEvaluation expectedOutcome;
  } rows[] = {
      {"unavailable, default outcome",
       Decision::unavailable,
       std::nullopt,
       quarn::QuarnTrustDecision::unavailable("Trust provider unavailable"),
       {quarn::QuarnTrustDecision::unavailable("Trust provider unavailable"), false}},
      {"unavailable outcome without a reason",
       Decision::unavailable,
       Snapshot{Decision::unavailable, false, std::nullopt},
       quarn::QuarnTrustDecision::unavailable("Trust provider unavailable"),
       {quarn::QuarnTrustDecision::unavailable("Trust provider unavailable"), false}},
      {"unavailable outcome with its reason",
       Decision::unavailable,
       Snapshot{Decision::unavailable, true, "Locked"},
       quarn::QuarnTrustDecision::unavailable("Trust provider unavailable"),
       {quarn::QuarnTrustDecision::unavailable("Locked"), true}},
      {"an empty reason is a reason",
       Decision::unavailable,
       Snapshot{Decision::unavailable, false, ""},
       quarn::QuarnTrustDecision::unavailable("Trust provider unavailable"),
       {quarn::QuarnTrustDecision::unavailable(""), false}},
      {"trusted drops a stray reason",
       Decision::trusted,
       Snapshot{Decision::trusted, true, "stray"},
       quarn::QuarnTrustDecision::trusted(),
       {quarn::QuarnTrustDecision::trusted(), true}},
      {"trusted, default outcome shows the notice",
       Decision::trusted,
       std::nullopt,
       quarn::QuarnTrustDecision::trusted(),
       {quarn::QuarnTrustDecision::trusted(), true}},
      {"requires approval",
       Decision::requiresApproval,
       std::nullopt,
       quarn::QuarnTrustDecision::requiresApproval(),
       {quarn::QuarnTrustDecision::requiresApproval(), false}},
      {"denied",
       Decision::denied,
       std::nullopt,
       quarn::QuarnTrustDecision::denied(),
       {quarn::QuarnTrustDecision::denied(), false}},
  };
  const auto identity = peer();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto provider = std::make_shared<ScriptedProvider>(row.decision, row.outcome);
    TavrinTrustProviderQuarnAdapter adapter(provider);
    EXPECT_EQ(runAwaitable(adapter.evaluateTrust(identity)), row.expectedDecision);
    EXPECT_EQ(runAwaitable(adapter.evaluateTrustOutcome(identity)), row.expectedOutcome);
    // Back to the product: a reason exactly when unavailable, the empty one kept.
    const auto back = trustEvaluationSnapshot(row.expectedOutcome);
    EXPECT_EQ(back.decision, row.expectedOutcome.decision.kind() == quarn::QuarnTrustDecision::Kind::unavailable
                                 ? Decision::unavailable
                                 : (row.outcome ? row.outcome->decision : row.decision));
    EXPECT_EQ(back.unavailabilityReason.has_value(), back.decision == Decision::unavailable);
    std::lock_guard guard(provider->lock);
    ASSERT_FALSE(provider->seen.empty());
    const auto& seen = provider->seen.front();
    EXPECT_EQ(seen.peerID.deviceID, identity.deviceID);
    EXPECT_FALSE(seen.peerID.appID);
    EXPECT_EQ(seen.displayName, "Studio");
    EXPECT_EQ(seen.deviceType, id::TavrinDeviceType::iPad);
    EXPECT_EQ(seen.identityPublicKey, (pf::Bytes{4, 1, 2}));
    EXPECT_EQ(seen.endpointDescription, std::optional<std::string>("10.0.0.2:9853"));
  }
  auto provider = std::make_shared<ScriptedProvider>(Decision::trusted);
  TavrinTrustProviderQuarnAdapter adapter(provider);
  runAwaitable(adapter.revokeTrust(identity.deviceID));
  ASSERT_EQ(provider->revoked.size(), 1u);
  EXPECT_EQ(provider->revoked.front(), (id::TavrinPeerID{identity.deviceID, std::nullopt}));
  std::string error;
  try {
    runAwaitable(adapter.grantTrust(identity));
  } catch (const pf::Error& e) {
    error = e.description() + " " + e.domain();
  }
  EXPECT_EQ(error, "keychain refused Tavrin.TrustStore");
}

TEST(TavrinTrustProviderQuarnAdapter, DecidesARealHandshakeAsTheReceiversProvider) {
  auto backend = std::make_shared<quarn::eventloop::QuarnEventLoopNetworkBackend>();
  const struct {
    const char* name;
    Decision decision;
    std::optional<Snapshot> outcome;
    bool ready;
    quarn::QuarnTrustDecision answered;
  } rows[] = {
      {"trusted", Decision::trusted, std::nullopt, true, quarn::QuarnTrustDecision::trusted()},
      {"denied", Decision::denied, std::nullopt, false, quarn::QuarnTrustDecision::denied()},
      {"unavailable with its reason", Decision::unavailable, Snapshot{Decision::unavailable, false, "Keychain locked"},
       false, quarn::QuarnTrustDecision::unavailable("Keychain locked")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto pair = quarn::testing::QuarnLoopbackSessionPair::prepare(backend, {});
    auto initiatorStart = pair.startInitiator();
    pair.acceptReceiver();
    auto parameters = pair.defaultParameters("Receiver");
    auto provider = std::make_shared<ScriptedProvider>(row.decision, row.outcome);
    auto recorder = std::make_shared<AnswerRecorder>(std::make_shared<TavrinTrustProviderQuarnAdapter>(provider));
    parameters.trustProvider = recorder;
    auto receiverStart = pair.startReceiver(parameters);
    const auto outcome = [](const quarn::testing::QuarnLoopbackSessionPair::StartTask& task) {
      try {
        (void)quarn::testing::QuarnLoopbackSessionPair::contextOf(task);
        return std::string("ready");
      } catch (...) {
        return pf::describe(std::current_exception());
      }
    };
    const auto initiator = outcome(initiatorStart);
    const auto receiver = outcome(receiverStart);
    EXPECT_EQ(initiator == "ready", row.ready) << initiator;
    EXPECT_EQ(receiver == "ready", row.ready) << receiver;
    // The session refuses every answer but trusted; the library saw the adapter's answer, reason included.
    EXPECT_EQ(recorder->answers(), std::vector<quarn::QuarnTrustDecision>{row.answered});
    const auto state = runAwaitable(pair.receiver->state());
    EXPECT_EQ(state.kind(), row.ready ? quarn::QuarnAuthenticatedSessionState::Kind::ready
                                      : quarn::QuarnAuthenticatedSessionState::Kind::failed);
    {
      std::lock_guard guard(provider->lock);
      ASSERT_EQ(provider->seen.size(), 1u);
      EXPECT_TRUE(provider->seen.front().isIdentityAuthenticated);
    }
    pair.cancel();
  }
}

}  // namespace tavrin::connectivity::trust_adapter_tests
