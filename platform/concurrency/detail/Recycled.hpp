// Objects that live for one operation (a hop's link, a body, a one-shot's
// state) taken from the shared blocks (SharedBlocks.hpp) rather than from
// the heap: they are often made on one thread and freed on another.
#pragma once

#include <memory>
#include <utility>

#include "platform/concurrency/detail/SharedBlocks.hpp"

namespace platform::concurrency::detail {

/// std::make_shared from the shared blocks.
template <typename T, typename... Args>
std::shared_ptr<T> makeRecycledShared(Args&&... args) {
  return std::allocate_shared<T>(SharedBlockAllocator<T>(), std::forward<Args>(args)...);
}

/// A `T` made from the shared blocks, freed by recycledDelete.
template <typename T, typename... Args>
T* newRecycled(Args&&... args) {
  SharedBlockAllocator<T> allocator;
  T* p = allocator.allocate(1);
  try {
    return ::new (static_cast<void*>(p)) T(std::forward<Args>(args)...);
  } catch (...) {
    allocator.deallocate(p, 1);
    throw;
  }
}

template <typename T>
void recycledDelete(T* p) noexcept {
  p->~T();
  SharedBlockAllocator<T>().deallocate(p, 1);
}

}  // namespace platform::concurrency::detail
