#include "Quarn/security/QuarnTrustProvider.hpp"

#include "platform/concurrency/Actor.hpp"
#include "platform/concurrency/Runtime.hpp"

namespace quarn {

boost::asio::awaitable<QuarnTrustEvaluation> QuarnTrustProvider::evaluateTrustOutcome(QuarnPeerIdentity identity) {
  // The identity lives in this frame, which outlives the hop; the closure holds references only.
  co_return co_await platform::concurrency::runOn(
      platform::concurrency::mainExecutor(), [this, &identity]() -> boost::asio::awaitable<QuarnTrustEvaluation> {
        auto decision = co_await evaluateTrust(identity);
        bool trusted = decision.kind() == QuarnTrustDecision::Kind::trusted;
        co_return QuarnTrustEvaluation{std::move(decision), trusted};
      });
}

}  // namespace quarn
