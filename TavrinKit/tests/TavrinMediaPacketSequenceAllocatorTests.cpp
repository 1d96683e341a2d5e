// Block reservation per (domain, stream), the end of the 32-bit space, and
// concurrent reservations that never hand out one number twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "TavrinKit/security/TavrinMediaPacketSequenceAllocator.hpp"

namespace {

using namespace tavrin::kit;
using Domain = TavrinMediaPacketSequenceDomain;

constexpr std::int64_t kSpace = std::int64_t{1} << 32;

bool reserveFails(TavrinMediaPacketSequenceAllocator& a, std::int64_t count, Domain d, std::uint16_t stream) {
  try {
    (void)a.reserve(count, d, stream);
    return false;
  } catch (const TavrinMediaSequenceError& e) {
    EXPECT_EQ(e.description(), "The encrypted media packet sequence space is exhausted.");
    EXPECT_EQ(e.typeName(), "TavrinKit.TavrinMediaSequenceError");
    return true;
  }
}

TEST(TavrinMediaPacketSequenceAllocatorTest, CountersOfDomainsAndStreamsAreIndependent) {
  TavrinMediaPacketSequenceAllocator a(0);
  EXPECT_EQ(a.reserve(1, Domain::video, 1), 0u);
  EXPECT_EQ(a.reserve(1, Domain::video, 1), 1u);
  EXPECT_EQ(a.reserve(5, Domain::audio, 1), 0u);
  EXPECT_EQ(a.reserve(1, Domain::audio, 1), 5u);
  EXPECT_EQ(a.reserve(3, Domain::mosaicVideo, 1), 0u);
  EXPECT_EQ(a.reserve(1, Domain::video, 2), 0u);
  EXPECT_EQ(a.reserve(0, Domain::video, 1), 2u);
  EXPECT_EQ(a.counters().size(), 4u);
}

TEST(TavrinMediaPacketSequenceAllocatorTest, ZeroReservesNothingAndCreatesNoCounter) {
  TavrinMediaPacketSequenceAllocator a(77);
  EXPECT_EQ(a.reserve(0, Domain::audio, 9), 77u);
  EXPECT_TRUE(a.counters().empty());
  EXPECT_EQ(a.reserve(2, Domain::audio, 9), 77u);
  EXPECT_EQ(a.reserve(0, Domain::audio, 9), 79u);
}

TEST(TavrinMediaPacketSequenceAllocatorTest, TheLastValueExhaustsTheCounterForGood) {
  {
    SCOPED_TRACE("whole rest from the initial number");
    TavrinMediaPacketSequenceAllocator a(4294967290u);
    EXPECT_EQ(a.reserve(6, Domain::video, 1), 4294967290u);
    auto counter = a.counters().at({Domain::video, 1});
    EXPECT_TRUE(counter.isExhausted);
    EXPECT_EQ(counter.nextSequenceNumber, 4294967290u);
    EXPECT_TRUE(reserveFails(a, 1, Domain::video, 1));
    EXPECT_EQ(a.reserve(0, Domain::video, 1), 4294967290u);
    EXPECT_EQ(a.reserve(6, Domain::video, 2), 4294967290u);  // another stream is untouched
  }
  {
    SCOPED_TRACE("ten left");
    TavrinMediaPacketSequenceAllocator a(0);
    EXPECT_EQ(a.reserve(kSpace - 10, Domain::audio, 3), 0u);
    EXPECT_TRUE(reserveFails(a, 11, Domain::audio, 3));
    EXPECT_FALSE(a.counters().at({Domain::audio, 3}).isExhausted);
    EXPECT_EQ(a.reserve(10, Domain::audio, 3), static_cast<std::uint32_t>(kSpace - 10));
    EXPECT_TRUE(reserveFails(a, 1, Domain::audio, 3));
  }
  {
    SCOPED_TRACE("the whole space at once");
    TavrinMediaPacketSequenceAllocator a(0);
    EXPECT_TRUE(reserveFails(a, kSpace + 1, Domain::video, 0));
    EXPECT_TRUE(a.counters().empty());
    EXPECT_EQ(a.reserve(kSpace, Domain::video, 0), 0u);
    EXPECT_TRUE(a.counters().at({Domain::video, 0}).isExhausted);
    EXPECT_TRUE(reserveFails(a, 1, Domain::video, 0));
  }
  {
    SCOPED_TRACE("a negative count reserves nothing");
    TavrinMediaPacketSequenceAllocator a(0);
    EXPECT_TRUE(reserveFails(a, -1, Domain::video, 0));
    EXPECT_TRUE(a.counters().empty());
  }
}

TEST(TavrinMediaPacketSequenceAllocatorTest, ConcurrentReservationsNeverOverlap) {
  TavrinMediaPacketSequenceAllocator a(0);
  constexpr int kThreads = 8, kRounds = 2000;
  std::vector<std::vector<std::uint32_t>> firsts(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) firsts[t].push_back(a.reserve(3, Domain::video, 7));
    });
  for (auto& thread : threads) thread.join();
  std::vector<std::uint32_t> all;
  for (auto& f : firsts) all.insert(all.end(), f.begin(), f.end());
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kThreads * kRounds));
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i], 3 * i);
}

}  // namespace
