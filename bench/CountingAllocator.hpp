// Replaces the global operator new and delete of one benchmark program with
// versions that count every allocation, so a benchmark can report the
// allocations of the code it times. Include it in exactly one source of a
// program (each benchmark is one source).
//
//   std::uint64_t before = gAllocations.load(std::memory_order_relaxed);
//   work();
//   std::uint64_t made = gAllocations.load(std::memory_order_relaxed) - before;
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

// g++ sees the replaced operators' malloc and free and warns of a mismatch
// that is not there: every operator new below pairs with these deletes.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

inline std::atomic<std::uint64_t> gAllocations{0};

void* operator new(std::size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
