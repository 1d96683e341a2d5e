// What every bootstrap control handler returns and what the client hands back
// to its caller: success, the host session state, a sentence for the user and
// the retry advice. On the wire its fields travel in the reply record, where
// `state` is named "availability".
//
//   auto r = QuarnBootstrapControlResult::make(QuarnSessionAvailability::ready, "State probe complete.");
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Quarn/bootstrap/QuarnSessionAvailability.hpp"

namespace quarn {

struct QuarnBootstrapControlResult {
  bool success = false;
  QuarnSessionAvailability state = QuarnSessionAvailability::unavailable;
  std::optional<std::string> message;
  bool canRetry = false;
  std::optional<std::int64_t> retriesRemaining;
  std::optional<std::int64_t> retryAfterSeconds;

  /// The initialiser in its argument order; without `canRetry` the result may
  /// be retried exactly when the state is not ready.
  [[nodiscard]] static QuarnBootstrapControlResult make(QuarnSessionAvailability state, std::optional<std::string> message,
                                                        bool success, std::optional<bool> canRetry = std::nullopt,
                                                        std::optional<std::int64_t> retriesRemaining = std::nullopt,
                                                        std::optional<std::int64_t> retryAfterSeconds = std::nullopt) {
    QuarnBootstrapControlResult r;
    r.success = success;
    r.state = state;
    r.message = std::move(message);
    r.canRetry = canRetry.value_or(state != QuarnSessionAvailability::ready);
    r.retriesRemaining = retriesRemaining;
    r.retryAfterSeconds = retryAfterSeconds;
    return r;
  }

  [[nodiscard]] bool isSessionActive() const { return state == QuarnSessionAvailability::ready; }

  friend bool operator==(const QuarnBootstrapControlResult&, const QuarnBootstrapControlResult&) = default;
};

}  // namespace quarn
