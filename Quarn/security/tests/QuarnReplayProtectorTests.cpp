#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>

#include "Quarn/security/QuarnReplayProtector.hpp"

namespace {

using quarn::QuarnReplayProtector;

constexpr std::int64_t kNow = 1'700'000'000'000;

class ReplayProtectorTest : public ::testing::Test {
 protected:
  std::shared_ptr<std::int64_t> now = std::make_shared<std::int64_t>(kNow);
  QuarnReplayProtector make(std::int64_t skew = 60'000, std::int64_t entries = 4'096, std::int64_t length = 128) {
    auto clock = now;
    return QuarnReplayProtector(skew, entries, length, [clock] { return *clock; });
  }
  QuarnReplayProtector makeKeepingLive(std::int64_t skew, std::int64_t entries) {
    auto clock = now;
    return QuarnReplayProtector(skew, entries, 128, [clock] { return *clock; },
                                QuarnReplayProtector::Mode::keepLiveNonces);
  }
};

TEST_F(ReplayProtectorTest, ClampsItsLimits) {
  auto p = make(-5, 0, 8);
  EXPECT_EQ(p.allowedClockSkewMs(), 0);
  EXPECT_EQ(p.maxEntries(), 1);
  EXPECT_EQ(p.maxNonceLength(), 16);
  // With no skew only the current millisecond passes.
  EXPECT_TRUE(p.canAccept(kNow, "nonce-0"));
  EXPECT_FALSE(p.canAccept(kNow - 1, "nonce-0"));
  EXPECT_FALSE(p.canAccept(kNow + 1, "nonce-0"));
}

TEST_F(ReplayProtectorTest, AcceptanceBoundaries) {
  const std::string twoByte = "\xC3\xA9";  // é, two UTF-8 bytes
  std::string sixtyFour, sixtyFive;
  for (int i = 0; i < 64; ++i) sixtyFour += twoByte;
  sixtyFive = sixtyFour + twoByte;
  struct Row {
    const char* name;
    std::int64_t timestampMs;
    std::string nonce;
    bool accepted;
  };
  const Row rows[] = {
      {"fresh", kNow, "abc", true},
      {"empty nonce", kNow, "", false},
      {"exactly 128 bytes", kNow, std::string(128, 'n'), true},
      {"129 bytes", kNow, std::string(129, 'n'), false},
      {"64 two-byte characters (128 bytes)", kNow, sixtyFour, true},
      {"65 two-byte characters (130 bytes)", kNow, sixtyFive, false},
      {"exactly skew in the past", kNow - 60'000, "p", true},
      {"one past the skew in the past", kNow - 60'001, "p", false},
      {"exactly skew in the future", kNow + 60'000, "f", true},
      {"one past the skew in the future", kNow + 60'001, "f", false},
      {"difference overflows", std::numeric_limits<std::int64_t>::min(), "o", false},
      {"largest timestamp", std::numeric_limits<std::int64_t>::max(), "m", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto p = make();
    EXPECT_EQ(p.canAccept(row.timestampMs, row.nonce), row.accepted);
    EXPECT_EQ(p.record(row.timestampMs, row.nonce), row.accepted);
    EXPECT_EQ(p.count(), row.accepted ? 1u : 0u);
  }
}

TEST_F(ReplayProtectorTest, CanAcceptRemembersNothingAndRecordCommits) {
  auto p = make();
  EXPECT_TRUE(p.canAccept(kNow, "n"));
  EXPECT_TRUE(p.canAccept(kNow, "n"));
  EXPECT_TRUE(p.record(kNow, "n"));
  EXPECT_FALSE(p.canAccept(kNow, "n"));
  EXPECT_FALSE(p.record(kNow + 5, "n"));  // a replay whatever its timestamp
  EXPECT_FALSE(p.validate(kNow, "n"));
  EXPECT_TRUE(p.validate(kNow, "v"));
  EXPECT_FALSE(p.record(kNow, "v"));
}

TEST_F(ReplayProtectorTest, RecordRereadsTheClock) {
  auto p = make();
  EXPECT_TRUE(p.canAccept(kNow - 60'000, "late"));
  *now += 1;
  EXPECT_FALSE(p.record(kNow - 60'000, "late"));
  EXPECT_EQ(p.count(), 0u);
}

TEST_F(ReplayProtectorTest, EvictsTheOldestRecordedNonceBeyondTheBound) {
  auto p = make(60'000, 4'096, 128);
  for (int i = 0; i < 4'097; ++i) ASSERT_TRUE(p.record(kNow, "nonce-" + std::to_string(i)));
  EXPECT_EQ(p.count(), 4'096u);
  EXPECT_TRUE(p.record(kNow, "nonce-0"));  // evicted, so fresh again
  EXPECT_FALSE(p.record(kNow, "nonce-2"));
  EXPECT_FALSE(p.canAccept(kNow, "nonce-4096"));
  // Eviction goes by recording order, not by timestamp.
  auto q = make(60'000, 2, 128);
  EXPECT_TRUE(q.record(kNow + 10, "a"));
  EXPECT_TRUE(q.record(kNow - 10, "b"));
  EXPECT_TRUE(q.record(kNow, "c"));
  EXPECT_TRUE(q.canAccept(kNow, "a"));
  EXPECT_FALSE(q.canAccept(kNow, "b"));
}

TEST_F(ReplayProtectorTest, PrunesAgedNoncesOnlyOnAcceptedChecks) {
  auto p = make(1'000, 100, 128);
  EXPECT_TRUE(p.record(kNow - 1'000, "old"));
  EXPECT_TRUE(p.record(kNow, "young"));
  *now = kNow + 1'001;  // "old" is now 2,001 ms old, beyond twice the skew
  EXPECT_FALSE(p.canAccept(kNow - 5'000, "x"));  // refused: no pruning
  EXPECT_EQ(p.count(), 2u);
  EXPECT_TRUE(p.canAccept(kNow + 1'001, "x"));
  EXPECT_EQ(p.count(), 1u);
  // A replay of the pruned nonce is still refused, by the skew test.
  EXPECT_FALSE(p.record(kNow - 1'000, "old"));
}

TEST_F(ReplayProtectorTest, HugeSkewSaturatesTheCutoff) {
  auto p = make(std::numeric_limits<std::int64_t>::max(), 10, 128);
  EXPECT_TRUE(p.record(0, "ancient"));
  EXPECT_TRUE(p.record(kNow, "now"));
  EXPECT_EQ(p.count(), 2u);
}

TEST_F(ReplayProtectorTest, KeepingLiveNoncesRefusesWhileTheTableIsFullOfThem) {
  auto p = makeKeepingLive(1'000, 3);
  EXPECT_EQ(p.mode(), QuarnReplayProtector::Mode::keepLiveNonces);
  ASSERT_TRUE(p.record(kNow, "captured"));
  ASSERT_TRUE(p.record(kNow, "flood-1"));
  ASSERT_TRUE(p.record(kNow, "flood-2"));
  // Full of live nonces: a flood cannot push the captured one out.
  EXPECT_FALSE(p.record(kNow, "flood-3"));
  EXPECT_FALSE(p.record(kNow, "captured"));
  EXPECT_EQ(p.count(), 3u);
  // Just inside the window the oldest is still live.
  *now = kNow + 1'000;
  EXPECT_FALSE(p.record(kNow + 1'000, "flood-4"));
  // One millisecond later a replay of it would fail the freshness test, so it may go.
  *now = kNow + 1'001;
  EXPECT_TRUE(p.record(kNow + 1'001, "flood-5"));
  EXPECT_EQ(p.count(), 3u);
  EXPECT_FALSE(p.record(kNow, "captured"));  // refused by the skew test now
}

TEST_F(ReplayProtectorTest, KeepingLiveNoncesEvictsByTimestampNotArrival) {
  auto p = makeKeepingLive(1'000, 2);
  ASSERT_TRUE(p.record(kNow + 900, "future"));
  ASSERT_TRUE(p.record(kNow - 900, "past"));
  *now = kNow + 200;  // "past" is 1,100 ms old, "future" 700 ms ahead
  EXPECT_TRUE(p.record(kNow + 200, "new"));
  EXPECT_FALSE(p.canAccept(kNow + 900, "future"));
  EXPECT_TRUE(p.canAccept(kNow - 800, "past"));
}

TEST_F(ReplayProtectorTest, ALargeTablePrunesAsItGoes) {
  for (auto mode : {QuarnReplayProtector::Mode::evictOldest, QuarnReplayProtector::Mode::keepLiveNonces}) {
    auto clock = now;
    *now = kNow;
    QuarnReplayProtector p(1'000, 4'096, 128, [clock] { return *clock; }, mode);
    // One nonce per millisecond: the table holds at most the last 2,001.
    for (int i = 0; i < 20'000; ++i) {
      *now = kNow + i;
      ASSERT_TRUE(p.record(*now, "n" + std::to_string(i)));
    }
    EXPECT_EQ(p.count(), 2'001u);
    EXPECT_FALSE(p.canAccept(*now, "n19999"));
    EXPECT_TRUE(p.canAccept(*now, "n17997"));  // pruned, and refused again by the skew test on record
    EXPECT_FALSE(p.record(kNow + 17'997, "n17997"));
  }
}

TEST_F(ReplayProtectorTest, RecordingAnAcceptedNonceAfterALongWait) {
  auto p = makeKeepingLive(1'000, 2);
  ASSERT_TRUE(p.canAccept(kNow, "approved-late"));
  ASSERT_TRUE(p.canAccept(kNow, "twin"));
  // The decision took longer than the skew: the clock is not asked again.
  *now = kNow + 1'500;
  EXPECT_FALSE(p.record(kNow, "approved-late"));
  EXPECT_TRUE(p.recordAccepted(kNow, "approved-late"));
  // A second copy that waited beside it is refused.
  EXPECT_FALSE(p.recordAccepted(kNow, "approved-late"));
  EXPECT_FALSE(p.recordAccepted(kNow, ""));
  EXPECT_FALSE(p.recordAccepted(kNow, std::string(129, 'n')));
  // Full of live nonces: refused as record() would.
  auto q = makeKeepingLive(1'000, 1);
  ASSERT_TRUE(q.record(*now, "live"));
  EXPECT_FALSE(q.recordAccepted(*now, "next"));
  EXPECT_EQ(q.count(), 1u);
}

TEST_F(ReplayProtectorTest, ResetForgetsEverything) {
  auto p = make();
  EXPECT_TRUE(p.record(kNow, "n"));
  p.reset();
  EXPECT_EQ(p.count(), 0u);
  EXPECT_TRUE(p.record(kNow, "n"));
}

}  // namespace
