#include "Quarn/transport/QuarnPreauthenticationAdmissionController.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace quarn {
namespace {

TEST(QuarnPreauthenticationAdmissionController, GrantsSlotsWithinTheLimit) {
  for (std::int64_t limit : {0, -5}) {
    SCOPED_TRACE(limit);
    QuarnPreauthenticationAdmissionController gate(limit);
    EXPECT_TRUE(gate.acquire());
    EXPECT_FALSE(gate.acquire());
  }
  QuarnPreauthenticationAdmissionController gate(2);
  gate.release();  // without a slot: harmless
  EXPECT_EQ(gate.activeCount(), 0);
  EXPECT_TRUE(gate.acquire());
  EXPECT_TRUE(gate.acquire());
  EXPECT_FALSE(gate.acquire());
  EXPECT_EQ(gate.activeCount(), 2);
  gate.release();
  EXPECT_TRUE(gate.acquire());

  QuarnPreauthenticationAdmissionController lowered(3);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(lowered.acquire());
  lowered.updateLimit(1);
  EXPECT_EQ(lowered.activeCount(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(lowered.acquire());
    lowered.release();
  }
  EXPECT_TRUE(lowered.acquire());
  lowered.updateLimit(0);
  EXPECT_EQ(lowered.maxConcurrentConnections(), 1);
}

TEST(QuarnPreauthenticationAdmissionController, ConcurrentCallersNeverShareTheLastSlot) {
  QuarnPreauthenticationAdmissionController gate(5);
  std::atomic<int> granted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        if (gate.acquire()) ++granted;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(granted.load(), 5);
  EXPECT_EQ(gate.activeCount(), 5);
}

}  // namespace
}  // namespace quarn
