// The contract of the product's trust providers. Operations run on the main
// executor and may suspend. A provider that has no outcome of its own keeps
// the default one: the decision, with the notice flag set exactly when the
// peer is trusted, and no reason.
//
//   class MyProvider : public TavrinTrustProvider {
//     awaitable<TavrinTrustDecision> evaluateTrust(const TavrinAuthenticatedPeerIdentity&) override;
//     ...
//   };
#pragma once

#include <boost/asio/awaitable.hpp>

#include "tavrin-identity/TavrinAuthenticatedPeerIdentity.hpp"
#include "tavrin-identity/TavrinPeerID.hpp"
#include "tavrin-identity/TavrinTrustDecision.hpp"
#include "tavrin-identity/TavrinTrustEvaluationSnapshot.hpp"

namespace tavrin::identity {

class TavrinTrustProvider {
 public:
  virtual ~TavrinTrustProvider() = default;

  /// Never fails.
  virtual boost::asio::awaitable<TavrinTrustDecision> evaluateTrust(TavrinAuthenticatedPeerIdentity identity) = 0;
  /// Default: awaits evaluateTrust() on the main executor and builds the snapshot there.
  virtual boost::asio::awaitable<TavrinTrustEvaluationSnapshot> evaluateTrustOutcome(
      TavrinAuthenticatedPeerIdentity identity);
  /// May throw the provider's own error.
  virtual boost::asio::awaitable<void> grantTrust(TavrinAuthenticatedPeerIdentity identity) = 0;
  /// May throw the provider's own error.
  virtual boost::asio::awaitable<void> revokeTrust(TavrinPeerID peerID) = 0;
};

}  // namespace tavrin::identity
