// Large send buffers kept for reuse on the thread that last finished with
// one, so that a sender that builds a frame for every send (a sealed session
// frame of a 512 KiB chunk) takes the memory of the frame before it rather
// than a fresh allocation. The writer gives a buffer back once the socket
// has taken its bytes; the next take on that thread reuses it.
//
//   auto frame = SendBufferPool::take(frameSize);   // contents unspecified
//   fill(frame);
//   ... the socket takes it ...
//   SendBufferPool::recycle(std::move(frame));
//
// Bounded: each thread keeps at most `buffersPerThread` buffers, each of a
// capacity from `minimumCapacity` to `maximumCapacity`; anything else is
// freed at once. Smaller buffers are left to the allocator, which serves
// them from its own caches. Lock-free: the buffers are the thread's own.
#pragma once

#include <cstddef>

#include "platform/foundation/Bytes.hpp"

namespace platform::network {

class SendBufferPool {
 public:
  static constexpr std::size_t minimumCapacity = 64 * 1024;
  static constexpr std::size_t maximumCapacity = 2 * 1024 * 1024;
  static constexpr std::size_t buffersPerThread = 2;

  /// A buffer of `size` bytes whose contents are unspecified: a kept one of
  /// enough capacity (and not more than twice `size`) when this thread has
  /// one, else a new one.
  [[nodiscard]] static platform::foundation::Bytes take(std::size_t size);
  /// Keeps `buffer` for a later take on this thread when it is within the
  /// bounds and the thread has room; frees it otherwise. Leaves it empty.
  static void recycle(platform::foundation::Bytes&& buffer) noexcept;
  /// The buffers this thread keeps (tests).
  [[nodiscard]] static std::size_t keptOnThisThread() noexcept;
};

}  // namespace platform::network
