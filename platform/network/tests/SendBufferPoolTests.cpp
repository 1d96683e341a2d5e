#include <gtest/gtest.h>

#include <thread>

#include "platform/network/SendBufferPool.hpp"

namespace {

using platform::network::SendBufferPool;
using Bytes = platform::foundation::Bytes;

// Each case runs on a fresh thread, whose pool starts empty.
template <typename F>
void onFreshThread(F body) {
  std::thread thread(body);
  thread.join();
}

TEST(SendBufferPoolTests, AGivenBackBufferServesTheNextTakeOfASimilarSize) {
  onFreshThread([] {
    auto first = SendBufferPool::take(512 * 1024 + 40);
    const auto* memory = first.data();
    SendBufferPool::recycle(std::move(first));
    EXPECT_TRUE(first.empty());
    EXPECT_EQ(SendBufferPool::keptOnThisThread(), 1u);
    auto second = SendBufferPool::take(512 * 1024 + 20);
    EXPECT_EQ(second.data(), memory);
    EXPECT_EQ(second.size(), 512u * 1024 + 20);
    EXPECT_EQ(SendBufferPool::keptOnThisThread(), 0u);
    // A take of less than half the kept capacity leaves it kept.
    SendBufferPool::recycle(std::move(second));
    auto small = SendBufferPool::take(100 * 1024);
    EXPECT_NE(small.data(), memory);
    EXPECT_EQ(small.size(), 100u * 1024);
    EXPECT_EQ(SendBufferPool::keptOnThisThread(), 1u);
  });
}

TEST(SendBufferPoolTests, KeepsOnlyBuffersWithinItsBoundsAndNoMoreThanItsCount) {
  onFreshThread([] {
    SendBufferPool::recycle(Bytes(SendBufferPool::minimumCapacity - 1));
    SendBufferPool::recycle(Bytes(SendBufferPool::maximumCapacity + 1));
    EXPECT_EQ(SendBufferPool::keptOnThisThread(), 0u);
    for (std::size_t i = 0; i < SendBufferPool::buffersPerThread + 2; ++i)
      SendBufferPool::recycle(Bytes(SendBufferPool::minimumCapacity));
    EXPECT_EQ(SendBufferPool::keptOnThisThread(), SendBufferPool::buffersPerThread);
    // Every kept buffer is taken once, then takes allocate again.
    for (std::size_t i = 0; i < SendBufferPool::buffersPerThread; ++i)
      EXPECT_EQ(SendBufferPool::take(SendBufferPool::minimumCapacity).size(), SendBufferPool::minimumCapacity);
    EXPECT_EQ(SendBufferPool::keptOnThisThread(), 0u);
  });
  // Another thread's buffers are not this one's.
  SendBufferPool::recycle(Bytes(SendBufferPool::minimumCapacity));
  onFreshThread([] { EXPECT_EQ(SendBufferPool::keptOnThisThread(), 0u); });
  (void)SendBufferPool::take(SendBufferPool::minimumCapacity);
}

}  // namespace
