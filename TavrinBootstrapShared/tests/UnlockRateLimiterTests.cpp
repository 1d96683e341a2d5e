#include "TavrinBootstrapShared/UnlockRateLimiter.hpp"

#include <gtest/gtest.h>

namespace tavrin::bootstrap_shared {
namespace {

using platform::foundation::Date;
using platform::foundation::UUID;

const Date t0 = Date::fromTimeIntervalSince1970(1'700'000'000);

TEST(UnlockRateLimiterTests, FiveAttemptsInTheWindowThenABlockUntilTheOldestLeaves) {
  UnlockRateLimiter limiter;
  const auto client = UUID::random();
  const double offsets[] = {0, 10, 20.5, 30, 40};
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const auto now = t0.addingTimeInterval(offsets[i]);
    const auto check = limiter.checkRateLimit(client, now);
    EXPECT_FALSE(check.limited);
    EXPECT_EQ(check.retriesRemaining, 5 - static_cast<int>(i));
    limiter.recordAttempt(client, now);
    EXPECT_EQ(limiter.retriesRemaining(client, now), 4 - static_cast<int>(i));
  }

  struct Row {
    double at;
    UnlockRateLimiter::Check expected;
  };
  const Row rows[] = {
      {40, {true, 0, 261}},        // the oldest (t0) leaves at 300: 260 s away, plus one
      {100.25, {true, 0, 200}},    // 199.75 s truncates to 199
      {299.999, {true, 0, 1}},     // the oldest is still inside the window
      {300, {false, 1, std::nullopt}},  // the oldest is no longer strictly later than the cutoff
      {320.5, {false, 3, std::nullopt}},
      {1000, {false, 5, std::nullopt}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.at);
    EXPECT_EQ(limiter.checkRateLimit(client, t0.addingTimeInterval(row.at)), row.expected);
  }
  // Another client is never limited by this one.
  EXPECT_FALSE(limiter.checkRateLimit(UUID::random(), t0.addingTimeInterval(40)).limited);
}

TEST(UnlockRateLimiterTests, RecordingPrunesOnlyTheRecordedClient) {
  UnlockRateLimiter limiter;
  const auto a = UUID::random();
  const auto b = UUID::random();
  for (int i = 0; i < 5; ++i) limiter.recordAttempt(a, t0);
  limiter.recordAttempt(b, t0);
  const auto later = t0.addingTimeInterval(301);
  limiter.recordAttempt(a, later);
  EXPECT_EQ(limiter.countedAttempts(a, later), 1);
  EXPECT_EQ(limiter.countedAttempts(a, t0), 1);  // the old dates are gone for a
  EXPECT_EQ(limiter.countedAttempts(b, t0), 1);  // and kept for b
  for (int i = 0; i < 6; ++i) limiter.recordAttempt(b, later);
  EXPECT_EQ(limiter.retriesRemaining(b, later), 0);
}

}  // namespace
}  // namespace tavrin::bootstrap_shared
