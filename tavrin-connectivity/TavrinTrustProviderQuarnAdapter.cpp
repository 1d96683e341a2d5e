#include "tavrin-connectivity/TavrinTrustProviderQuarnAdapter.hpp"

#include <utility>

#include "platform/concurrency/Actor.hpp"
#include "platform/concurrency/Runtime.hpp"
#include "tavrin-connectivity/TavrinPeerDescriptors.hpp"

namespace tavrin::connectivity {

namespace id = tavrin::identity;
namespace pc = platform::concurrency;
using boost::asio::awaitable;

namespace {

quarn::QuarnTrustDecision quarnDecision(id::TavrinTrustDecision decision, const std::optional<std::string>& reason) {
  switch (decision) {
    case id::TavrinTrustDecision::trusted: return quarn::QuarnTrustDecision::trusted();
    case id::TavrinTrustDecision::requiresApproval: return quarn::QuarnTrustDecision::requiresApproval();
    case id::TavrinTrustDecision::denied: return quarn::QuarnTrustDecision::denied();
    case id::TavrinTrustDecision::unavailable:
      return quarn::QuarnTrustDecision::unavailable(
          reason.value_or(TavrinTrustProviderQuarnAdapter::unavailableReason));
  }
  return quarn::QuarnTrustDecision::denied();
}

}  // namespace

id::TavrinAuthenticatedPeerIdentity authenticatedPeerIdentity(const quarn::QuarnPeerIdentity& peerIdentity) {
  return id::TavrinAuthenticatedPeerIdentity{
      .peerID = {.deviceID = peerIdentity.deviceID, .appID = std::nullopt},
      .displayName = peerIdentity.name,
      .deviceType = TavrinConnectivityQuarnAdapter::deviceType(peerIdentity.deviceType),
      .iCloudUserID = peerIdentity.iCloudUserID,
      .identityKeyID = peerIdentity.identityKeyID,
      .identityPublicKey = peerIdentity.identityPublicKey,
      .isIdentityAuthenticated = peerIdentity.isIdentityAuthenticated,
      .endpointDescription = peerIdentity.endpoint};
}

id::TavrinTrustEvaluationSnapshot trustEvaluationSnapshot(const quarn::QuarnTrustEvaluation& evaluation) {
  id::TavrinTrustEvaluationSnapshot snapshot;
  snapshot.shouldShowAutoTrustNotice = evaluation.shouldShowAutoTrustNotice;
  switch (evaluation.decision.kind()) {
    case quarn::QuarnTrustDecision::Kind::trusted: snapshot.decision = id::TavrinTrustDecision::trusted; break;
    case quarn::QuarnTrustDecision::Kind::requiresApproval:
      snapshot.decision = id::TavrinTrustDecision::requiresApproval;
      break;
    case quarn::QuarnTrustDecision::Kind::denied: snapshot.decision = id::TavrinTrustDecision::denied; break;
    case quarn::QuarnTrustDecision::Kind::unavailable:
      snapshot.decision = id::TavrinTrustDecision::unavailable;
      snapshot.unavailabilityReason = evaluation.decision.reason();
      break;
  }
  return snapshot;
}

TavrinTrustProviderQuarnAdapter::TavrinTrustProviderQuarnAdapter(std::shared_ptr<id::TavrinTrustProvider> provider)
    : provider_(std::move(provider)) {}

awaitable<quarn::QuarnTrustDecision> TavrinTrustProviderQuarnAdapter::evaluateTrust(quarn::QuarnPeerIdentity identity) {
  auto provider = provider_;
  auto body = [provider, identity = std::move(identity)]() -> awaitable<quarn::QuarnTrustDecision> {
    auto peer = authenticatedPeerIdentity(identity);
    auto decision = co_await provider->evaluateTrust(std::move(peer));
    co_return quarnDecision(decision, std::nullopt);
  };
  co_return co_await pc::runOn(pc::mainExecutor(), std::move(body));
}

awaitable<quarn::QuarnTrustEvaluation> TavrinTrustProviderQuarnAdapter::evaluateTrustOutcome(
    quarn::QuarnPeerIdentity identity) {
  auto provider = provider_;
  auto body = [provider, identity = std::move(identity)]() -> awaitable<quarn::QuarnTrustEvaluation> {
    auto peer = authenticatedPeerIdentity(identity);
    auto snapshot = co_await provider->evaluateTrustOutcome(std::move(peer));
    co_return quarn::QuarnTrustEvaluation{.decision = quarnDecision(snapshot.decision, snapshot.unavailabilityReason),
                                          .shouldShowAutoTrustNotice = snapshot.shouldShowAutoTrustNotice};
  };
  co_return co_await pc::runOn(pc::mainExecutor(), std::move(body));
}

awaitable<void> TavrinTrustProviderQuarnAdapter::grantTrust(quarn::QuarnPeerIdentity identity) {
  auto provider = provider_;
  auto body = [provider, identity = std::move(identity)]() -> awaitable<void> {
    auto peer = authenticatedPeerIdentity(identity);
    co_await provider->grantTrust(std::move(peer));
  };
  co_await pc::runOn(pc::mainExecutor(), std::move(body));
}

awaitable<void> TavrinTrustProviderQuarnAdapter::revokeTrust(platform::foundation::UUID deviceID) {
  auto provider = provider_;
  auto body = [provider, deviceID]() -> awaitable<void> {
    id::TavrinPeerID peerID{.deviceID = deviceID, .appID = std::nullopt};
    co_await provider->revokeTrust(std::move(peerID));
  };
  co_await pc::runOn(pc::mainExecutor(), std::move(body));
}

}  // namespace tavrin::connectivity
