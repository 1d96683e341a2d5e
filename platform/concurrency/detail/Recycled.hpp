// Objects that live for one operation (a hop's link, a body, a one-shot's
// state) taken from Asio's per-thread cache of recently freed blocks, as
// Asio's own coroutine frames and handlers are, rather than from the heap.
// A block freed on another thread goes to that thread's cache; off the
// loops (no cache) it is plain heap memory.
#pragma once

#include <memory>
#include <utility>

#include <boost/asio/recycling_allocator.hpp>

namespace platform::concurrency::detail {

/// std::make_shared from the calling thread's cache.
template <typename T, typename... Args>
std::shared_ptr<T> makeRecycledShared(Args&&... args) {
  return std::allocate_shared<T>(boost::asio::recycling_allocator<T>(), std::forward<Args>(args)...);
}

/// A `T` made from the calling thread's cache, freed by recycledDelete.
template <typename T, typename... Args>
T* newRecycled(Args&&... args) {
  boost::asio::recycling_allocator<T> allocator;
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
  boost::asio::recycling_allocator<T>().deallocate(p, 1);
}

}  // namespace platform::concurrency::detail
