#include "platform/network/SendBufferPool.hpp"

#include <array>
#include <utility>

namespace platform::network {

namespace {

struct KeptSendBuffers {
  std::array<platform::foundation::Bytes, SendBufferPool::buffersPerThread> buffers;
  std::size_t count = 0;
};

thread_local KeptSendBuffers keptSendBuffers;

}  // namespace

platform::foundation::Bytes SendBufferPool::take(std::size_t size) {
  auto& kept = keptSendBuffers;
  if (size >= minimumCapacity / 2) {
    for (std::size_t i = 0; i < kept.count; ++i) {
      auto& candidate = kept.buffers[i];
      if (candidate.capacity() < size || candidate.capacity() / 2 > size) continue;
      platform::foundation::Bytes buffer = std::move(candidate);
      --kept.count;
      if (i != kept.count) candidate = std::move(kept.buffers[kept.count]);
      kept.buffers[kept.count] = {};
      // Only bytes past the kept size are cleared; the caller writes them all anyway.
      buffer.resize(size);
      return buffer;
    }
  }
  return platform::foundation::Bytes(size);
}

void SendBufferPool::recycle(platform::foundation::Bytes&& buffer) noexcept {
  platform::foundation::Bytes taken = std::move(buffer);
  const auto capacity = taken.capacity();
  auto& kept = keptSendBuffers;
  if (capacity < minimumCapacity || capacity > maximumCapacity || kept.count == buffersPerThread) return;
  kept.buffers[kept.count++] = std::move(taken);
}

std::size_t SendBufferPool::keptOnThisThread() noexcept { return keptSendBuffers.count; }

}  // namespace platform::network
