// Small blocks for the runtime's per-hop objects (a strand's queued handler,
// a loop's posted work, a hop's link, a one-shot's state) that are made on
// one thread and freed on another. Asio's own per-thread cache serves a
// block only to the thread that freed it: a flow that always allocates on
// one loop and frees on the next drains the first cache and overflows the
// second, so every hop went to the heap. Here each thread keeps a few freed
// blocks of each size and trades the surplus in batches through one shared
// store, so that the blocks the receiving thread frees come back to the
// sending thread.
//
//   boost::asio::post(pool, boost::asio::bind_allocator(SharedBlockAllocator<void>(), work));
//
// With Asio's recycling switched off (a cache size of 0, the fuzz build),
// every block is plain heap memory, so that a block used after its free is
// a sanitizer report.
#pragma once

#include <cstddef>
#include <new>

namespace platform::concurrency::detail {

/// A block of at least `bytes`, aligned for any object up to sharedBlockAlignment.
[[nodiscard]] void* allocateSharedBlock(std::size_t bytes);
/// Gives back a block that allocateSharedBlock(bytes) made, from any thread.
void freeSharedBlock(void* block, std::size_t bytes) noexcept;

inline constexpr std::size_t sharedBlockAlignment = alignof(std::max_align_t);

/// An allocator over the shared blocks; stateless, so all of them are equal.
template <typename T>
class SharedBlockAllocator {
 public:
  using value_type = T;
  template <typename U>
  struct rebind {
    using other = SharedBlockAllocator<U>;
  };

  constexpr SharedBlockAllocator() noexcept = default;
  template <typename U>
  constexpr SharedBlockAllocator(const SharedBlockAllocator<U>&) noexcept {}

  [[nodiscard]] T* allocate(std::size_t n) {
    static_assert(alignof(T) <= sharedBlockAlignment, "over-aligned type");
    return static_cast<T*>(allocateSharedBlock(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { freeSharedBlock(p, n * sizeof(T)); }

  template <typename U>
  friend constexpr bool operator==(const SharedBlockAllocator&, const SharedBlockAllocator<U>&) noexcept {
    return true;
  }
};

}  // namespace platform::concurrency::detail
