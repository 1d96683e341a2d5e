// The unlock service's answer to one credential submission, which the
// daemon copies field for field into its control reply.
#pragma once

#include <optional>
#include <string>

#include "Quarn/bootstrap/QuarnSessionAvailability.hpp"

namespace tavrin::bootstrap_shared {

struct TavrinHostBootstrapUnlockAttemptResult {
  bool success = false;
  quarn::QuarnSessionAvailability state = quarn::QuarnSessionAvailability::unavailable;
  std::optional<std::string> message;
  bool canRetry = false;
  std::optional<int> retriesRemaining;
  std::optional<int> retryAfterSeconds;

  friend bool operator==(const TavrinHostBootstrapUnlockAttemptResult&,
                         const TavrinHostBootstrapUnlockAttemptResult&) = default;
};

}  // namespace tavrin::bootstrap_shared
