#include "TavrinBootstrapShared/UnlockRateLimiter.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavrin::bootstrap_shared {

using platform::foundation::Date;
using platform::foundation::UUID;

int UnlockRateLimiter::countedAttempts(const UUID& clientID, Date now) const {
  auto it = attemptsByClient_.find(clientID);
  if (it == attemptsByClient_.end()) return 0;
  const Date cutoff = now.addingTimeInterval(-windowSeconds);
  return static_cast<int>(std::count_if(it->second.begin(), it->second.end(), [&](Date d) { return d > cutoff; }));
}

UnlockRateLimiter::Check UnlockRateLimiter::checkRateLimit(const UUID& clientID, Date now) const {
  const int counted = countedAttempts(clientID, now);
  if (counted < maximumAttempts) return {false, maximumAttempts - counted, std::nullopt};
  const Date cutoff = now.addingTimeInterval(-windowSeconds);
  const auto& dates = attemptsByClient_.at(clientID);
  std::optional<Date> oldest;
  for (Date d : dates) {
    if (d > cutoff && (!oldest || d < *oldest)) oldest = d;
  }
  const double wait = oldest->addingTimeInterval(windowSeconds).timeIntervalSince(now);
  const double bounded = std::clamp(std::trunc(wait), 0.0, static_cast<double>(std::numeric_limits<int>::max() - 1));
  return {true, 0, static_cast<int>(bounded) + 1};
}

void UnlockRateLimiter::recordAttempt(const UUID& clientID, Date now) {
  const Date cutoff = now.addingTimeInterval(-windowSeconds);
  auto& dates = attemptsByClient_[clientID];
  std::erase_if(dates, [&](Date d) { return !(d > cutoff); });
  dates.push_back(now);
}

int UnlockRateLimiter::retriesRemaining(const UUID& clientID, Date now) const {
  return std::max(0, maximumAttempts - countedAttempts(clientID, now));
}

}  // namespace tavrin::bootstrap_shared
