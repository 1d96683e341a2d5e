#include "QuarnCloudKit/QuarnCloudKitTrustProvider.hpp"

#include "Quarn/foundation/QuarnLogger.hpp"
#include "Quarn/security/QuarnIdentityManager.hpp"
#include "Quarn/security/QuarnTrustedDevice.hpp"
#include "QuarnCloudKit/detail/CloudSupport.hpp"
#include "platform/concurrency/Actor.hpp"

namespace quarn::cloudkit {

using boost::asio::awaitable;

QuarnCloudKitTrustProvider::QuarnCloudKitTrustProvider(std::shared_ptr<QuarnCloudKitManager> cloudKitManager,
                                                       QuarnTrustStore& localTrustStore,
                                                       QuarnCloudKitTrustMode trustMode)
    : cloudKitManager_(std::move(cloudKitManager)), localTrustStore_(localTrustStore), trustMode_(trustMode) {}

awaitable<QuarnTrustDecision> QuarnCloudKitTrustProvider::evaluateTrust(QuarnPeerIdentity identity) {
  auto outcome = co_await evaluateTrustOutcome(std::move(identity));
  co_return outcome.decision;
}

awaitable<QuarnTrustEvaluation> QuarnCloudKitTrustProvider::evaluateTrustOutcome(QuarnPeerIdentity identity) {
  // The identity lives in this frame, which outlives the hop.
  auto body = [this, &identity]() { return evaluateTrustOutcomeOnMain(identity); };
  co_return co_await platform::concurrency::runOn(platform::concurrency::mainExecutor(), std::move(body));
}

awaitable<QuarnTrustEvaluation> QuarnCloudKitTrustProvider::evaluateTrustOutcomeOnMain(
    const QuarnPeerIdentity& identity) {
  auto answer = [&](const std::string& line, QuarnTrustDecision decision, bool notice = false) {
    QuarnLogger::trust(line);
    return QuarnTrustEvaluation{std::move(decision), notice};
  };
  const auto& name = identity.name;
  if (requireApprovalForAllConnections)
    co_return answer("Trust evaluation: approval required by settings for " + name,
                     QuarnTrustDecision::requiresApproval());
  if (!identity.isIdentityAuthenticated)
    co_return answer("Trust evaluation: denied unauthenticated identity for " + name, QuarnTrustDecision::denied());
  if (!identity.identityKeyID || !identity.identityPublicKey)
    co_return answer("Trust evaluation: denied missing authenticated identity for " + name,
                     QuarnTrustDecision::denied());
  if (QuarnIdentityManager::keyID(*identity.identityPublicKey) != *identity.identityKeyID)
    co_return answer("Trust evaluation: denied mismatched key ID for " + name, QuarnTrustDecision::denied());
  if (localTrustStore_.isTrusted(identity))
    co_return answer("Trust evaluation: device " + name + " is locally trusted", QuarnTrustDecision::trusted());
  if (!identity.iCloudUserID)
    co_return answer("Trust evaluation: no iCloud identity for " + name, QuarnTrustDecision::requiresApproval());
  if (trustMode_ == QuarnCloudKitTrustMode::manualOnly)
    co_return answer("Trust evaluation: manual-only mode for " + name, QuarnTrustDecision::requiresApproval());
  if (!cloudKitManager_->isAvailable())
    co_return answer("Trust evaluation: CloudKit unavailable, falling back to approval",
                     QuarnTrustDecision::unavailable("iCloud not available"));
  const auto& currentUser = cloudKitManager_->currentUserRecordID();
  if (currentUser && *currentUser == *identity.iCloudUserID) {
    auto manager = cloudKitManager_;
    bool published = co_await manager->isPublishedPeerIdentityTrusted(identity.deviceID, *identity.identityKeyID,
                                                                      *identity.identityPublicKey);
    if (published)
      co_return answer("Trust evaluation: same-account published identity trusted for " + name,
                       QuarnTrustDecision::trusted(), true);
    co_return answer("Trust evaluation: same-account identity missing trusted public key for " + name,
                     QuarnTrustDecision::requiresApproval());
  }
  co_return answer("Trust evaluation: unknown iCloud user, requiring approval for " + name,
                   QuarnTrustDecision::requiresApproval());
}

awaitable<void> QuarnCloudKitTrustProvider::grantTrust(QuarnPeerIdentity identity) {
  auto record = QuarnTrustedDevice::fromPeerIdentity(identity, platform::foundation::Date::now());
  auto body = [this, &record, &identity]() -> awaitable<void> {
    localTrustStore_.addTrustedDevice(record);
    QuarnLogger::trust("Granted trust to " + identity.name);
    co_return;
  };
  co_await platform::concurrency::runOn(platform::concurrency::mainExecutor(), std::move(body));
}

awaitable<void> QuarnCloudKitTrustProvider::revokeTrust(platform::foundation::UUID deviceID) {
  auto body = [this, deviceID]() -> awaitable<void> {
    const auto& devices = localTrustStore_.trustedDevices();
    auto it = std::find_if(devices.begin(), devices.end(), [&](const QuarnTrustedDevice& d) { return d.id == deviceID; });
    if (it == devices.end()) co_return;
    auto device = *it;
    localTrustStore_.revokeTrust(device);
    QuarnLogger::trust("Revoked trust for device " + deviceID.uuidString());
  };
  co_await platform::concurrency::runOn(platform::concurrency::mainExecutor(), std::move(body));
}

}  // namespace quarn::cloudkit
