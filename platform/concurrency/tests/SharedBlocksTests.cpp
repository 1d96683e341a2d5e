#include "platform/concurrency/detail/SharedBlocks.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <thread>
#include <vector>

namespace {

namespace pcd = platform::concurrency::detail;

// The flow of a hop: one thread makes every block, another frees them all.
// The maker must get the freed blocks back rather than new heap memory.
TEST(SharedBlocksTests, BlocksFreedOnAnotherThreadComeBackToTheThreadThatMakesThem) {
  constexpr int kBlocks = 512;
  for (const std::size_t bytes : {std::size_t{24}, std::size_t{200}, std::size_t{1000}}) {
    std::vector<void*> made;
    std::thread maker([&] {
      for (int i = 0; i < kBlocks; ++i) made.push_back(pcd::allocateSharedBlock(bytes));
    });
    maker.join();
    const std::set<void*> first(made.begin(), made.end());
    EXPECT_EQ(first.size(), made.size());
    std::thread freer([&] {
      for (void* block : made) pcd::freeSharedBlock(block, bytes);
    });
    freer.join();
    std::vector<void*> again;
    std::thread second([&] {
      for (int i = 0; i < kBlocks; ++i) again.push_back(pcd::allocateSharedBlock(bytes));
    });
    second.join();
    std::size_t reused = 0;
    for (void* block : again) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % pcd::sharedBlockAlignment, 0u);
      reused += first.contains(block) ? 1 : 0;
    }
    EXPECT_EQ(reused, again.size()) << bytes << " bytes";
    for (void* block : again) pcd::freeSharedBlock(block, bytes);
  }
}

TEST(SharedBlocksTests, LargeBlocksAndAllocatorUseWork) {
  void* large = pcd::allocateSharedBlock(64 * 1024);
  ASSERT_NE(large, nullptr);
  static_cast<unsigned char*>(large)[64 * 1024 - 1] = 1;
  pcd::freeSharedBlock(large, 64 * 1024);
  std::vector<int, pcd::SharedBlockAllocator<int>> values;
  for (int i = 0; i < 1000; ++i) values.push_back(i);
  EXPECT_EQ(values[999], 999);
}

}  // namespace
