#include <array>
#include <mutex>
#include <vector>

#include "platform/concurrency/detail/SharedBlocks.hpp"

namespace platform::concurrency::detail {

namespace {

// Block sizes: a strand's or loop's queued handler, a hop's link and a
// one-shot's state fit in the smaller ones; larger requests go to the heap.
constexpr std::array<std::size_t, 5> kBlockSizes{64, 128, 256, 512, 1024};
constexpr std::size_t kKinds = kBlockSizes.size();
// Blocks a thread keeps of each size before it hands half of them on.
constexpr std::size_t kThreadBlocks = 16;
constexpr std::size_t kBatch = kThreadBlocks / 2;
// Blocks the shared store keeps of each size; past that they are freed.
constexpr std::size_t kSharedBlocks = 8192;

#if defined(BOOST_ASIO_RECYCLING_ALLOCATOR_CACHE_SIZE) && BOOST_ASIO_RECYCLING_ALLOCATOR_CACHE_SIZE == 0
constexpr bool kPooling = false;
#else
constexpr bool kPooling = true;
#endif

/// The kind (index into kBlockSizes) for `bytes`, or kKinds when none fits.
std::size_t kindFor(std::size_t bytes) noexcept {
  for (std::size_t kind = 0; kind < kKinds; ++kind)
    if (bytes <= kBlockSizes[kind]) return kind;
  return kKinds;
}

void* newBlock(std::size_t bytes) { return ::operator new(bytes, std::align_val_t(sharedBlockAlignment)); }
void deleteBlock(void* block) noexcept { ::operator delete(block, std::align_val_t(sharedBlockAlignment)); }

struct SharedStore {
  // Room for every block it keeps, made once: a free never allocates.
  SharedStore() {
    for (auto& kind : blocks) kind.reserve(kSharedBlocks);
  }
  std::mutex lock;
  std::array<std::vector<void*>, kKinds> blocks;

  /// Under lock: keeps `block` of `kind`, or frees it when the store is full.
  void keepLocked(std::size_t kind, void* block) noexcept {
    if (blocks[kind].size() < kSharedBlocks) {
      blocks[kind].push_back(block);
    } else {
      deleteBlock(block);
    }
  }
};

SharedStore& sharedStore() {
  // Never destroyed: threads hand their blocks back while static destructors run.
  static auto* store = new SharedStore();
  return *store;
}

struct ThreadBlocks {
  std::array<std::array<void*, kThreadBlocks>, kKinds> blocks{};
  std::array<std::size_t, kKinds> counts{};

  ~ThreadBlocks() {
    auto& store = sharedStore();
    std::lock_guard guard(store.lock);
    for (std::size_t kind = 0; kind < kKinds; ++kind) {
      for (std::size_t i = 0; i < counts[kind]; ++i) store.keepLocked(kind, blocks[kind][i]);
      counts[kind] = 0;
    }
  }

  /// Refills `kind` from the shared store; false when it had none.
  bool refill(std::size_t kind) {
    auto& store = sharedStore();
    std::lock_guard guard(store.lock);
    auto& shared = store.blocks[kind];
    while (!shared.empty() && counts[kind] < kBatch) {
      blocks[kind][counts[kind]++] = shared.back();
      shared.pop_back();
    }
    return counts[kind] > 0;
  }

  /// Hands the older half of `kind` on to the shared store.
  void spill(std::size_t kind) {
    auto& store = sharedStore();
    std::lock_guard guard(store.lock);
    for (std::size_t i = 0; i < kBatch; ++i) store.keepLocked(kind, blocks[kind][i]);
    for (std::size_t i = kBatch; i < counts[kind]; ++i) blocks[kind][i - kBatch] = blocks[kind][i];
    counts[kind] -= kBatch;
  }
};

// Whether this thread's blocks are yet to be made, exist, or are gone: a
// block freed during the thread's exit, after they are gone, goes straight
// to the shared store.
enum class Lifetime : unsigned char { unmade, alive, gone };
thread_local Lifetime threadBlocksLifetime = Lifetime::unmade;

struct ThreadBlocksOwner {
  ThreadBlocksOwner() { threadBlocksLifetime = Lifetime::alive; }
  ~ThreadBlocksOwner() { threadBlocksLifetime = Lifetime::gone; }
  ThreadBlocks blocks;
};

ThreadBlocks* threadBlocks() {
  if (threadBlocksLifetime == Lifetime::gone) return nullptr;
  thread_local ThreadBlocksOwner owner;
  return &owner.blocks;
}

}  // namespace

void* allocateSharedBlock(std::size_t bytes) {
  const auto kind = kindFor(bytes);
  if (!kPooling || kind == kKinds) return newBlock(bytes);
  if (auto* own = threadBlocks()) {
    if (own->counts[kind] > 0 || own->refill(kind)) return own->blocks[kind][--own->counts[kind]];
  }
  return newBlock(kBlockSizes[kind]);
}

void freeSharedBlock(void* block, std::size_t bytes) noexcept {
  if (!block) return;
  const auto kind = kindFor(bytes);
  if (!kPooling || kind == kKinds) {
    deleteBlock(block);
    return;
  }
  auto* own = threadBlocks();
  if (!own) {
    auto& store = sharedStore();
    std::lock_guard guard(store.lock);
    store.keepLocked(kind, block);
    return;
  }
  if (own->counts[kind] == kThreadBlocks) own->spill(kind);
  own->blocks[kind][own->counts[kind]++] = block;
}

}  // namespace platform::concurrency::detail
