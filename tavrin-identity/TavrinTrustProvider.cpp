#include "tavrin-identity/TavrinTrustProvider.hpp"

#include "platform/concurrency/Actor.hpp"
#include "platform/concurrency/Runtime.hpp"

namespace tavrin::identity {

boost::asio::awaitable<TavrinTrustEvaluationSnapshot> TavrinTrustProvider::evaluateTrustOutcome(
    TavrinAuthenticatedPeerIdentity identity) {
  // The identity lives in this frame, which outlives the hop; the closure
  // holds only references.
  co_return co_await platform::concurrency::runOn(
      platform::concurrency::mainExecutor(),
      [this, &identity]() -> boost::asio::awaitable<TavrinTrustEvaluationSnapshot> {
        auto decision = co_await evaluateTrust(identity);
        co_return TavrinTrustEvaluationSnapshot::make(decision, decision == TavrinTrustDecision::trusted);
      });
}

}  // namespace tavrin::identity
