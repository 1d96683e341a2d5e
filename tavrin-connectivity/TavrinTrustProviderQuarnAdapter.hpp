// A product trust provider as the library's: the library's sessions and
// node ask TavrinTrustProviderQuarnAdapter, which converts the peer's
// identity, asks the product provider on the main executor and converts the
// answer back. A product decision of unavailable without a reason of its own
// reaches the library with the reason "Trust provider unavailable".
//
//   auto trust = std::make_shared<TavrinTrustProviderQuarnAdapter>(productProvider);
//   parameters.trustProvider = trust;   // QuarnAuthenticatedSession::StartParameters
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "Quarn/security/QuarnPeerIdentity.hpp"
#include "Quarn/security/QuarnTrustProvider.hpp"
#include "tavrin-identity/TavrinAuthenticatedPeerIdentity.hpp"
#include "tavrin-identity/TavrinTrustEvaluationSnapshot.hpp"
#include "tavrin-identity/TavrinTrustProvider.hpp"

namespace tavrin::connectivity {

/// The product identity of a connected peer: the device UUID without app ID
/// and every other field of the library's identity but its advertisement metadata.
[[nodiscard]] identity::TavrinAuthenticatedPeerIdentity authenticatedPeerIdentity(
    const quarn::QuarnPeerIdentity& peerIdentity);

/// The product's snapshot of a library evaluation; an unavailable decision keeps its reason, even an empty one.
[[nodiscard]] identity::TavrinTrustEvaluationSnapshot trustEvaluationSnapshot(
    const quarn::QuarnTrustEvaluation& evaluation);

class TavrinTrustProviderQuarnAdapter final : public quarn::QuarnTrustProvider {
 public:
  static constexpr const char* unavailableReason = "Trust provider unavailable";

  explicit TavrinTrustProviderQuarnAdapter(std::shared_ptr<identity::TavrinTrustProvider> provider);

  boost::asio::awaitable<quarn::QuarnTrustDecision> evaluateTrust(quarn::QuarnPeerIdentity identity) override;
  boost::asio::awaitable<quarn::QuarnTrustEvaluation> evaluateTrustOutcome(quarn::QuarnPeerIdentity identity) override;
  /// The provider's error, unchanged.
  boost::asio::awaitable<void> grantTrust(quarn::QuarnPeerIdentity identity) override;
  /// Hands the provider the peer ID of the device without app ID; its error unchanged.
  boost::asio::awaitable<void> revokeTrust(platform::foundation::UUID deviceID) override;

 private:
  const std::shared_ptr<identity::TavrinTrustProvider> provider_;
};

}  // namespace tavrin::connectivity
