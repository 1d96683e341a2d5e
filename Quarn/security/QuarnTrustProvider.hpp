// The contract of a trust provider: whether a peer may talk to this device,
// and the granting and revoking of trust. Operations are called on the main
// executor and may suspend. The default evaluateTrustOutcome() awaits
// evaluateTrust() there and shows the auto-trust notice exactly when the
// peer is trusted.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "Quarn/security/QuarnPeerIdentity.hpp"
#include "Quarn/security/QuarnTrustDecision.hpp"
#include "platform/foundation/Uuid.hpp"

namespace quarn {

class QuarnTrustProvider {
 public:
  virtual ~QuarnTrustProvider() = default;

  virtual boost::asio::awaitable<QuarnTrustDecision> evaluateTrust(QuarnPeerIdentity identity) = 0;
  virtual boost::asio::awaitable<QuarnTrustEvaluation> evaluateTrustOutcome(QuarnPeerIdentity identity);
  /// May throw the provider's own error.
  virtual boost::asio::awaitable<void> grantTrust(QuarnPeerIdentity identity) = 0;
  /// May throw the provider's own error.
  virtual boost::asio::awaitable<void> revokeTrust(platform::foundation::UUID deviceID) = 0;
};

}  // namespace quarn
