// Whether a peer that has just identified itself may connect: a switch that
// asks for approval of every connection, the local trusted-device store, and
// the CloudKit account check (a device of the same iCloud account whose
// identity key is published in the account's private database is trusted
// without asking, with a notice). Also grants and revokes trust in the
// local store.
//
// A plain object; its evaluation and the store operations run on the main
// executor, where the store and the manager live.
//
//   QuarnCloudKitTrustProvider trust(manager, store, QuarnCloudKitTrustMode::sameAccountAutoTrust);
//   auto outcome = co_await trust.evaluateTrustOutcome(identity);
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "Quarn/security/QuarnTrustProvider.hpp"
#include "Quarn/security/QuarnTrustStore.hpp"
#include "QuarnCloudKit/QuarnCloudKitManager.hpp"

namespace quarn::cloudkit {

enum class QuarnCloudKitTrustMode {
  /// Devices not in the local store always need approval.
  manualOnly,
  /// Devices of the same account with a published, matching identity key are trusted.
  sameAccountAutoTrust,
};

class QuarnCloudKitTrustProvider final : public QuarnTrustProvider {
 public:
  /// The manager and the store are shared, not owned; the store must outlive the provider.
  QuarnCloudKitTrustProvider(std::shared_ptr<QuarnCloudKitManager> cloudKitManager, QuarnTrustStore& localTrustStore,
                             QuarnCloudKitTrustMode trustMode);

  [[nodiscard]] QuarnCloudKitTrustMode trustMode() const { return trustMode_; }
  /// When true, every evaluation asks for approval. Read and written on the main executor.
  bool requireApprovalForAllConnections = false;

  boost::asio::awaitable<QuarnTrustDecision> evaluateTrust(QuarnPeerIdentity identity) override;
  boost::asio::awaitable<QuarnTrustEvaluation> evaluateTrustOutcome(QuarnPeerIdentity identity) override;
  /// Throws QuarnTrustStoreError when the identity cannot become a trust record; the store is then unchanged.
  boost::asio::awaitable<void> grantTrust(QuarnPeerIdentity identity) override;
  /// Does nothing for a device the store does not hold.
  boost::asio::awaitable<void> revokeTrust(platform::foundation::UUID deviceID) override;

 private:
  boost::asio::awaitable<QuarnTrustEvaluation> evaluateTrustOutcomeOnMain(const QuarnPeerIdentity& identity);

  std::shared_ptr<QuarnCloudKitManager> cloudKitManager_;
  QuarnTrustStore& localTrustStore_;
  QuarnCloudKitTrustMode trustMode_;
};

}  // namespace quarn::cloudkit
