// The per-client limit on unlock attempts: at most 5 counted attempts in any
// 300-second window. An attempt counts while its date is strictly later than
// now minus 300 seconds. The limiter keeps the dates of each client and
// prunes a client's list only when that client is recorded again.
//
//   UnlockRateLimiter limiter;
//   auto check = limiter.checkRateLimit(client, Date::now());
//   if (!check.limited) limiter.recordAttempt(client, Date::now());
//
// Not synchronised: its owner (the unlock manager's strand) serialises it.
#pragma once

#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/foundation/Date.hpp"
#include "platform/foundation/Uuid.hpp"

namespace tavrin::bootstrap_shared {

class UnlockRateLimiter {
 public:
  static constexpr double windowSeconds = 300;
  static constexpr int maximumAttempts = 5;

  struct Check {
    bool limited = false;
    int retriesRemaining = maximumAttempts;
    /// Present when limited: whole seconds until the oldest counted attempt leaves the window, plus one.
    std::optional<int> retryAfterSeconds;
    friend bool operator==(const Check&, const Check&) = default;
  };

  /// Reads without changing anything.
  [[nodiscard]] Check checkRateLimit(const platform::foundation::UUID& clientID, platform::foundation::Date now) const;
  /// Keeps the client's counted attempts and appends `now`.
  void recordAttempt(const platform::foundation::UUID& clientID, platform::foundation::Date now);
  /// 5 minus the counted attempts, never below 0.
  [[nodiscard]] int retriesRemaining(const platform::foundation::UUID& clientID, platform::foundation::Date now) const;
  /// The counted attempts of the client.
  [[nodiscard]] int countedAttempts(const platform::foundation::UUID& clientID, platform::foundation::Date now) const;

 private:
  std::unordered_map<platform::foundation::UUID, std::vector<platform::foundation::Date>> attemptsByClient_;
};

}  // namespace tavrin::bootstrap_shared
